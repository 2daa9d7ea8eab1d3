#!/bin/bash
# The permissions the MSI gives its program folder are what Windows reads
# from them: the SDDL of the MsiLockPermissionsEx row that locks INSTALLDIR,
# parsed under Wine by PRINTER (print_security_descriptor.exe, which calls
# ConvertStringSecurityDescriptorToSecurityDescriptorA), must grant exactly
# SYSTEM and Administrators full control and Users read and execute, to the
# folder and everything in it, and inherit nothing from the folders above.
# A malformed SDDL must make PRINTER fail, so that a parse that fails cannot
# pass as an empty descriptor.
#
#   folder-acl-test.sh PREFIX MSI PRINTER
#
# Wine enforces no permissions: that the installed folder carries them is
# for Windows to show.
set -euo pipefail

if [ "$#" -ne 3 ]; then
    echo "usage: folder-acl-test.sh PREFIX MSI PRINTER" >&2
    exit 2
fi
Msi="$2"
Printer="$(realpath -- "$3")"
EMPCTL_WINEPREFIX="$1"
# shellcheck source=../wine/wine-env.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../wine/wine-env.sh"
RequireThrowawayPrefix
ChooseWineLoader "$Printer"
EnsureWineSession

Fail() {
    echo "folder-acl-test.sh: $*" >&2
    exit 1
}

# The SDDL of the one row that locks the CreateFolder row of INSTALLDIR.
mapfile -t Rows < <(msiinfo export "$Msi" MsiLockPermissionsEx | tr -d '\r' | tail -n +4 |
    awk -F '\t' '$2 == "INSTALLDIR" && $3 == "CreateFolder" { print $4 }')
if [ "${#Rows[@]}" -ne 1 ]; then
    Fail "expected one MsiLockPermissionsEx row for INSTALLDIR's CreateFolder row in $Msi, found ${#Rows[@]}"
fi
Sddl="${Rows[0]}"

# What Windows must read: no owner or group (the folder keeps its own), a
# protected DACL, and for each account its rights (FILE_ALL_ACCESS;
# FILE_GENERIC_READ | FILE_GENERIC_EXECUTE) inherited by files and folders
# in it (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), in this order.
Expected="owner none
group none
dacl protected
allow S-1-5-18 0x001f01ff 0x03
allow S-1-5-32-544 0x001f01ff 0x03
allow S-1-5-32-545 0x001200a9 0x03"

Status=0
Printed="$(timeout 120 "$WINELOADER" "$Printer" "$Sddl" </dev/null 2>&1)" || Status=$?
Printed="$(tr -d '\r' <<<"$Printed")"
if [ "$Status" -ne 0 ] || [ "$Printed" != "$Expected" ] ||
    FindWineCrash <(printf '%s\n' "$Printed") >/dev/null; then
    Fail "the SDDL '$Sddl' read back as (status $Status):
$Printed
expected:
$Expected"
fi
echo "the folder's SDDL '$Sddl' grants SYSTEM and Administrators full control, Users read and execute, protected:"
echo "$Printed"

# A right that does not exist: refused, with a message, never printed as
# granting nothing.
Status=0
Printed="$(timeout 120 "$WINELOADER" "$Printer" 'D:P(A;OICI;NOSUCHRIGHT;;;SY)' </dev/null 2>&1)" || Status=$?
if [ "$Status" -ne 1 ] || ! grep -q 'does not take the SDDL' <<<"$Printed"; then
    Fail "a malformed SDDL gave status $Status and: $Printed"
fi
echo "a malformed SDDL is refused"
