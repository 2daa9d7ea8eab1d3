#!/bin/bash
# Packages a release signed with a throwaway self-signed code-signing
# certificate made here and checks the Authenticode signatures (SHA-256) of
# the zipped programs and compliance scripts, of the MSI, of the programs
# inside the MSI and of every PowerShell file of the module inside the MSI;
# that an MSI, a module file or a compliance script changed after signing is
# refused; that the same release signed
# again gives the same bytes (the signing time is the release's, not the
# clock's); and the checksum files. It leaves the signed program in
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

# As a release is built, but without a time-stamp server (none is reached
# from here, and its time would make the two signings below differ).
bash "$ScriptFolder/release-build.sh" "$1" "$2" "$Work/release" -DEMPCTL_RELEASE=ON \
    -DEMPCTL_SIGN_PKCS12="$Work/signer.p12" -DEMPCTL_SIGN_PASSWORD_FILE="$Work/password" \
    -DEMPCTL_SIGN_NO_TIMESTAMP=ON

Build="$Work/release/build"
(cd -- "$Build" && sha256sum --quiet -c empctl-*.zip.sha256 empctl-*.msi.sha256)
mkdir -- "$Work/unzipped"
(cd -- "$Work/unzipped" && cmake -E tar xf "$(echo "$Build"/empctl-*.zip)")
Program="$(echo "$Work"/unzipped/*/empctl.exe)"
Msi="$(echo "$Build"/empctl-*.msi)"
msiextract -C "$Work/unpacked" "$Msi" >/dev/null
# msiextract writes below the Program Files folder, for a 32-bit package in
# a folder of that name.
MsiProgram="$(find "$Work/unpacked" -path '*/empctl/empctl.exe')"
Unpacked="$(dirname -- "$(dirname -- "$MsiProgram")")"
DscProgram="$(echo "$Work"/unzipped/*/empctl-dsc.exe)"
MsiDscProgram="$Unpacked/empctl/empctl-dsc.exe"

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

# WHAT FILE: FILE with one byte changed after signing (a letter's case,
# which PowerShell would not even notice) is refused for a mismatch.
# osslsigncode tells the kind of file by its name.
ExpectTamperedRefused() {
    local Tampered
    Tampered="$Work/tampered-$(basename -- "$2")"
    cp -- "$2" "$Tampered"
    python3 -c '
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
index = next(i for i, byte in enumerate(data) if chr(byte).isalpha())
data[index] ^= 0x20
open(path, "wb").write(data)' "$Tampered"
    if osslsigncode verify -CAfile "$Work/cert.pem" -in "$Tampered" >"$Work/tampered.out" 2>&1 ||
        ! grep -q MISMATCH "$Work/tampered.out"; then
        echo "signing-test.sh: $1 changed after signing is not refused for a mismatch:" >&2
        cat "$Work/tampered.out" >&2
        exit 1
    fi
}

# Every PowerShell file of the module the MSI installs.
mapfile -t ModuleScripts < <(find "$Unpacked/WindowsPowerShell/Modules" -type f \
    \( -name '*.ps1' -o -name '*.psm1' -o -name '*.psd1' -o -name '*.ps1xml' \) | sort)
if [ "${#ModuleScripts[@]}" -lt 3 ]; then
    echo "signing-test.sh: expected the module's .psd1, .psm1 and .ps1xml in the MSI, found:" \
        "${ModuleScripts[*]}" >&2
    exit 1
fi
for Script in "${ModuleScripts[@]}"; do
    ExpectSigned "the MSI's module file $(basename -- "$Script")" "$Script"
    ExpectTamperedRefused "the MSI's module file $(basename -- "$Script")" "$Script"
done

# The compliance scripts: in the zip's compliance folder exactly the ones the
# build made, each that script itself with a signature appended.
Zipped="$(dirname -- "$Program")/compliance"
if ! diff <(cd -- "$Build/compliance" && ls) <(cd -- "$Zipped" && ls) >"$Work/compliance.diff"; then
    echo "signing-test.sh: the zip's compliance folder does not hold the build's compliance scripts:" >&2
    cat "$Work/compliance.diff" >&2
    exit 1
fi
for Script in "$Build"/compliance/*.ps1; do
    Name="$(basename -- "$Script")"
    ExpectSigned "the zipped compliance script $Name" "$Zipped/$Name"
    if ! head -c "$(stat -c %s -- "$Script")" -- "$Zipped/$Name" | cmp -s - "$Script" ||
        [ "$(stat -c %s -- "$Zipped/$Name")" -le "$(stat -c %s -- "$Script")" ]; then
        echo "signing-test.sh: the zipped $Name is not the build's script with a signature after it" >&2
        exit 1
    fi
    ExpectTamperedRefused "the zipped compliance script $Name" "$Zipped/$Name"
done
ExpectSigned "the MSI's module program" "$(find "$Unpacked/WindowsPowerShell/Modules" -name empctl.exe)"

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

# Signed again, nothing else changed, a second later: the same bytes.
mkdir -- "$Work/first"
cp -- "$Build"/empctl-*.zip "$Build"/empctl-*.msi "$Work/first/"
sleep 1
rm -rf -- "$Build/release-files" "$Build/msi-module" "$Build"/empctl-*.msi "$Build"/empctl-*.zip
cmake --build "$Build" >/dev/null
(cd -- "$Build" && cpack -G ZIP >/dev/null)
for Package in "$Work/first"/*; do
    if ! cmp -- "$Package" "$Build/$(basename -- "$Package")"; then
        echo "signing-test.sh: $(basename -- "$Package") signed again differs from the first" >&2
        exit 1
    fi
done

mkdir -p -- "$SignedFolder"
cp -- "$Program" "$SignedFolder/empctl.exe"
echo "programs, compliance scripts, MSI, the MSI's programs and module files signed with SHA-256" \
    "and verified; a tampered MSI, module files and scripts refused; signed again, the same bytes;" \
    "the signed program is $SignedFolder/empctl.exe"
