#!/bin/bash
# Runs a Windows program under Wine in a throwaway prefix; meant to be the
# cross-compiling emulator of a Windows build.
#
#   wine-run.sh DEFAULT-PREFIX PROGRAM [ARGUMENT...]
#
# The prefix is EMPCTL_WINEPREFIX when set and not empty, else DEFAULT-PREFIX,
# and must have been made by wine-prefix-setup.sh. Standard input goes
# straight to the program, and its output and errors reach this script's
# as they come; its exit status is this script's (124 or 137 when
# EMPCTL_WINE_RUN_TIMEOUT, default 600 seconds, runs out). A 32-bit program
# on a host that runs no 32-bit code is not started: the script ends as a
# skipped test (see ChooseWineLoader in wine-env.sh).
#
# Wine may report a crash as any exit status, 0 included. So a run whose
# streams show an unhandled exception (wine-crash-patterns.txt), or that
# printed nothing at all, ends with status 70 and a line that says why,
# whatever the program's own status was.
set -euo pipefail

if [ "$#" -lt 2 ]; then
    echo "usage: wine-run.sh DEFAULT-PREFIX PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
EMPCTL_WINEPREFIX="${EMPCTL_WINEPREFIX:-$1}"
shift

# shellcheck source=wine-env.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/wine-env.sh"
RequireThrowawayPrefix
ChooseWineLoader "$1"
EnsureWineSession

# Without --foreground a program reading a terminal would be stopped; with it
# the limit still holds because the loader becomes the program's own process.
TimeoutMode=()
if [ -t 0 ]; then
    TimeoutMode=(--foreground)
fi
Work="$(mktemp -d)"
trap 'rm -rf -- "$Work"' EXIT
# Each stream is copied aside on its way out (the program's stdout through
# descriptor 3 to the outer copy, its stderr through the inner one).
{
    {
        Status=0
        timeout "${TimeoutMode[@]}" --kill-after=10 "${EMPCTL_WINE_RUN_TIMEOUT:-600}" \
            "$WINELOADER" "$@" 2>&1 1>&3 3>&- || Status=$?
        echo "$Status" >"$Work/status"
    } | tee -- "$Work/errors" >&2 3>&-
} 3>&1 | tee -- "$Work/output"
Status="$(cat -- "$Work/status")"

Program="$(basename -- "$1")"
# Wine's log tells of an unhandled exception in this program or in any it
# started on its standard error; its debugger writes to standard output.
if Crash="$(FindWineCrash "$Work/errors" || FindWineCrash "$Work/output")"; then
    echo "wine-run.sh: an unhandled exception in $Program or a program it ran (exit status" \
        "$Status; Wine's log: $Crash)" >&2
    exit 70
fi
if [ ! -s "$Work/output" ] && [ ! -s "$Work/errors" ]; then
    echo "wine-run.sh: $Program printed nothing at all (exit status $Status): taken for a crash" \
        "that Wine did not report" >&2
    exit 70
fi
exit "$Status"
