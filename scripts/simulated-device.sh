# shellcheck shell=bash
# Sourced by the demo and the start-up benchmark: a simulated IPMI device of
# the run's own.
#
# The stand-in reaches a device through an abstract socket name, one per
# network namespace, so a run that served its device where everything else
# does would meet every other run's device there.

# The command that makes a network namespace for this user: root's directly,
# anyone else's through a user namespace that keeps their ids. Fails, saying
# why in PrivateDeviceNamespaceRefusal, where none can be made.
CheckPrivateDeviceNamespace() {
    PrivateDeviceNamespace=(unshare --net)
    if [[ $(id -u) -ne 0 ]]; then
        PrivateDeviceNamespace=(unshare --map-current-user --net)
    fi
    PrivateDeviceNamespaceRefusal=$("${PrivateDeviceNamespace[@]}" true 2>&1)
}

# Runs the calling script again, with its arguments, in a network namespace
# of its own. Returns, doing nothing, once inside it.
RunInPrivateDeviceNamespace() {
    if [[ ${EMPCTL_PRIVATE_DEVICE_NAMESPACE:-} == "$(readlink /proc/self/ns/net)" ]]; then
        return 0
    fi
    if ! CheckPrivateDeviceNamespace; then
        echo "$(basename -- "$0"): cannot make a network namespace of its own for the simulated" \
            "device (run as root, or allow unprivileged user namespaces):" \
            "$PrivateDeviceNamespaceRefusal" >&2
        exit 1
    fi
    # The script knows it is there when its namespace is the one named.
    exec "${PrivateDeviceNamespace[@]}" -- bash -c \
        'EMPCTL_PRIVATE_DEVICE_NAMESPACE=$(readlink /proc/self/ns/net) exec bash "$@"' \
        bash "$0" "$@"
}

# Starts the simulated driver, PROGRAM [ARGUMENT...], in the background and
# waits for its ready line; its stderr goes to FOLDER/sim.err. When it does
# not get there, prints what it said and fails. SimulatedDevicePid is set for
# StopSimulatedDevice.
#
#   StartSimulatedDevice FOLDER PROGRAM [ARGUMENT...]
StartSimulatedDevice() {
    local Folder="$1"
    shift
    rm -f -- "$Folder/sim.ready"
    mkfifo -- "$Folder/sim.ready"
    "$@" >"$Folder/sim.ready" 2>"$Folder/sim.err" &
    SimulatedDevicePid=$!
    # read fails at end of file, so a simulator that ends without the line
    # cannot pass.
    local Ready="" Read=0
    IFS= read -r -t 10 Ready <"$Folder/sim.ready" || Read=$?
    if [[ $Read -eq 0 && -n $Ready ]]; then
        return 0
    fi
    if [[ $Read -eq 0 || $Read -gt 128 ]]; then
        StopSimulatedDevice
        echo "$(basename -- "$0"): $1 did not say it was ready within 10 s" >&2
        return 1
    fi
    local Status=0
    wait "$SimulatedDevicePid" || Status=$?
    SimulatedDevicePid=""
    if [[ -s $Folder/sim.err ]]; then
        cat -- "$Folder/sim.err" >&2
    else
        echo "$(basename -- "$0"): $1 ended with status $Status before it was ready" >&2
    fi
    return 1
}

StopSimulatedDevice() {
    if [[ -n ${SimulatedDevicePid:-} ]]; then
        kill -TERM "$SimulatedDevicePid" 2>/dev/null || true
        wait "$SimulatedDevicePid" 2>/dev/null || true
        SimulatedDevicePid=""
    fi
}
