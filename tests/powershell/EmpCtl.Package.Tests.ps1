# The packages the build made: the nupkg installed from a folder repository
# with Install-PSResource and with Install-Module, and the zip unpacked, each
# into a throwaway home in a PowerShell of its own, then imported by name and
# run against a simulated device, and its DSC resource listed and run. Also
# what each carries: the Windows programs, the manifest and the help.
BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Version = $env:EMPCTL_PROJECT_VERSION

    # Runs Script in a new pwsh whose home (and so its CurrentUser scope and
    # repository settings) is Home; returns what it printed as JSON.
    function Invoke-FreshPowerShell([string] $HomeFolder, [string] $Script) {
        New-Item -ItemType Directory -Force -Path $HomeFolder | Out-Null
        $Saved = @{ HOME = $env:HOME; XDG_DATA_HOME = $env:XDG_DATA_HOME; XDG_CONFIG_HOME = $env:XDG_CONFIG_HOME; PSModulePath = $env:PSModulePath }
        try {
            $env:HOME = $HomeFolder
            $env:XDG_DATA_HOME = $null
            $env:XDG_CONFIG_HOME = $null
            $env:PSModulePath = $null
            $Printed = & $env:EMPCTL_PWSH -NoProfile -NonInteractive -Command "`$ErrorActionPreference = 'Stop'; $Script"
            if ($LASTEXITCODE -ne 0) { throw "pwsh ended with $LASTEXITCODE`: $Printed" }
        } finally {
            foreach ($Name in $Saved.Keys) { Set-Item "env:$Name" -Value $Saved[$Name] }
        }
        ($Printed -join "`n") | ConvertFrom-Json
    }

    # Imports EmpCtl by name and reads the setting through a wrapper of the
    # native program (a package keeps no executable bit, and carries only
    # the Windows programs).
    $ImportAndRun = @'
Import-Module EmpCtl
$Module = Get-Module EmpCtl
$Setting = Get-EmpSetting -Path $env:EMPCTL_TEST_PROGRAM
$Resource = & ([scriptblock]::Create('using module EmpCtl; [EmpCom2Setting]::new()'))
$Resource.IsSingleInstance = 'Yes'
$Resource.State = 'Enabled'
$Resource.Path = $env:EMPCTL_TEST_PROGRAM
[pscustomobject]@{
    Version  = $Module.Version.ToString()
    Base     = $Module.ModuleBase
    Commands = @($Module.ExportedCommands.Keys | Sort-Object)
    State    = $Setting.State
    Listed   = @((Get-Module -ListAvailable EmpCtl).ExportedDscResources)
    InDesiredState = $Resource.Test()
    Programs = @(Get-ChildItem (Join-Path $Module.ModuleBase 'bin') -Recurse -File | ForEach-Object { $_.FullName.Substring($Module.ModuleBase.Length + 1).Replace('\', '/') } | Sort-Object)
} | ConvertTo-Json
'@

    $Device = Start-SimulatedDevice -Folder (Join-Path $TestDrive 'device') -Arguments @('--setting', 'b4')
    $env:EMPCTL_TEST_PROGRAM = New-ProgramWrapper -Folder (Join-Path $TestDrive 'bin') -Program $env:EMPCTL_PATH -RunsFile (Join-Path $TestDrive 'runs')
    $Feed = Join-Path $TestDrive 'feed'
    New-Item -ItemType Directory -Path $Feed | Out-Null
    Copy-Item $env:EMPCTL_MODULE_NUPKG $Feed

    function Read-PeHeader([string] $Path) {
        $Bytes = [System.IO.File]::ReadAllBytes($Path)
        $Coff = [BitConverter]::ToInt32($Bytes, 0x3C) + 4
        [pscustomobject]@{
            Machine = [BitConverter]::ToUInt16($Bytes, $Coff)
            Symbols = [BitConverter]::ToUInt32($Bytes, $Coff + 12)
        }
    }
}

AfterAll {
    Stop-SimulatedDevice $Device
}

Describe 'The packages' {
    It '<Package> has a .sha256 file that matches it' -ForEach @(
        @{ Package = 'nupkg'; Path = $env:EMPCTL_MODULE_NUPKG }
        @{ Package = 'zip'; Path = $env:EMPCTL_MODULE_ZIP }
    ) {
        $Hash = (Get-FileHash $Path -Algorithm SHA256).Hash.ToLowerInvariant()
        Get-Content "$Path.sha256" | Should -BeExactly "$Hash  $(Split-Path $Path -Leaf)"
    }

    It 'installs from a folder repository with <Installer>, and runs' -ForEach @(
        @{ Installer = 'Install-PSResource'
           Install = "Register-PSResourceRepository -Name Feed -Uri '{0}' -Trusted; Install-PSResource -Name EmpCtl -Repository Feed -Scope CurrentUser -Quiet" }
        @{ Installer = 'Install-Module'
           Install = "Register-PSRepository -Name Feed -SourceLocation '{0}' -InstallationPolicy Trusted; Install-Module -Name EmpCtl -Repository Feed -Scope CurrentUser" }
    ) {
        $HomeFolder = Join-Path $TestDrive "home-$Installer"
        $Found = Invoke-FreshPowerShell $HomeFolder (($Install -f $Feed) + "`n" + $ImportAndRun)
        $Found.Version | Should -Be $Version
        $Found.Base | Should -BeLike "$HomeFolder/*"
        $Found.Commands | Should -Be @('Get-EmpSetting', 'Set-EmpSetting')
        $Found.State | Should -Be 'Enabled'
        $Found.Listed | Should -BeExactly @('EmpCom2Setting')
        $Found.InDesiredState | Should -BeTrue
        $Found.Programs | Should -Be @('bin/x64/empctl.exe', 'bin/x86/empctl.exe')
    }

    It 'the zip unpacked into a Modules folder imports by name, and runs' {
        $HomeFolder = Join-Path $TestDrive 'home-zip'
        $Modules = Join-Path $HomeFolder '.local/share/powershell/Modules'
        New-Item -ItemType Directory -Force -Path $Modules | Out-Null
        Expand-Archive -Path $env:EMPCTL_MODULE_ZIP -DestinationPath $Modules
        $Found = Invoke-FreshPowerShell $HomeFolder $ImportAndRun
        $Found.Version | Should -Be $Version
        $Found.Base | Should -Be (Join-Path $Modules 'EmpCtl')
        $Found.State | Should -Be 'Enabled'
        $Found.Listed | Should -BeExactly @('EmpCom2Setting')
        $Found.InDesiredState | Should -BeTrue
        $Found.Programs | Should -Be @('bin/x64/empctl.exe', 'bin/x86/empctl.exe')
    }
}

Describe 'The Windows programs' {
    It 'Windows <Windows> runs bin/<Folder>/empctl.exe, stripped, for machine <Machine>' -ForEach @(
        # A 32-bit PowerShell on 64-bit Windows still runs the 64-bit program.
        @{ Windows = '64-bit'; Is64 = $true; Folder = 'x64'; Machine = 0x8664 }
        @{ Windows = '32-bit'; Is64 = $false; Folder = 'x86'; Machine = 0x14c }
    ) {
        Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
        $Program = InModuleScope EmpCtl -Parameters @{ Is64 = $Is64 } {
            Get-EmpLocalProgram -OnWindows $true -Is64BitOperatingSystem $Is64
        }
        $Program | Should -Be ([System.IO.Path]::Combine($env:EMPCTL_MODULE, 'bin', $Folder, 'empctl.exe'))
        $Header = Read-PeHeader $Program
        $Header.Machine | Should -Be $Machine
        $Header.Symbols | Should -Be 0
    }

    It 'off Windows, the program is empctl on PATH' {
        Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
        InModuleScope EmpCtl { Get-EmpLocalProgram -OnWindows $false -Is64BitOperatingSystem $true } | Should -Be 'empctl'
    }
}

Describe 'The manifest and the help' {
    BeforeAll {
        $Manifest = Test-ModuleManifest (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1')
        Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
    }

    It 'names the project''s version, Windows PowerShell 5.1 and both editions' {
        $Manifest.Version.ToString() | Should -Be $Version
        $Manifest.PowerShellVersion.ToString() | Should -Be '5.1'
        $Manifest.CompatiblePSEditions | Should -Be @('Desktop', 'Core')
    }

    It '<Command> has a description, examples and every parameter described' -ForEach @(
        @{ Command = 'Get-EmpSetting' }
        @{ Command = 'Set-EmpSetting' }
    ) {
        $Help = Get-Help $Command -Full
        ($Help.Description | Out-String).Trim() | Should -Not -BeNullOrEmpty
        @($Help.Examples.Example).Count | Should -BeGreaterThan 1
        $Common = [System.Management.Automation.Cmdlet]::CommonParameters + [System.Management.Automation.Cmdlet]::OptionalCommonParameters
        foreach ($Parameter in (Get-Command $Command).Parameters.Keys | Where-Object { $_ -notin $Common }) {
            $Described = $Help.Parameters.Parameter | Where-Object Name -EQ $Parameter
            ($Described.Description | Out-String).Trim() | Should -Not -BeNullOrEmpty -Because "-$Parameter needs a description"
        }
    }
}
