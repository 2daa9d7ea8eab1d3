#!/bin/bash
# A release build (EMPCTL_RELEASE=ON) stops at configure time, saying what
# is missing, unless it will be signed (a certificate and its password file,
# both files) and time-stamped (a server, or EMPCTL_SIGN_NO_TIMESTAMP=ON on
# purpose); a development build needs none of it. Each case configures
# SOURCE, tests off, in a folder of its own; nothing is built or signed.
#
#   release-setting-test.sh SOURCE TOOLCHAIN-FILE
set -euo pipefail

if [ "$#" -ne 2 ]; then
    echo "usage: release-setting-test.sh SOURCE TOOLCHAIN-FILE" >&2
    exit 2
fi
Source="$1"
Toolchain="$2"
Work="$(mktemp -d)"
trap 'rm -rf -- "$Work"' EXIT
# Configuring looks only at whether they are files.
: >"$Work/signer.p12"
: >"$Work/password"
Sign=(-DEMPCTL_SIGN_PKCS12="$Work/signer.p12" -DEMPCTL_SIGN_PASSWORD_FILE="$Work/password")

# EXPECTED (ok, or a piece of the message, case by case) and the
# configure's arguments.
Cases=(
    "ok|"
    "EMPCTL_SIGN_PKCS12 and EMPCTL_SIGN_PASSWORD_FILE are not set|-DEMPCTL_RELEASE=ON"
    "EMPCTL_SIGN_PASSWORD_FILE is not set|-DEMPCTL_RELEASE=ON -DEMPCTL_SIGN_PKCS12=$Work/signer.p12"
    "EMPCTL_SIGN_PKCS12 names no file: $Work/missing.p12|-DEMPCTL_RELEASE=ON -DEMPCTL_SIGN_PKCS12=$Work/missing.p12 -DEMPCTL_SIGN_PASSWORD_FILE=$Work/password"
    "EMPCTL_SIGN_PASSWORD_FILE names no file: $Work|-DEMPCTL_RELEASE=ON -DEMPCTL_SIGN_PKCS12=$Work/signer.p12 -DEMPCTL_SIGN_PASSWORD_FILE=$Work"
    "EMPCTL_SIGN_TIMESTAMP_URL is not set|-DEMPCTL_RELEASE=ON ${Sign[*]}"
    "contradict each other|-DEMPCTL_RELEASE=ON ${Sign[*]} -DEMPCTL_SIGN_TIMESTAMP_URL=http://timestamp.invalid -DEMPCTL_SIGN_NO_TIMESTAMP=ON"
    "ok|-DEMPCTL_RELEASE=ON ${Sign[*]} -DEMPCTL_SIGN_NO_TIMESTAMP=ON"
    "ok|-DEMPCTL_RELEASE=ON ${Sign[*]} -DEMPCTL_SIGN_TIMESTAMP_URL=http://timestamp.invalid"
)
Failures=0
Number=0
for Case in "${Cases[@]}"; do
    Number=$((Number + 1))
    Expected="${Case%%|*}"
    read -r -a Arguments <<<"${Case#*|}"
    Status=0
    Output="$(cmake -S "$Source" -B "$Work/build-$Number" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$Toolchain" \
        -DEMPCTL_BUILD_TESTS=OFF "${Arguments[@]}" 2>&1)" || Status=$?
    # CMake breaks its messages into lines of its own width.
    Message="$(tr -s ' \n' ' ' <<<"$Output")"
    if [ "$Expected" = ok ]; then
        if [ "$Status" -ne 0 ]; then
            echo "release-setting-test.sh: ${Arguments[*]:-(a development build)}: the configure failed:" >&2
            echo "$Output" >&2
            Failures=$((Failures + 1))
        fi
    elif [ "$Status" -eq 0 ] || ! grep -qF -- "$Expected" <<<"$Message"; then
        echo "release-setting-test.sh: ${Arguments[*]}: expected the configure to stop saying" \
            "'$Expected'; status $Status:" >&2
        echo "$Output" >&2
        Failures=$((Failures + 1))
    fi
done
if [ "$Failures" -ne 0 ]; then
    exit 1
fi
echo "$Number configures: a release without its certificate, password file or time stamp stopped," \
    "saying what is missing; signed releases and a development build configured"
