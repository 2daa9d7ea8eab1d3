# Keeps EMP on the COM2 port disabled on this server with Windows PowerShell
# 5.1's Local Configuration Manager and the EmpCtl module's DSC resource.
#
# Needs the EmpCtl module (with its bin folder) in
# C:\Program Files\WindowsPowerShell\Modules. Run it as an administrator:
#
#   powershell.exe -NoProfile -File .\EmpCom2Disabled.ps1
#
# It compiles the configuration into .\EmpCom2Disabled\localhost.mof and
# applies it. When the setting had to change, the resource warns that the
# server's power must be removed and restored, and the configuration manager
# reports that a restart is needed: a restart alone does not apply the
# setting. Shut the server down, remove both power cords for 20 seconds,
# reinsert them and start it.
Configuration EmpCom2Disabled {
    param(
        [string[]] $ComputerName = 'localhost'
    )

    Import-DscResource -ModuleName EmpCtl

    Node $ComputerName {
        EmpCom2Setting Com2 {
            IsSingleInstance = 'Yes'
            State            = 'Disabled'
        }
    }
}

$Output = Join-Path $PSScriptRoot 'EmpCom2Disabled'
EmpCom2Disabled -OutputPath $Output
Start-DscConfiguration -Path $Output -Wait -Verbose -Force
