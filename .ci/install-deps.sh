#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test empctl: the
# native toolchain with Ninja and GoogleTest's sources, the lint tools, clang
# with its libFuzzer and sanitizer runtimes, valgrind, hyperfine for the
# benchmarks, the 64-bit and 32-bit mingw-w64 cross compilers, Wine (64-bit
# and 32-bit) to run the Windows programs, nlohmann/json for empctl-dsc and
# jsonschema to check it against DSC's schemas, osslsigncode, openssl and pefile
# for the release checks, wixl, msitools and faketime to build the MSIs and
# PyYAML to read the winget manifests, ansible-core with iproute2 for the
# fleet tests, with ansible-lint and the tools ansible-test's sanity and
# units tests run (Debian's, as no Python package index is reached) and the
# ansible.windows collection taken out of Debian's ansible package for
# linting playbooks that use it, and for the PowerShell module PowerShell 7
# and Pester (from NuGet, with the machine's dotnet) with openssh-server and
# socat for its remoting tests (the Windows builds' MSI test has PowerShell
# find the module the MSI installs, and osslsigncode checks its signatures).
# Does nothing, and needs no network, when every package is there already.
#
# usage: install-deps.sh [--check]   (--check: only list what is missing,
#                                     exit 1 if anything is)
set -euo pipefail

readonly PACKAGES=(
    build-essential cmake ninja-build googletest clang-format clang-tidy
    clang libclang-rt-dev valgrind hyperfine
    g++-mingw-w64-x86-64 g++-mingw-w64-i686
    osslsigncode openssl python3-pefile
    wixl msitools faketime python3-yaml
    nlohmann-json3-dev
    ansible-core iproute2 git
    ansible-lint yamllint pylint pycodestyle python3-voluptuous python3-jsonschema
    python3-pytest python3-pytest-mock python3-pytest-xdist python3-pytest-forked python3-mock
    openssh-server socat
)
# Wine's own recommends bring the fonts and helpers it needs to start.
readonly WINE_PACKAGES=(wine wine64 wine32:i386)

missing=()
for package in "${PACKAGES[@]}" "${WINE_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

# PowerShell and Pester come from NuGet, into a folder of this script's own
# (EMPCTL_TOOLS_DIR in the top-level CMakeLists.txt names the same folder).
readonly TOOLS_DIR=/opt/empctl-tools
readonly PWSH_VERSION=7.6.10
readonly PESTER_VERSION=5.7.1
missing_tools=()
if [[ ! -x $TOOLS_DIR/powershell/pwsh || ! -d $TOOLS_DIR/powershell/.store/powershell/$PWSH_VERSION ]]; then
    missing_tools+=("PowerShell-$PWSH_VERSION")
fi
if [[ ! -f $TOOLS_DIR/nuget/pester/$PESTER_VERSION/tools/Pester.psd1 ]]; then
    missing_tools+=("Pester-$PESTER_VERSION")
fi
# ansible.windows for linting playbooks offline, out of Debian's ansible
# package (the whole community bundle, which is not installed); the fleet
# tests (EMPCTL_LINT_COLLECTIONS in tests/fleet/CMakeLists.txt) name this folder.
readonly ANSIBLE_COLLECTIONS_DIR=$TOOLS_DIR/ansible-collections
readonly ANSIBLE_WINDOWS_DIR=$ANSIBLE_COLLECTIONS_DIR/ansible_collections/ansible/windows
missing_collections=()
if [[ ! -f $ANSIBLE_WINDOWS_DIR/MANIFEST.json ]]; then
    missing_collections+=(ansible.windows)
fi

if [[ ${#missing[@]} -eq 0 && ${#missing_tools[@]} -eq 0 && ${#missing_collections[@]} -eq 0 ]]; then
    exit 0
fi
if [[ ${1:-} == --check ]]; then
    echo "missing packages: ${missing[*]} ${missing_tools[*]} ${missing_collections[*]}" >&2
    exit 1
fi
echo "install-deps.sh: installing ${missing[*]} ${missing_tools[*]} ${missing_collections[*]}"
temporary=()
trap 'rm -rf -- "${temporary[@]}"' EXIT

if [[ ${#missing[@]} -gt 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    # The 32-bit Windows program runs under Wine's i386 build.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    apt-get update
    apt-get install -y --no-install-recommends "${PACKAGES[@]}"
    apt-get install -y "${WINE_PACKAGES[@]}"
fi

if [[ ${#missing_collections[@]} -gt 0 ]]; then
    # Unpacked aside first: a failure leaves no half collection behind.
    unpack=$(mktemp -d)
    temporary+=("$unpack")
    # apt-get download drops its privileges to _apt, which must write there.
    chown _apt "$unpack" 2>/dev/null || true
    if ! (cd "$unpack" && apt-get download ansible); then
        apt-get update
        (cd "$unpack" && apt-get download ansible)
    fi
    collection=usr/lib/python3/dist-packages/ansible_collections/ansible/windows
    mkdir "$unpack/root"
    dpkg-deb --fsys-tarfile "$unpack"/ansible_*.deb | tar -x -C "$unpack/root" "./$collection"
    rm -rf -- "$ANSIBLE_WINDOWS_DIR"
    mkdir -p "$(dirname "$ANSIBLE_WINDOWS_DIR")"
    mv "$unpack/root/$collection" "$ANSIBLE_WINDOWS_DIR"
fi

if [[ ${#missing_tools[@]} -gt 0 ]]; then
    if ! command -v dotnet >/dev/null; then
        echo "install-deps.sh: PowerShell and Pester need the .NET SDK (dotnet), which this machine lacks" >&2
        exit 1
    fi
    export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
    # Without --version the newest PowerShell is taken, and it does not install here.
    rm -rf -- "${TOOLS_DIR:?}/powershell"
    dotnet tool install --tool-path "$TOOLS_DIR/powershell" PowerShell --version "$PWSH_VERSION"
    # A project that only downloads Pester into the tools folder.
    project=$(mktemp -d)
    temporary+=("$project")
    printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
        '  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>' \
        "  <ItemGroup><PackageDownload Include=\"Pester\" Version=\"[$PESTER_VERSION]\" /></ItemGroup>" \
        '</Project>' >"$project/pester.csproj"
    dotnet restore "$project/pester.csproj" --packages "$TOOLS_DIR/nuget"
fi
