#!/usr/bin/env bash
# Builds empctl and shows its main job against the simulated IPMI driver:
# show the EMP setting, disable it, show it, restore it and show it again.
# The device is the run's own: nothing else on the machine reaches it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/demo"
# shellcheck source=simulated-device.sh
source "$root/scripts/simulated-device.sh"
RunInPrivateDeviceNamespace "$@"
cd "$root"

cmake --preset demo >/dev/null
cmake --build --preset demo >/dev/null

work=$(mktemp -d)
cleanup() {
    StopSimulatedDevice
    rm -rf "$work"
}
trap cleanup EXIT

StartSimulatedDevice "$work" "$build/ipmidev-sim" --setting b4 --log "$work/wire.log"

for option in /s /d /s /r /s; do
    echo "\$ empctl $option"
    status=0
    timeout 10 "$build/empctl" "$option" || status=$?
    echo "[exit status $status]"
    echo
done

echo "Requests the simulated driver received:"
cat "$work/wire.log"
