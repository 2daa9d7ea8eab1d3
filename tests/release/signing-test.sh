#!/bin/bash
# Packages a release signed with a throwaway self-signed code-signing
# certificate made here, checks the Authenticode signatures (SHA-256) of the
# zipped programs, of the MSI and of the programs inside the MSI, that a
# tampered MSI is refused, and the checksum files; and leaves the signed program in
# SIGNED-FOLDER for signed-run-test.sh, which runs it under Wine. Running it
# is a test of its own because not every host can run a 32-bit program;
# signing and verifying need no Wine.
#
#   signing-test.sh SOURCE TOOLCHAIN-FILE SIGNED-FOLDER
set -euo pipefail

if [ "$#" -ne 3 ]; then
    echo "usage: signing-test.sh SOURCE TOOLCHAIN-FILE SIGNED-FOLDER" >&2
    exit 2
fi
# A program from an earlier run must never stand in for this run's.
SignedFolder="$3"
rm -f -- "$SignedFolder/empctl.exe"
ScriptFolder="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)"
Work="$(mktemp -d)"
trap 'rm -rf -- "$Work"' EXIT

# A certificate for this run only; its key never leaves the temp folder.
openssl rand -hex 16 >"$Work/password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=empctl throwaway test signer" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$Work/key.pem" -out "$Work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$Work/key.pem" -in "$Work/cert.pem" -out "$Work/signer.p12" \
    -passout "file:$Work/password"

bash "$ScriptFolder/release-build.sh" "$1" "$2" "$Work/release" \
    -DEMPCTL_SIGN_PKCS12="$Work/signer.p12" -DEMPCTL_SIGN_PASSWORD_FILE="$Work/password"

Build="$Work/release/build"
(cd -- "$Build" && sha256sum --quiet -c empctl-*.zip.sha256 empctl-*.msi.sha256)
mkdir -- "$Work/unzipped"
(cd -- "$Work/unzipped" && cmake -E tar xf "$(echo "$Build"/empctl-*.zip)")
Program="$(echo "$Work"/unzipped/*/empctl.exe)"
Msi="$(echo "$Build"/empctl-*.msi)"
msiextract -C "$Work/unpacked" "$Msi" >/dev/null
MsiProgram="$(find "$Work/unpacked" -name empctl.exe)"
DscProgram="$(echo "$Work"/unzipped/*/empctl-dsc.exe)"
MsiDscProgram="$(find "$Work/unpacked" -name empctl-dsc.exe)"

# WHAT FILE: FILE carries a SHA-256 signature that verifies.
ExpectSigned() {
    local Verified
    Verified="$(osslsigncode verify -CAfile "$Work/cert.pem" -in "$2" 2>&1)" || {
        echo "signing-test.sh: the signature of $1 does not verify:" >&2
        echo "$Verified" >&2
        exit 1
    }
    if ! grep -q 'Message digest algorithm *: SHA256' <<<"$Verified"; then
        echo "signing-test.sh: the signature of $1 is not SHA-256:" >&2
        echo "$Verified" >&2
        exit 1
    fi
}
ExpectSigned "the zipped program" "$Program"
ExpectSigned "the MSI" "$Msi"
ExpectSigned "the MSI's program" "$MsiProgram"
ExpectSigned "the zipped DSC resource program" "$DscProgram"
ExpectSigned "the MSI's DSC resource program" "$MsiDscProgram"

# A table changed after signing must break the MSI's signature.
cp -- "$Msi" "$Work/tampered.msi"
msibuild "$Work/tampered.msi" -q "UPDATE Property SET Value = 'tampered' WHERE Property = 'ARPCOMMENTS'"
if osslsigncode verify -CAfile "$Work/cert.pem" -in "$Work/tampered.msi" >"$Work/tampered.out" 2>&1; then
    echo "signing-test.sh: an MSI changed after signing still verifies:" >&2
    cat "$Work/tampered.out" >&2
    exit 1
fi
if ! grep -q MISMATCH "$Work/tampered.out"; then
    echo "signing-test.sh: the tampered MSI was refused, but not for a digest mismatch:" >&2
    cat "$Work/tampered.out" >&2
    exit 1
fi
# The build folder's own program stays unsigned: only the release is signed.
if osslsigncode verify -CAfile "$Work/cert.pem" -in "$Build/empctl.exe" >/dev/null 2>&1; then
    echo "signing-test.sh: the build folder's program was signed in place" >&2
    exit 1
fi

mkdir -p -- "$SignedFolder"
cp -- "$Program" "$SignedFolder/empctl.exe"
echo "programs, MSI and the MSI's programs signed with SHA-256 and verified; a tampered MSI refused;" \
    "the signed program is $SignedFolder/empctl.exe"
