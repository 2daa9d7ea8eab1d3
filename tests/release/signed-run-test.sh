#!/bin/bash
# The signed release program, left by signing-test.sh, still runs under Wine
# and still opens the device: /s returns 0 whenever the open succeeds.
#
#   signed-run-test.sh PREFIX SIGNED-PROGRAM
set -euo pipefail

if [ "$#" -ne 2 ]; then
    echo "usage: signed-run-test.sh PREFIX SIGNED-PROGRAM" >&2
    exit 2
fi
Program="$(realpath -- "$2")"
EMPCTL_WINEPREFIX="$1"
# shellcheck source=../wine/wine-env.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../wine/wine-env.sh"
Work="$(mktemp -d)"
trap 'rm -rf -- "$Work"' EXIT

# signing-test.sh verified the signature; this only makes sure the program
# handed over is a signed one, not the build folder's.
if ! osslsigncode extract-signature -in "$Program" -out "$Work/signature" >"$Work/out" 2>&1; then
    echo "signed-run-test.sh: $Program carries no signature:" >&2
    cat "$Work/out" >&2
    exit 1
fi

RequireThrowawayPrefix
ChooseWineLoader "$Program"
EnsureWineSession
for Option in '/?' /s; do
    Status=0
    timeout 120 "$WINELOADER" "$Program" "$Option" >"$Work/out" 2>&1 </dev/null || Status=$?
    if [ "$Status" -ne 0 ] || ! grep -q . "$Work/out" || FindWineCrash "$Work/out" >/dev/null; then
        echo "signed-run-test.sh: the signed empctl $Option exited $Status, printing:" >&2
        cat "$Work/out" >&2
        exit 1
    fi
done
echo "the signed program runs"
