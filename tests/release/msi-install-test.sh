#!/bin/bash
# Installs the MSI silently under Wine and follows it through a whole life:
# install, uninstall by file, install an older version, upgrade to this one,
# install this one again, refuse the older one, uninstall by product code.
# After every step it checks what Windows Installer did, not only msiexec's
# status (under Wine a failed install can still exit 0, and a command cmd
# cannot find prints nothing and exits 0): the installed files, the
# Programs and Features entries, the system PATH and the program found by
# name from a new cmd.
#
#   msi-install-test.sh PREFIX MSI SETTINGS MAKE-MSI
#
# PREFIX is a throwaway prefix of this test's own (wine-prefix-setup.sh,
# without the driver): installing changes the system PATH and Program Files
# of every process in the prefix. The older version is built here with
# MAKE-MSI and SETTINGS (the build's), from the MSI's own files with a few
# bytes added to the program, so that the two programs differ. A 32-bit MSI
# is skipped where the host runs no 32-bit code.
set -euo pipefail

if [ "$#" -ne 4 ]; then
    echo "usage: msi-install-test.sh PREFIX MSI SETTINGS MAKE-MSI" >&2
    exit 2
fi
Msi="$(realpath -- "$2")"
Settings="$3"
MakeMsi="$4"
EMPCTL_WINEPREFIX="$1"
# shellcheck source=../wine/wine-env.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../wine/wine-env.sh"
RequireThrowawayPrefix
Work="$(mktemp -d)"
trap 'rm -rf -- "$Work"' EXIT
cd -- "$Work"

Fail() {
    echo "msi-install-test.sh: $*" >&2
    exit 1
}

# The package's own program decides where it goes and what runs it.
msiextract -C "$Work/current" "$Msi" >/dev/null
Program="$(find "$Work/current" -name empctl.exe)"
ChooseWineLoader "$Program"
case "$(WindowsProgramMachine "$Program")" in
    amd64)
        ProgramFiles="Program Files"
        UninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
        ;;
    i386)
        ProgramFiles="Program Files (x86)"
        UninstallKey='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
        ;;
esac
InstallFolder="$WINEPREFIX/drive_c/$ProgramFiles/empctl"
PathElement="C:\\$ProgramFiles\\empctl\\"
EnvironmentKey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

MsiProperty() {
    msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"
}
Version="$(MsiProperty "$Msi" ProductVersion)"
ProductCode="$(MsiProperty "$Msi" ProductCode)"

OldVersion=0.0.1
if [ "$(printf '%s\n' "$OldVersion" "$Version" | sort -V | head -n 1)" != "$OldVersion" ] ||
    [ "$OldVersion" = "$Version" ]; then
    Fail "version $Version is not newer than the test's older version $OldVersion"
fi
mkdir -- "$Work/old-files"
cp -- "$(dirname -- "$Program")"/* "$Work/old-files/"
printf 'older empctl for the upgrade test' >>"$Work/old-files/empctl.exe"
python3 "$MakeMsi" "$Settings" "$Work/empctl-$OldVersion.msi" --version "$OldVersion" --files "$Work/old-files"
OldMsi="$Work/empctl-$OldVersion.msi"
OldProgram="$Work/old-files/empctl.exe"
OldProductCode="$(MsiProperty "$OldMsi" ProductCode)"
if [ "$OldProductCode" = "$ProductCode" ]; then
    Fail "the older version has this version's product code $ProductCode"
fi

EnsureWineSession

WindowsPath() {
    printf 'Z:%s' "${1//\//\\}"
}

Log=/dev/null
# Runs msiexec ARGUMENTS... /qn with a verbose log in Log and fails unless
# it exits STATUS (a Linux shell sees Windows' status modulo 256 under Wine).
Step=0
Msiexec() {
    local Expected="$1" Status=0
    shift
    Step=$((Step + 1))
    Log="$Work/msiexec-$Step.log"
    RunWineCommand msiexec "$@" /qn /l*v "$(WindowsPath "$Log")" </dev/null >/dev/null 2>&1 || Status=$?
    if [ "$Status" != "$((Expected % 256))" ]; then
        FailWithLog "msiexec $* exited $Status, expected $Expected"
    fi
}

# Fails with MESSAGE and the last msiexec log.
FailWithLog() {
    echo "msi-install-test.sh: $*; msiexec's log:" >&2
    tail -n 40 -- "$Log" >&2 || true
    exit 1
}

PathValue() {
    RunWineCommand reg query "$EnvironmentKey" /v PATH </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^    PATH    REG_[A-Z_]*    //p'
}

# One line per Programs and Features entry named empctl: key, version, publisher.
UninstallEntries() {
    RunWineCommand reg query "$UninstallKey" /s </dev/null 2>/dev/null | tr -d '\r' | awk '
        function flush() { if (name == "empctl") print key, version, publisher }
        /^HKEY_/ { flush(); n = split($0, parts, "\\"); key = parts[n]; name = version = publisher = ""; next }
        {
            split($0, field, "    ")
            if (field[2] == "DisplayName") name = field[4]
            if (field[2] == "DisplayVersion") version = field[4]
            if (field[2] == "Publisher") publisher = field[4]
        }
        END { flush() }'
}

# Everything an install leaves behind, to tell whether a step changed anything.
State() {
    echo "PATH=$(PathValue)"
    UninstallEntries
    if [ -d "$InstallFolder" ]; then
        (cd -- "$InstallFolder" && find . -type f -exec sha256sum {} + | sort)
    fi
}

PathBefore="$(PathValue)"
if [ -z "$PathBefore" ] || [ -n "$(UninstallEntries)" ] || [ -e "$InstallFolder" ]; then
    Fail "the prefix is not fresh: PATH '$PathBefore', entries '$(UninstallEntries)', folder $InstallFolder"
fi
Publisher="$(MsiProperty "$Msi" Manufacturer)"

# VERSION PRODUCT-CODE PROGRAM: that version alone is installed, with PROGRAM,
# its folder first and once on PATH, and found by name.
ExpectInstalled() {
    local Entries Path ByName ByPath
    Entries="$(UninstallEntries)"
    if [ "$Entries" != "$2 $1 $Publisher" ]; then
        FailWithLog "expected one Programs and Features entry '$2 $1 $Publisher', found '$Entries'"
    fi
    if ! cmp -s -- "$3" "$InstallFolder/empctl.exe"; then
        FailWithLog "$InstallFolder/empctl.exe is not the program of version $1"
    fi
    for Document in README.md LICENSE empctl-dsc.exe empctl.dsc.resource.json; do
        [ -f "$InstallFolder/$Document" ] || FailWithLog "no $Document in $InstallFolder"
    done
    Path="$(PathValue)"
    if [ "$Path" != "$PathElement;$PathBefore" ]; then
        FailWithLog "PATH is '$Path', expected '$PathElement;$PathBefore'"
    fi
    # A new cmd finds the program by name; what it runs prints what the
    # installed program prints.
    ByName="$(RunWineCommand cmd /c empctl '/?' </dev/null 2>&1)" || true
    ByPath="$(timeout 120 "$WINELOADER" "$InstallFolder/empctl.exe" '/?' </dev/null 2>&1)" || true
    if [ -z "$ByPath" ] || [ "$ByName" != "$ByPath" ]; then
        Fail "cmd /c empctl /? printed '$ByName', the installed program '$ByPath'"
    fi
    # The DSC resource is found by name on PATH too, as dsc runs it; this
    # prefix has no driver, so it says so, as DSC's error message.
    ByName="$(RunWineCommand cmd /c empctl-dsc get </dev/null 2>&1 | tr -d '\r')" || true
    if [ "$ByName" != '{"error":"Unable to open handle to IPMI driver!"}' ]; then
        Fail "cmd /c empctl-dsc get printed '$ByName'"
    fi
}

ExpectRemoved() {
    local Entries Path
    Entries="$(UninstallEntries)"
    Path="$(PathValue)"
    if [ -e "$InstallFolder" ] || [ -n "$Entries" ] || [ "$Path" != "$PathBefore" ]; then
        FailWithLog "after uninstalling: folder $([ -e "$InstallFolder" ] && echo left || echo gone)," \
            "entries '$Entries', PATH '$Path' (before: '$PathBefore')"
    fi
}

Msiexec 0 /i "$(WindowsPath "$Msi")"
ExpectInstalled "$Version" "$ProductCode" "$Program"
echo "installed $Version: $PathElement, once on PATH, found by name; one entry"

Msiexec 0 /x "$(WindowsPath "$Msi")"
ExpectRemoved
echo "uninstalled by file: files, folder, entry and PATH element gone; PATH as before"

Msiexec 0 /i "$(WindowsPath "$OldMsi")"
ExpectInstalled "$OldVersion" "$OldProductCode" "$OldProgram"
Msiexec 0 /i "$(WindowsPath "$Msi")"
ExpectInstalled "$Version" "$ProductCode" "$Program"
echo "upgraded from $OldVersion: one entry, the new program, PATH element once"

Upgraded="$(State)"
Msiexec 0 /i "$(WindowsPath "$Msi")"
if [ "$(State)" != "$Upgraded" ]; then
    FailWithLog "installing $Version again changed the installation"
fi
echo "installing $Version again changed nothing"

# Refused with 1603 (fatal error during installation) because the newer
# version was found.
Msiexec 1603 /i "$(WindowsPath "$OldMsi")"
if ! grep -qF "WIX_DOWNGRADE_DETECTED = $ProductCode" "$Log"; then
    FailWithLog "installing $OldVersion failed, but not because $Version was found"
fi
if [ "$(State)" != "$Upgraded" ]; then
    FailWithLog "the refused older version changed the installation"
fi
echo "$OldVersion over $Version refused; nothing changed"

Msiexec 0 /x "$ProductCode"
ExpectRemoved
echo "uninstalled by product code: files, folder, entry and PATH element gone; PATH as before"
