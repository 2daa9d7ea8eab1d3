#!/bin/bash
# Checks the demo's and the benchmarks' simulated device (simulated-device.sh):
# it is served in a network namespace of the run's own, a good start is
# ready and reachable, and a simulator that does not get ready fails the
# start at once with what it said.
#
#   simulated-device-script-test.sh IPMIDEV-SIM EMPCTL
set -euo pipefail

if [ "$#" -lt 2 ]; then
    echo "usage: simulated-device-script-test.sh IPMIDEV-SIM EMPCTL" >&2
    exit 2
fi
ScriptFolder="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../scripts/simulated-device.sh
source "$ScriptFolder/../../scripts/simulated-device.sh"
if ! CheckPrivateDeviceNamespace; then
    echo "skipped: no network namespace can be made here (run as root, or allow unprivileged" \
        "user namespaces): $PrivateDeviceNamespaceRefusal"
    exit 77
fi
# The third argument, added on the way in, is the namespace the test started in.
RunInPrivateDeviceNamespace "$@" "$(readlink /proc/self/ns/net)"
if [ "$#" -lt 3 ]; then
    echo "simulated-device-script-test.sh: not run again in a namespace of its own" >&2
    exit 1
fi
Sim="$1"
Empctl="$2"
StartedIn="$3"

Work="$(mktemp -d)"
trap 'StopSimulatedDevice; rm -rf -- "$Work"' EXIT
Failures=0
Fail() {
    echo "simulated-device-script-test.sh: $*" >&2
    Failures=$((Failures + 1))
}

if [ "$(readlink /proc/self/ns/net)" = "$StartedIn" ]; then
    Fail "still in the namespace it started in"
fi

# A start that fails must say so at once, with the simulator's own words.
# Runs StartSimulatedDevice in a subshell; stderr into $Work/said.
ExpectStartFails() {
    local Started=$SECONDS
    if (StartSimulatedDevice "$Work" "$@" 2>"$Work/said"); then
        Fail "a start of $* was taken as ready"
    fi
    if ((SECONDS - Started > 5)); then
        Fail "a start of $* took $((SECONDS - Started)) s to fail"
    fi
}

ExpectStartFails true
if ! grep -qx "$(basename -- "$0"): true ended with status 0 before it was ready" "$Work/said"; then
    Fail "a program that printed nothing: $(cat "$Work/said")"
fi

StartSimulatedDevice "$Work" "$Sim" --setting 34
if ! "$Empctl" /s | grep -q 'currently disabled'; then
    Fail "the started device does not answer as set up"
fi

ExpectStartFails "$Sim"
if ! grep -qx 'ipmidev-sim: \\\\.\\IPMIDEV is already served by another process' "$Work/said"; then
    Fail "a second simulator's refusal was not passed on: $(cat "$Work/said")"
fi

if [ "$Failures" -ne 0 ]; then
    exit 1
fi
echo "private namespace, ready start and failed starts as expected"
