#!/bin/bash
# Runs COMMAND... in a network namespace of its own: a simulated device is
# one per network namespace, so a suite's devices meet no other run's.
# Named namespaces the command makes (ip netns, named after
# EMPCTL_NETNS_PREFIX) are removed afterwards with every process in them,
# however the command ended.
#
#   in-private-namespace.sh COMMAND...
set -uo pipefail

# shellcheck source=../../scripts/simulated-device.sh
source "$(dirname -- "$0")/../../scripts/simulated-device.sh"
if ! CheckPrivateDeviceNamespace; then
    echo "skipped: the simulated devices need a network namespace of this suite's own, and none" \
        "can be made here (run as root, or allow unprivileged user namespaces):" \
        "$PrivateDeviceNamespaceRefusal"
    exit 77
fi

export EMPCTL_NETNS_PREFIX="empctl-ps-$$"
RemoveNamespaces() {
    [[ $(id -u) -eq 0 ]] || return 0
    local Namespace Pids
    for Namespace in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        [[ $Namespace == "$EMPCTL_NETNS_PREFIX"-* ]] || continue
        Pids=$(ip netns pids "$Namespace" 2>/dev/null)
        if [[ -n $Pids ]]; then
            # shellcheck disable=SC2086
            kill -KILL $Pids 2>/dev/null
        fi
        ip netns del "$Namespace" 2>/dev/null
    done
}
trap RemoveNamespaces EXIT
# In the background, so that a signal (a test's time-out) is handled at once.
"${PrivateDeviceNamespace[@]}" -- "$@" &
Child=$!
trap 'kill -TERM "$Child" 2>/dev/null; exit 143' TERM INT HUP
wait "$Child"
