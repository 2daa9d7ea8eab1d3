#!/bin/bash
# Installs the MSI silently under Wine and follows it through a whole life:
# install, uninstall by file, install an older version, upgrade to this one,
# install this one again, refuse the older one, uninstall by product code.
# After every step it checks what Windows Installer did, not only msiexec's
# status (under Wine a failed install can still exit 0, and a command cmd
# cannot find prints nothing and exits 0): the installed files, the
# Programs and Features entries, the system PATH, the program found by name
# from a new cmd, and the PowerShell module in its version folder, found by
# name by PWSH and naming a program there that runs.
#
#   msi-install-test.sh PREFIX MSI SETTINGS PYTHON MAKE-MSI PWSH
#
# A 64-bit MSI is first installed over a 32-bit package of an older release
# (which let itself into 64-bit Windows), and must remove it.
#
# PREFIX is a throwaway prefix of this test's own (wine-prefix-setup.sh,
# without the driver): installing changes the system PATH and Program Files
# of every process in the prefix. The older version is built here by PYTHON
# running MAKE-MSI with SETTINGS (the build's), from the MSI's own files with
# a few bytes added to the program, so that the two versions differ. A
# 32-bit MSI is skipped where the host runs no 32-bit code.
#
# The prefix is 64-bit Windows, which the 32-bit MSI refuses: there that
# refusal is checked first, and the life is then followed with copies that
# lack only that launch condition, as the package lays itself out on a
# 64-bit Windows that let it in (Program Files (x86), the registry's
# Wow6432Node).
#
# Windows Installer removes the empty folders a package made once their
# files have gone; Wine's msiexec removes the module's version folder but
# leaves the empty folders above it (Modules\EmpCtl, WindowsPowerShell).
# So after an uninstall no file and no version folder may be left there,
# and only empty folders above them are allowed.
set -euo pipefail

if [ "$#" -ne 6 ]; then
    echo "usage: msi-install-test.sh PREFIX MSI SETTINGS PYTHON MAKE-MSI PWSH" >&2
    exit 2
fi
Msi="$(realpath -- "$2")"
Settings="$3"
Python="$4"
MakeMsi="$5"
Pwsh="$6"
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

if [ ! -x "$Pwsh" ]; then
    Fail "no PowerShell at $Pwsh to read the installed module with: run .ci/install-deps.sh"
fi

MsiProperty() {
    msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"
}
Version="$(MsiProperty "$Msi" ProductVersion)"
ProductCode="$(MsiProperty "$Msi" ProductCode)"

# The package's own program decides where it goes and what runs it; the
# module carries the program of the same architecture, the one it runs on
# Windows of that architecture.
ModuleName=EmpCtl
msiextract -C "$Work/current" "$Msi" >/dev/null
# msiextract writes below the Program Files folder, for a 32-bit package in
# a folder of that name.
Program="$(find "$Work/current" -path '*/empctl/empctl.exe')"
Extracted="$(dirname -- "$(dirname -- "$Program")")"
Module="$Extracted/WindowsPowerShell/Modules/$ModuleName/$Version"
ChooseWineLoader "$Program"
case "$(WindowsProgramMachine "$Program")" in
    amd64)
        ProgramFiles="Program Files"
        UninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
        ModuleProgram=bin/x64/empctl.exe
        Is64BitWindows='$true'
        ;;
    i386)
        ProgramFiles="Program Files (x86)"
        UninstallKey='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
        ModuleProgram=bin/x86/empctl.exe
        Is64BitWindows='$false'
        ;;
esac
InstallFolder="$WINEPREFIX/drive_c/$ProgramFiles/empctl"
PowerShellFolder="$WINEPREFIX/drive_c/$ProgramFiles/WindowsPowerShell"
ModulesFolder="$PowerShellFolder/Modules"
PathElement="C:\\$ProgramFiles\\empctl\\"
EnvironmentKey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
if ! cmp -s -- "$Program" "$Module/$ModuleProgram"; then
    Fail "the MSI's module does not carry the MSI's program as $ModuleProgram"
fi

# The older version: its programs a little different, its module manifest
# saying its own version, as the name of its version folder does.
OldVersion=0.0.1
if [ "$(printf '%s\n' "$OldVersion" "$Version" | sort -V | head -n 1)" != "$OldVersion" ] ||
    [ "$OldVersion" = "$Version" ]; then
    Fail "version $Version is not newer than the test's older version $OldVersion"
fi
mkdir -- "$Work/old-files" "$Work/old-module"
cp -- "$Extracted/empctl"/* "$Work/old-files/"
printf 'older empctl for the upgrade test' >>"$Work/old-files/empctl.exe"
OldProgram="$Work/old-files/empctl.exe"
OldModule="$Work/old-module/$ModuleName"
cp -R -- "$Module" "$OldModule"
cp -- "$OldProgram" "$OldModule/$ModuleProgram"
sed -i "s/^\( *ModuleVersion *= *'\)$Version'/\1$OldVersion'/" "$OldModule/$ModuleName.psd1"
if ! grep -q "^ *ModuleVersion *= *'$OldVersion'" "$OldModule/$ModuleName.psd1"; then
    Fail "could not make $OldModule/$ModuleName.psd1 say version $OldVersion"
fi
OldMsi="$Work/empctl-$OldVersion.msi"
"$Python" "$MakeMsi" "$Settings" "$OldMsi" --version "$OldVersion" --files "$Work/old-files" \
    --module "$OldModule"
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
    local Folder
    for Folder in "$InstallFolder" "$ModulesFolder"; do
        if [ -d "$Folder" ]; then
            (cd -- "$Folder" && find . -type f -exec sha256sum {} + | sort)
        fi
    done
}

PathBefore="$(PathValue)"
if [ -z "$PathBefore" ] || [ -n "$(UninstallEntries)" ] || [ -e "$InstallFolder" ] ||
    [ -e "$PowerShellFolder" ]; then
    Fail "the prefix is not fresh: PATH '$PathBefore', entries '$(UninstallEntries)'," \
        "folders $InstallFolder, $PowerShellFolder"
fi
Publisher="$(MsiProperty "$Msi" Manufacturer)"

# VERSION MODULE: PowerShell finds the module EmpCtl by name, that version
# alone, in its version folder in Program Files, and the program the module
# runs on this Windows is there and runs as the installed program does.
ExpectModuleFound() {
    local Found ModuleBase ModuleProgramPath Printed Expected
    # pwsh keeps its caches under HOME: a throwaway one.
    Found="$(HOME="$Work/home" POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off \
        EMPCTL_MODULES="$ModulesFolder" timeout 120 "$Pwsh" -NoProfile -NonInteractive -Command "
        \$ErrorActionPreference = 'Stop'
        \$env:PSModulePath = \$env:EMPCTL_MODULES
        \$Available = @(Get-Module -ListAvailable $ModuleName)
        foreach (\$One in \$Available) { 'found ' + \$One.Version + ' ' + \$One.ModuleBase }
        \$Module = Import-Module $ModuleName -PassThru
        'runs ' + (& \$Module { Get-EmpLocalProgram -OnWindows \$true -Is64BitOperatingSystem $Is64BitWindows })
        " 2>&1)" || Fail "PowerShell could not import the installed module: $Found"
    ModuleBase="$ModulesFolder/$ModuleName/$1"
    if [ "$(grep '^found ' <<<"$Found")" != "found $1 $ModuleBase" ]; then
        Fail "expected PowerShell to find $ModuleName $1 alone, in $ModuleBase; it printed: $Found"
    fi
    ModuleProgramPath="$(sed -n 's/^runs //p' <<<"$Found")"
    if [ "$ModuleProgramPath" != "$ModuleBase/$ModuleProgram" ] || ! cmp -s -- "$ModuleProgramPath" "$2/$ModuleProgram"; then
        Fail "the installed module runs '$ModuleProgramPath', not its $ModuleProgram of version $1"
    fi
    Printed="$(timeout 120 "$WINELOADER" "$ModuleProgramPath" '/?' </dev/null 2>&1)" || true
    Expected="$(timeout 120 "$WINELOADER" "$InstallFolder/empctl.exe" '/?' </dev/null 2>&1)" || true
    if [ -z "$Printed" ] || [ "$Printed" != "$Expected" ]; then
        Fail "the module's program printed '$Printed' for /?, the installed program '$Expected'"
    fi
}

# Removes from the MSI the launch condition that refuses 64-bit Windows.
LetIn64BitWindows() {
    local Refusal
    Refusal="$(msiinfo export "$1" LaunchCondition | tr -d '\r' | awk -F '\t' 'NR > 3 && /VersionNT64/ { print $1 }')"
    if [ -z "$Refusal" ]; then
        Fail "$1 has no launch condition on VersionNT64"
    fi
    msibuild "$1" -q "DELETE FROM LaunchCondition WHERE Condition = '$Refusal'"
}

# The 32-bit products of this prefix's 64-bit view (Wow6432Node), as
# UninstallEntries lists its own.
Entries32Bit() {
    local UninstallKey='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
    UninstallEntries
}

# VERSION PRODUCT-CODE PROGRAM MODULE: that version alone is installed, with
# PROGRAM, its folder first and once on PATH, and found by name; and the
# module MODULE alone in the version folder.
ExpectInstalled() {
    local Entries Path ByName ByPath Versions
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
    # The module: its version folder alone, holding the package's module.
    Versions="$(ls -A -- "$ModulesFolder/$ModuleName" 2>&1)" || true
    if [ "$Versions" != "$1" ]; then
        FailWithLog "expected only the version folder $1 in $ModulesFolder/$ModuleName, found '$Versions'"
    fi
    if ! diff -r -- "$4" "$ModulesFolder/$ModuleName/$1" >&2; then
        FailWithLog "$ModulesFolder/$ModuleName/$1 does not hold the module of version $1"
    fi
    ExpectModuleFound "$1" "$4"
}

ExpectRemoved() {
    local Entries Path Left
    Entries="$(UninstallEntries)"
    Path="$(PathValue)"
    if [ -e "$InstallFolder" ] || [ -n "$Entries" ] || [ "$Path" != "$PathBefore" ]; then
        FailWithLog "after uninstalling: folder $([ -e "$InstallFolder" ] && echo left || echo gone)," \
            "entries '$Entries', PATH '$Path' (before: '$PathBefore')"
    fi
    # No file, no version folder; the empty folders Wine leaves above it.
    Left="$(find "$PowerShellFolder" -mindepth 1 \( ! -type d -o -path "$ModulesFolder/$ModuleName/*" \) \
        2>/dev/null)" || true
    if [ -n "$Left" ]; then
        FailWithLog "after uninstalling, the module left behind: $Left"
    fi
}

# Only for the 32-bit MSI in this 64-bit prefix: the real package is refused
# by its launch condition and changes nothing; the life goes on with copies
# lacking that condition.
if [ "$ProgramFiles" = "Program Files (x86)" ]; then
    Before="$(State)"
    Msiexec 1603 /i "$(WindowsPath "$Msi")"
    if ! grep -q '^Property(S): VersionNT64 = ' "$Log" ||
        ! grep -q 'LaunchConditions. Return value 0' "$Log"; then
        FailWithLog "the 32-bit MSI failed on 64-bit Windows, but not at its launch conditions"
    fi
    if [ "$(State)" != "$Before" ] || [ -e "$PowerShellFolder" ]; then
        FailWithLog "the refused 32-bit MSI changed the installation"
    fi
    echo "the 32-bit MSI refused on 64-bit Windows by its launch condition; nothing changed"
    for Package in Msi OldMsi; do
        cp -- "${!Package}" "$Work/open-$(basename -- "${!Package}")"
        printf -v "$Package" '%s' "$Work/open-$(basename -- "${!Package}")"
        LetIn64BitWindows "${!Package}"
    done
fi

# The 64-bit MSI first replaces a 32-bit one that an older release let in:
# a package of the 32-bit product, as it was before it refused 64-bit
# Windows (these files stand in for its own).
Replaced="$("$Python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["replaced_upgrade_code"])' "$Settings")"
if [ -n "$Replaced" ]; then
    "$Python" -c '
import json, sys
settings = json.load(open(sys.argv[1]))
settings.update(architecture="x86", upgrade_code=sys.argv[2], replaced_upgrade_code="")
json.dump(settings, open(sys.argv[3], "w"))' "$Settings" "$Replaced" "$Work/settings-32bit.json"
    "$Python" "$MakeMsi" "$Work/settings-32bit.json" "$Work/empctl-32bit.msi"
    LetIn64BitWindows "$Work/empctl-32bit.msi"
    Msiexec 0 /i "$(WindowsPath "$Work/empctl-32bit.msi")"
    Folder32Bit="$WINEPREFIX/drive_c/Program Files (x86)/empctl"
    if [ -z "$(Entries32Bit)" ] || [ ! -f "$Folder32Bit/empctl.exe" ]; then
        FailWithLog "the older 32-bit package did not install: entries '$(Entries32Bit)'"
    fi
    Msiexec 0 /i "$(WindowsPath "$Msi")"
    ExpectInstalled "$Version" "$ProductCode" "$Program" "$Module"
    if [ -n "$(Entries32Bit)" ] || [ -e "$Folder32Bit" ] ||
        [ -n "$(find "$WINEPREFIX/drive_c/Program Files (x86)/WindowsPowerShell" ! -type d 2>/dev/null)" ]; then
        FailWithLog "the 32-bit package is still there beside $Version: entries '$(Entries32Bit)'"
    fi
    echo "installed $Version over an older release's 32-bit package, which it removed:" \
        "its entry, files, module and PATH element gone"
else
    Msiexec 0 /i "$(WindowsPath "$Msi")"
    ExpectInstalled "$Version" "$ProductCode" "$Program" "$Module"
fi
echo "installed $Version: $PathElement, once on PATH, found by name; one entry;" \
    "the module in its version folder, found by name, its program runs"

Msiexec 0 /x "$(WindowsPath "$Msi")"
ExpectRemoved
echo "uninstalled by file: files, folders, entry, PATH element and module gone; PATH as before"

Msiexec 0 /i "$(WindowsPath "$OldMsi")"
ExpectInstalled "$OldVersion" "$OldProductCode" "$OldProgram" "$OldModule"
Msiexec 0 /i "$(WindowsPath "$Msi")"
ExpectInstalled "$Version" "$ProductCode" "$Program" "$Module"
echo "upgraded from $OldVersion: one entry, the new program, PATH element once, the module's" \
    "new version folder alone"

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
echo "uninstalled by product code: files, folders, entry, PATH element and module gone; PATH as before"
