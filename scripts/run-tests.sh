#!/usr/bin/env bash
# Builds and runs every test suite: the optimised native build (with lint,
# the load test, the end-to-end cases under valgrind and the fleet tests),
# the same suites under AddressSanitizer and UndefinedBehaviorSanitizer, the
# 64-bit and 32-bit Windows programs cross-built with mingw-w64 and tested
# under Wine against the simulated kernel driver (which also makes the
# release packages), and each fuzz target for EMPCTL_FUZZ_SECONDS (default
# 60) seconds.
#
# Run as root, it first installs whatever the machine lacks
# (.ci/install-deps.sh, which does nothing when all is there); run as another
# user, it says what is missing.
#
# It ends with every test that was skipped, in every workflow, and why (a
# host that runs no 32-bit code skips the runs of the 32-bit Windows
# program), and stops at the first workflow that fails, with status 1.
#
# usage: run-tests.sh
set -euo pipefail

if [[ $# -ne 0 ]]; then
    echo "usage: run-tests.sh" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
if [[ $(id -u) -eq 0 ]]; then
    bash .ci/install-deps.sh
elif ! bash .ci/install-deps.sh --check; then
    echo "run-tests.sh: run it as root to install them, or install them first" >&2
    exit 1
fi

# Every core, for the tests as for the build (Ninja takes them by itself).
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
SECONDS=0
cmake --preset fuzz -DEMPCTL_FUZZ_SECONDS="${EMPCTL_FUZZ_SECONDS:-60}" >/dev/null
# Where each test preset writes its results (outputJUnitFile in CMakePresets.json,
# relative to the preset's build folder).
JUnitFile=ctest-junit.xml
Results=()
Failed=""
for Preset in default sanitize windows windows-x86 fuzz; do
    # A file left by an earlier run must not speak for this one.
    rm -f -- "build/$Preset/$JUnitFile"
    Results+=("$Preset=build/$Preset/$JUnitFile")
    echo "=== cmake --workflow --preset $Preset"
    if ! cmake --workflow --preset "$Preset"; then
        Failed="$Preset"
        break
    fi
    echo "=== $Preset passed; ${SECONDS} s so far"
done

# The skips are worth seeing after a failure too; the failure stays last.
if [[ -n $Failed ]]; then
    /usr/bin/python3 scripts/skipped-tests.py "${Results[@]}" || true
    echo "run-tests.sh: the $Failed workflow failed after ${SECONDS} s" >&2
    exit 1
fi
echo "=== every workflow passed in ${SECONDS} s"
/usr/bin/python3 scripts/skipped-tests.py "${Results[@]}"
