#!/bin/bash
# Two clean builds of the same source, from two source folders of different
# names and in different time zones, give byte-identical programs, zips, MSIs,
# checksum files and winget manifests.
#
#   reproducible-test.sh SOURCE TOOLCHAIN-FILE
set -euo pipefail

if [ "$#" -ne 2 ]; then
    echo "usage: reproducible-test.sh SOURCE TOOLCHAIN-FILE" >&2
    exit 2
fi
ScriptFolder="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)"
Work="$(mktemp -d)"
trap 'rm -rf -- "$Work"' EXIT

# The copies have no git history, so both take the same fixed file time;
# the commit's own time is used when building from the clone itself.
TZ=UTC bash "$ScriptFolder/release-build.sh" "$1" "$2" "$Work/first"
TZ=America/New_York bash "$ScriptFolder/release-build.sh" "$1" "$2" "$Work/second-build-folder"

# The build folder's programs, each package with its checksum file, and the
# three winget manifests.
Expected=9
Failures=0
Compared=0
cd -- "$Work/first/build"
for First in empctl.exe empctl-dsc.exe empctl-*.zip empctl-*.zip.sha256 empctl-*.msi empctl-*.msi.sha256 winget/*.yaml; do
    Compared=$((Compared + 1))
    if ! cmp -- "$First" "$Work/second-build-folder/build/$First"; then
        Failures=$((Failures + 1))
    fi
done
if [ "$Compared" -ne "$Expected" ]; then
    echo "reproducible-test.sh: expected the two programs, a zip, an MSI, their checksum files and three manifests; compared $Compared files" >&2
    exit 1
fi
if [ "$Failures" -ne 0 ]; then
    echo "reproducible-test.sh: $Failures of $Compared files differ between the two builds" >&2
    exit 1
fi
echo "programs, zip, MSI, checksum files and manifests identical:"
cat empctl-*.sha256
