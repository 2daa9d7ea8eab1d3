#!/bin/bash
# Installs the MSI silently under Wine and follows it through a whole life:
# folders it must refuse, install, uninstall by file, install an older
# version, upgrade to this one, install this one again, refuse the older
# one, uninstall by product code; then in a folder of the administrator's
# choosing: install, upgrade to a newer version, install again (also when
# given another folder) and uninstall, none of them naming the folder
# again. After every step it checks what Windows Installer did, not
# only msiexec's status (under Wine a failed install can still exit 0, and a
# command cmd cannot find prints nothing and exits 0): the installed files,
# the Programs and Features entries, the folder the package remembers in the
# registry, the system PATH, the programs found by name from a new process,
# and the PowerShell module in its version folder, found by name by PWSH and
# naming a program there that runs.
#
#   msi-install-test.sh PREFIX MSI SETTINGS PYTHON MAKE-MSI PWSH TEXTS
#
# TEXTS is print_expected_texts of the same build, for the tool's own words.
#
# A 64-bit MSI is first installed over a 32-bit package of an older release
# (which let itself into 64-bit Windows), and must remove it.
#
# PREFIX is a throwaway prefix of this test's own (wine-prefix-setup.sh,
# without the driver): installing changes the system PATH and Program Files
# of every process in the prefix. A 32-bit MSI is skipped where the host
# runs no 32-bit code.
#
# The older and the newer version are built here by PYTHON running MAKE-MSI
# with SETTINGS (the build's), from the MSI's own files with a few bytes
# added to the program, so that the versions differ.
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
#
# The package appends its folder to PATH. Wine's msiexec, taking an element
# away from the end of PATH, leaves the separator in front of it behind
# (Windows Installer takes both), so under Wine each removal leaves one
# empty element: exactly that is allowed, and PATH is put back after each
# uninstall so that the next step starts where Windows would. Wine's cmd
# stops looking at the first empty element of PATH (Windows' cmd skips it),
# so while one is there only a new process's own search (CreateProcess,
# which goes past it) is checked.
set -euo pipefail

if [ "$#" -ne 7 ]; then
    echo "usage: msi-install-test.sh PREFIX MSI SETTINGS PYTHON MAKE-MSI PWSH TEXTS" >&2
    exit 2
fi
Msi="$(realpath -- "$2")"
Settings="$3"
Python="$4"
MakeMsi="$5"
Pwsh="$6"
Texts="$(realpath -- "$7")"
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
        RememberedKey='HKLM\Software\empctl'
        ModuleProgram=bin/x64/empctl.exe
        Is64BitWindows='$true'
        ;;
    i386)
        ProgramFiles="Program Files (x86)"
        UninstallKey='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
        RememberedKey='HKLM\Software\Wow6432Node\empctl'
        ModuleProgram=bin/x86/empctl.exe
        Is64BitWindows='$false'
        ;;
esac
DefaultFolder="$WINEPREFIX/drive_c/$ProgramFiles/empctl"
DefaultElement="C:\\$ProgramFiles\\empctl\\"
PowerShellFolder="$WINEPREFIX/drive_c/$ProgramFiles/WindowsPowerShell"
ModulesFolder="$PowerShellFolder/Modules"
# Where the steps expect the program: its folder here and as PATH names it.
InstallFolder="$DefaultFolder"
PathElement="$DefaultElement"
# A folder of the administrator's own.
CustomFolder="$WINEPREFIX/drive_c/Tools/empctl"
CustomElement='C:\Tools\empctl\'
EnvironmentKey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
if ! cmp -s -- "$Program" "$Module/$ModuleProgram"; then
    Fail "the MSI's module does not carry the MSI's program as $ModuleProgram"
fi

# VERSION: the package of another version in $Work/VERSION: its program a
# little different (files/empctl.exe), its module manifest saying its own
# version, as the name of its version folder does (module/EmpCtl), and
# empctl-VERSION.msi.
BuildVersion() {
    local Folder="$Work/$1" VersionModule
    VersionModule="$Work/$1/module/$ModuleName"
    mkdir -p -- "$Folder/files" "$Folder/module"
    cp -- "$Extracted/empctl"/* "$Folder/files/"
    printf 'empctl %s for the upgrade test' "$1" >>"$Folder/files/empctl.exe"
    cp -R -- "$Module" "$VersionModule"
    cp -- "$Folder/files/empctl.exe" "$VersionModule/$ModuleProgram"
    sed -i "s/^\( *ModuleVersion *= *'\)$Version'/\1$1'/" "$VersionModule/$ModuleName.psd1"
    if ! grep -q "^ *ModuleVersion *= *'$1'" "$VersionModule/$ModuleName.psd1"; then
        Fail "could not make $VersionModule/$ModuleName.psd1 say version $1"
    fi
    "$Python" "$MakeMsi" "$Settings" "$Folder/empctl-$1.msi" --version "$1" --files "$Folder/files" \
        --module "$VersionModule"
    if [ "$(MsiProperty "$Folder/empctl-$1.msi" ProductCode)" = "$ProductCode" ]; then
        Fail "version $1 has this version's product code $ProductCode"
    fi
}

# Older and newer than this version.
OldVersion=0.0.1
IFS=. read -r Major Minor Patch <<<"$Version"
NewVersion="$Major.$Minor.$((Patch + 1))"
if [ "$(printf '%s\n' "$NewVersion" "$OldVersion" "$Version" | sort -uV | tr '\n' ' ')" != \
    "$OldVersion $Version $NewVersion " ]; then
    Fail "the test's versions $OldVersion, $Version and $NewVersion are not in that order"
fi
BuildVersion "$OldVersion"
OldMsi="$Work/$OldVersion/empctl-$OldVersion.msi"
OldProgram="$Work/$OldVersion/files/empctl.exe"
OldModule="$Work/$OldVersion/module/$ModuleName"
OldProductCode="$(MsiProperty "$OldMsi" ProductCode)"
BuildVersion "$NewVersion"
NewMsi="$Work/$NewVersion/empctl-$NewVersion.msi"
NewProgram="$Work/$NewVersion/files/empctl.exe"
NewModule="$Work/$NewVersion/module/$ModuleName"
NewProductCode="$(MsiProperty "$NewMsi" ProductCode)"

EnsureWineSession

# What empctl-dsc says without a driver: the tool's own text as DSC's error
# message.
DscNoDevice="$(timeout 120 "$WINELOADER" "$Texts" </dev/null | "$Python" -c '
import json, sys
print(json.dumps({"error": json.load(sys.stdin)["NO_DEVICE"].rstrip("\n")}, separators=(",", ":")))')" ||
    Fail "could not read the tool's texts from $Texts"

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

# The folder the package remembers, empty when it remembers none.
RememberedFolder() {
    RunWineCommand reg query "$RememberedKey" /v InstallDir </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^    InstallDir    REG_SZ    //p'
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
    echo "remembered=$(RememberedFolder)"
    UninstallEntries
    local Folder
    for Folder in "$DefaultFolder" "$CustomFolder" "$ModulesFolder"; do
        if [ -d "$Folder" ]; then
            (cd -- "$Folder" && find . -type f -exec sha256sum {} + | sort)
        fi
    done
}

PathBefore="$(PathValue)"
PathType="$(RunWineCommand reg query "$EnvironmentKey" /v PATH </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^    PATH    \(REG_[A-Z_]*\)    .*/\1/p')"
if [ -z "$PathBefore" ] || [ -n "$(UninstallEntries)" ] || [ -e "$DefaultFolder" ] ||
    [ -e "$CustomFolder" ] || [ -e "$PowerShellFolder" ] || [ -n "$(RememberedFolder)" ]; then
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
    if [ -z "$Printed" ] || [ "$Printed" != "$Expected" ] ||
        FindWineCrash <(printf '%s\n' "$Printed") >/dev/null; then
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

# How many elements of ours Wine's msiexec took away from the end of PATH
# since it was last put back, each leaving its separator behind.
Removals=0

# [ELEMENT]: PATH is as it was before, with ELEMENT appended once if given;
# or, under Wine, with an empty element for each of those removals in front
# of ELEMENT (or at the end).
ExpectPath() {
    local Path Left Windows Wine
    Path="$(PathValue)"
    Left="$(printf "%${Removals}s" '' | tr ' ' ';')"
    Windows="$PathBefore${1:+;$1}"
    Wine="$PathBefore$Left${1:+;$1}"
    if [ "$Path" != "$Windows" ] && [ "$Path" != "$Wine" ]; then
        FailWithLog "PATH is '$Path', expected '$Windows'$([ "$Wine" = "$Windows" ] || echo " (or under Wine '$Wine')")"
    fi
}

# Puts PATH back after an uninstall left Wine's empty elements in it.
RestorePath() {
    if [ "$(PathValue)" != "$PathBefore" ]; then
        RunWineCommand reg add "$EnvironmentKey" /v PATH /t "$PathType" /d "$PathBefore" /f </dev/null >/dev/null 2>&1
    fi
    Removals=0
}

# NAME ARGUMENT EXPECTED: a new process started by NAME alone (its own
# search along PATH, as CreateProcess does) prints EXPECTED, and so does
# cmd, unless PATH holds an empty element (Wine's cmd stops there).
ExpectFoundByName() {
    local ByName
    ByName="$(RunWineCommand "$1" "$2" </dev/null 2>&1 | tr -d '\r')" || true
    if [ -z "$3" ] || [ "$ByName" != "$3" ]; then
        Fail "$1 $2 started by name printed '$ByName', expected '$3'"
    fi
    case ";$(PathValue);" in
        *";;"*) return ;;
    esac
    ByName="$(RunWineCommand cmd /c "$1" "$2" </dev/null 2>&1 | tr -d '\r')" || true
    if [ "$ByName" != "$3" ]; then
        Fail "cmd /c $1 $2 printed '$ByName', expected '$3'"
    fi
}

# VERSION PRODUCT-CODE PROGRAM MODULE: that version alone is installed in
# InstallFolder, which the package remembers, with PROGRAM, its folder last
# and once on PATH, and found by name; and the module MODULE alone in the
# version folder.
ExpectInstalled() {
    local Entries ByPath Versions Other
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
    for Other in "$DefaultFolder" "$CustomFolder"; do
        if [ "$Other" != "$InstallFolder" ] && [ -e "$Other" ]; then
            FailWithLog "$Other is there beside $InstallFolder"
        fi
    done
    if [ "$(RememberedFolder)" != "$PathElement" ]; then
        FailWithLog "the package remembers the folder '$(RememberedFolder)', expected '$PathElement'"
    fi
    ExpectPath "$PathElement"
    # A new process finds the program by name; what it runs prints what the
    # installed program prints.
    ByPath="$(timeout 120 "$WINELOADER" "$InstallFolder/empctl.exe" '/?' </dev/null 2>&1 | tr -d '\r')" || true
    if Crash="$(FindWineCrash <(printf '%s\n' "$ByPath"))"; then
        FailWithLog "the installed empctl crashed under Wine: $Crash"
    fi
    ExpectFoundByName empctl '/?' "$ByPath"
    # The DSC resource is found by name on PATH too, as dsc runs it; this
    # prefix has no driver, so it says so, as DSC's error message.
    ExpectFoundByName empctl-dsc get "$DscNoDevice"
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

# Nothing of the package is left, PATH is as before (but for Wine's empty
# elements, which are then taken away).
ExpectRemoved() {
    local Entries Left
    Entries="$(UninstallEntries)"
    if [ -e "$DefaultFolder" ] || [ -e "$CustomFolder" ] || [ -n "$Entries" ] || [ -n "$(RememberedFolder)" ]; then
        FailWithLog "after uninstalling: $DefaultFolder $([ -e "$DefaultFolder" ] && echo left || echo gone)," \
            "$CustomFolder $([ -e "$CustomFolder" ] && echo left || echo gone), entries '$Entries'," \
            "remembered folder '$(RememberedFolder)'"
    fi
    ExpectPath ""
    RestorePath
    # No file, no version folder; the empty folders Wine leaves above it.
    Left="$(find "$PowerShellFolder" -mindepth 1 \( ! -type d -o -path "$ModulesFolder/$ModuleName/*" \) \
        2>/dev/null)" || true
    if [ -n "$Left" ]; then
        FailWithLog "after uninstalling, the module left behind: $Left"
    fi
}

# The folders the package refuses to lock, each with the action that must
# refuse it: nothing may change.
RefusedFolders=(
    'C:\ RefuseUnclearInstallFolder'
    'empctl RefuseUnclearInstallFolder'
    '\\server\share\empctl RefuseUnclearInstallFolder'
    'C:\PROGRA~1\empctl RefuseUnclearInstallFolder'
    'C:/Tools/empctl RefuseUnclearInstallFolder'
    'C:\Tools\..\Windows\empctl RefuseUnclearInstallFolder'
    'C:\Windows\empctl RefuseSharedInstallFolder'
    'C:\Program_Files RefuseSharedInstallFolder'
    'C:\Program_Files\Common_Files RefuseSharedInstallFolder'
    'C:\ProgramData RefuseSharedInstallFolder'
)
ExpectFoldersRefused() {
    local Case Folder Action Before
    Before="$(State)"
    for Case in "${RefusedFolders[@]}"; do
        Folder="${Case% *}"
        Folder="${Folder//_/ }"
        Action="${Case##* }"
        Msiexec 1603 /i "$(WindowsPath "$1")" "INSTALLDIR=$Folder"
        if ! grep -q "^Action start [0-9:]*: $Action\.\$" "$Log"; then
            FailWithLog "INSTALLDIR=$Folder failed, but not by $Action"
        fi
        if [ "$(State)" != "$Before" ] || [ -e "$PowerShellFolder" ]; then
            FailWithLog "the refused INSTALLDIR=$Folder changed the installation"
        fi
    done
    echo "refused to lock ${#RefusedFolders[@]} folders (roots, relative, network, disguised, shared):" \
        "nothing changed"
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
    for Package in Msi OldMsi NewMsi; do
        cp -- "${!Package}" "$Work/open-$(basename -- "${!Package}")"
        printf -v "$Package" '%s' "$Work/open-$(basename -- "${!Package}")"
        LetIn64BitWindows "${!Package}"
    done
fi

ExpectFoldersRefused "$Msi"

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
    Removals=$((Removals + 1))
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
echo "installed $Version: $PathElement, last and once on PATH, remembered, found by name; one" \
    "entry; the module in its version folder, found by name, its program runs"

Msiexec 0 /x "$(WindowsPath "$Msi")"
Removals=$((Removals + 1))
ExpectRemoved
echo "uninstalled by file: files, folders, entry, PATH element and module gone; PATH as before"

Msiexec 0 /i "$(WindowsPath "$OldMsi")"
ExpectInstalled "$OldVersion" "$OldProductCode" "$OldProgram" "$OldModule"
Msiexec 0 /i "$(WindowsPath "$Msi")"
Removals=$((Removals + 1))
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
Removals=$((Removals + 1))
ExpectRemoved
echo "uninstalled by product code: files, folders, entry, PATH element and module gone; PATH as before"

# A folder of the administrator's choosing, named once: the upgrade,
# installing again and the uninstall all find it in the registry. (Wine's
# msiexec repairs nothing: /f fails before it reads the package.)
InstallFolder="$CustomFolder"
PathElement="$CustomElement"
Msiexec 0 /i "$(WindowsPath "$Msi")" "INSTALLDIR=${CustomElement%\\}"
ExpectInstalled "$Version" "$ProductCode" "$Program" "$Module"
echo "installed $Version in $CustomElement: last and once on PATH, remembered, found by name"
Msiexec 0 /i "$(WindowsPath "$NewMsi")"
Removals=$((Removals + 1))
ExpectInstalled "$NewVersion" "$NewProductCode" "$NewProgram" "$NewModule"
echo "upgraded to $NewVersion without naming the folder: still in $CustomElement, once on PATH"
Upgraded="$(State)"
Msiexec 0 /i "$(WindowsPath "$NewMsi")"
Msiexec 0 /i "$(WindowsPath "$NewMsi")" 'INSTALLDIR=C:\Elsewhere\empctl'
if [ "$(State)" != "$Upgraded" ] || [ -e "$WINEPREFIX/drive_c/Elsewhere" ]; then
    FailWithLog "installing $NewVersion again changed the installation"
fi
echo "installing $NewVersion again, even naming another folder, changed nothing"
Msiexec 0 /x "$(WindowsPath "$NewMsi")"
Removals=$((Removals + 1))
ExpectRemoved
echo "uninstalled by file without naming the folder: $CustomElement, entry, remembered folder," \
    "PATH element and module gone; PATH as before"
