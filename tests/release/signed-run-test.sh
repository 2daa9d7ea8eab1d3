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
RequireThrowawayPrefix
ChooseWineLoader "$Program"
EnsureWineSession

Output="$(mktemp)"
trap 'rm -f -- "$Output"' EXIT
for Option in '/?' /s; do
    Status=0
    timeout 120 "$WINELOADER" "$Program" "$Option" >"$Output" 2>&1 </dev/null || Status=$?
    if [ "$Status" -ne 0 ] || ! grep -q . "$Output"; then
        echo "signed-run-test.sh: the signed empctl $Option exited $Status, printing:" >&2
        cat "$Output" >&2
        exit 1
    fi
done
echo "the signed program runs"
