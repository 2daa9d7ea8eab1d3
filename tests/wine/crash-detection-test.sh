#!/bin/bash
# Checks that the Wine runner never passes a run that crashed or printed
# nothing, whatever exit status Wine reported: each fault of crash_probe
# must end wine-run.sh with 70 and a line that says why, and a run without
# a fault must pass as it stands.
#
#   crash-detection-test.sh WINE-RUN DEFAULT-PREFIX CRASH-PROBE
set -uo pipefail

if [ "$#" -ne 3 ]; then
    echo "usage: crash-detection-test.sh WINE-RUN DEFAULT-PREFIX CRASH-PROBE" >&2
    exit 2
fi
WineRun="$1"
Prefix="$2"
Probe="$3"
Failures=0

# Expect MODE STATUS PATTERN: the run's status, and a line of its errors.
Expect() {
    local Mode="$1" Wanted="$2" Pattern="$3" Errors Status=0 Arguments=()
    if [ -n "$Mode" ]; then
        Arguments=("$Mode")
    fi
    Errors="$(bash "$WineRun" "$Prefix" "$Probe" "${Arguments[@]}" 2>&1 >/dev/null </dev/null)" ||
        Status=$?
    # A 32-bit probe on a host that runs no 32-bit code: the runner's skip.
    if [ "$Status" -eq 77 ]; then
        printf '%s\n' "$Errors" >&2
        exit 77
    fi
    if [ "$Status" -ne "$Wanted" ] || ! grep -Eq -- "$Pattern" <<<"$Errors"; then
        echo "crash-detection-test.sh: crash_probe ${Mode:-(no fault)} ended wine-run.sh with" \
            "$Status, not $Wanted with a line like /$Pattern/; its errors:" >&2
        printf '%s\n' "$Errors" >&2
        Failures=$((Failures + 1))
    else
        echo "crash_probe ${Mode:-(no fault)}: status $Status, as it should"
    fi
}

Expect overflow 70 '^wine-run\.sh: an unhandled exception in crash_probe\.exe'
Expect fault 70 '^wine-run\.sh: an unhandled exception in crash_probe\.exe'
Expect silent 70 '^wine-run\.sh: crash_probe\.exe printed nothing at all \(exit status 0\)'
Expect '' 0 '^$'
exit $((Failures > 0))
