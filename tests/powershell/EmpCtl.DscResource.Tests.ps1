# The DSC resource EmpCom2Setting, its Get(), Test() and Set() called as a
# configuration manager calls them, on the class that `using module` makes
# visible from the built module, against the native program and a simulated
# driver per case (in the suite's network namespace). Also its properties,
# which Windows PowerShell 5.1's CIM layer must carry, and the manifest that
# exports it.
BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Texts = Get-ExpectedText
    function Line([string] $Name, [int[]] $Values = @()) { Get-MessageLine $Texts[$Name] $Values }
    $Read = $Texts.WIRE_READ
    $WriteDisabled = $Texts.WIRE_WRITE_DISABLED
    $WriteEnabled = $Texts.WIRE_WRITE_ENABLED
    $Disabled = $Texts.SETTING_DISABLED
    $Enabled = $Texts.SETTING_ENABLED

    # Get() and Test() with State = Wanted: the state read ($null: they
    # throw Failure with Message), whether Test() is true, and the phrase of
    # the one reason ($null: none). Neither ever writes.
    $ReadCases = @(
        @{ Name = 'enabled, wanted disabled'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Wanted = 'Disabled'
           State = 'Enabled'; InDesiredState = $false; Phrase = 'EMP on COM2 is Enabled, not Disabled.'; Failure = $null; Message = $null
           Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disabled, wanted disabled'; Sim = @('--setting', '34'); Program = 'Empctl'; Wanted = 'Disabled'
           State = 'Disabled'; InDesiredState = $true; Phrase = $null; Failure = $null; Message = $null
           Wire = @($Read); Setting = $Disabled }
        @{ Name = 'disabled, wanted enabled in lower case'; Sim = @('--setting', '34'); Program = 'Empctl'; Wanted = 'enabled'
           State = 'Disabled'; InDesiredState = $false; Phrase = 'EMP on COM2 is Disabled, not Enabled.'; Failure = $null; Message = $null
           Wire = @($Read); Setting = $Disabled }
        @{ Name = 'enabled, wanted ENABLED'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Wanted = 'ENABLED'
           State = 'Enabled'; InDesiredState = $true; Phrase = $null; Failure = $null; Message = $null
           Wire = @($Read); Setting = $Enabled }
        @{ Name = 'an unknown setting byte'; Sim = @('--setting', '35'); Program = 'Empctl'; Wanted = 'Disabled'
           State = $null; Failure = 'UnexpectedSetting'; Message = (Line FORMAT_SHOW_MISMATCH 0, 0x35)
           Wire = @($Read); Setting = 0x35 }
        @{ Name = 'a bad status'; Sim = @('--setting', '34', '--status', 'c1'); Program = 'Empctl'; Wanted = 'Disabled'
           State = $null; Failure = 'UnexpectedSetting'; Message = (Line FORMAT_SHOW_MISMATCH 0xc1, $Disabled)
           Wire = @($Read); Setting = $Disabled }
        @{ Name = 'a failed read'; Sim = @('--setting', 'b4', '--fail-read', '1f'); Program = 'Empctl'; Wanted = 'Disabled'
           State = $null; Failure = 'ReadFailed'; Message = (Line FORMAT_READBACK_FAILURE 0x1f)
           Wire = @($Read); Setting = $Enabled }
        @{ Name = 'no driver'; Sim = $null; Program = 'Empctl'; Wanted = 'Disabled'
           State = $null; Failure = 'DriverUnavailable'; Message = (Line NO_DEVICE)
           Wire = @(); Setting = $null }
        @{ Name = 'a missing program'; Sim = @('--setting', 'b4'); Program = 'Missing'; Wanted = 'Disabled'
           State = $null; Failure = 'ProgramNotFound'; Message = "Could not run empctl as '*missing*empctl': *"
           Wire = @(); Setting = $Enabled }
    )

    # Set() with State = Wanted: the program's runs, whether it throws
    # (Failure, with the program's lines), whether it tells the configuration
    # manager of a change (DSCMachineStatus 1 and the power-cycle notice),
    # the wire and the setting left.
    $SetCases = @(
        @{ Name = 'already disabled'; Sim = @('--setting', '34'); Wanted = 'Disabled'
           Runs = @('/s'); Failure = $null; Lines = $null; Changed = $false
           Wire = @($Read); Setting = $Disabled }
        @{ Name = 'already enabled'; Sim = @('--setting', 'b4'); Wanted = 'Enabled'
           Runs = @('/s'); Failure = $null; Lines = $null; Changed = $false
           Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disable'; Sim = @('--setting', 'b4'); Wanted = 'Disabled'
           Runs = @('/s', '/d'); Failure = $null; Lines = $null; Changed = $true
           Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'enable, wanted in lower case'; Sim = @('--setting', '34'); Wanted = 'enabled'
           Runs = @('/s', '/r'); Failure = $null; Lines = $null; Changed = $true
           Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }
        @{ Name = 'an unknown setting byte'; Sim = @('--setting', '35'); Wanted = 'Enabled'
           Runs = @('/s', '/r'); Failure = $null; Lines = $null; Changed = $true
           Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }
        @{ Name = 'a bad status'; Sim = @('--setting', 'b4', '--status', 'c1'); Wanted = 'Disabled'
           Runs = @('/s', '/d'); Failure = 'NotVerified'; Lines = @(Line FORMAT_DISABLE_MISMATCH 0xc1, $Disabled); Changed = $false
           Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'a failed read'; Sim = @('--setting', 'b4', '--fail-read', '1f'); Wanted = 'Disabled'
           Runs = @('/s', '/d'); Failure = 'ReadFailed'; Lines = @(Line FORMAT_READBACK_FAILURE 0x1f); Changed = $false
           Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'a failed write'; Sim = @('--setting', '34', '--fail-write', '1f'); Wanted = 'Enabled'
           Runs = @('/s', '/r'); Failure = 'WriteFailed'; Changed = $false
           Lines = @((Line FORMAT_WRITE_FAILURE 0x1f), (Line FORMAT_RESTORE_MISMATCH 0, $Disabled))
           Wire = @($Read, $WriteEnabled, $Read); Setting = $Disabled }
        @{ Name = 'a write that does not verify'; Sim = @('--setting', 'b4', '--keep-setting'); Wanted = 'Disabled'
           Runs = @('/s', '/d'); Failure = 'NotVerified'; Lines = @(Line FORMAT_DISABLE_MISMATCH 0, $Enabled); Changed = $false
           Wire = @($Read, $WriteDisabled, $Read); Setting = $Enabled }
        @{ Name = 'no driver'; Sim = $null; Wanted = 'Disabled'
           Runs = @('/s'); Failure = 'DriverUnavailable'; Lines = @(Line NO_DEVICE); Changed = $false
           Wire = @(); Setting = $null }
    )
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Texts = Get-ExpectedText
    $Manifest = Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1'
    $Resource = Get-ModuleClass -Manifest $Manifest -Name EmpCom2Setting
    $PowerCycleNotice = Get-MessageLine $Texts.POWER_CYCLE_NOTICE

    function New-Resource([string] $State, [string] $Path) {
        $Instance = $Resource::new()
        $Instance.IsSingleInstance = 'Yes'
        $Instance.State = $State
        $Instance.Path = $Path
        $Instance
    }

    # Runs Method on Instance; returns what it returned, the warnings it
    # wrote and the error it threw.
    function Invoke-Resource($Instance, [string] $Method) {
        $Called = [pscustomobject]@{ Output = $null; Warnings = @(); Thrown = $null }
        try {
            $Streams = @(& { $Instance.$Method() } 3>&1)
            $Called.Warnings = @($Streams | Where-Object { $_ -is [System.Management.Automation.WarningRecord] } | ForEach-Object { $_.Message })
            $Called.Output = @($Streams | Where-Object { $_ -isnot [System.Management.Automation.WarningRecord] })
        } catch {
            $Called.Thrown = $_
        }
        $Called
    }

    function Assert-Thrown($Thrown, [string] $Failure, [string] $Command, $Message) {
        $Thrown | Should -Not -BeNullOrEmpty
        $Thrown.FullyQualifiedErrorId | Should -BeExactly "EmpCtl.$Failure,$Command"
        if ($Message -is [string]) {
            $Thrown.Exception.Message | Should -BeLike $Message
        } else {
            @($Thrown.Exception.Message -split "`r?`n") | Should -BeExactly $Message
        }
    }
}

Describe 'Get() and Test()' {
    It 'Get(): <Name>' -ForEach $ReadCases {
        $Started = Start-ProgramCase $TestDrive $_
        try {
            $Called = Invoke-Resource (New-Resource $Wanted $Started.Program) Get
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        if ($Failure) {
            Assert-Thrown $Called.Thrown $Failure 'Get-EmpSetting' $Message
        } else {
            $Called.Thrown | Should -BeNullOrEmpty
            $Called.Output.Count | Should -Be 1
            $Current = $Called.Output[0]
            $Current.GetType() | Should -Be $Resource
            $Current.IsSingleInstance | Should -BeExactly 'Yes'
            $Current.State | Should -BeExactly $State
            $Current.Path | Should -BeExactly $Started.Program
            if ($null -eq $Phrase) {
                @($Current.Reasons).Count | Should -Be 0
            } else {
                @($Current.Reasons).Count | Should -Be 1
                $Current.Reasons[0].GetType().Name | Should -BeExactly 'EmpCtlReason'
                $Current.Reasons[0].Code | Should -BeExactly 'EmpCom2Setting:EmpCom2Setting:State'
                $Current.Reasons[0].Phrase | Should -BeExactly $Phrase
            }
        }
        $Called.Warnings | Should -BeNullOrEmpty
        $Left.Wire | Should -BeExactly $Wire
        $Left.Setting | Should -Be $Setting
    }

    It 'Test(): <Name>' -ForEach $ReadCases {
        $Started = Start-ProgramCase $TestDrive $_
        try {
            $Called = Invoke-Resource (New-Resource $Wanted $Started.Program) Test
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        if ($Failure) {
            Assert-Thrown $Called.Thrown $Failure 'Get-EmpSetting' $Message
        } else {
            $Called.Thrown | Should -BeNullOrEmpty
            $Called.Output | Should -BeExactly @($InDesiredState)
        }
        $Called.Warnings | Should -BeNullOrEmpty
        $Left.Wire | Should -BeExactly $Wire
        $Left.Setting | Should -Be $Setting
    }
}

Describe 'Set()' {
    BeforeEach {
        $global:DSCMachineStatus = 'untouched'
    }
    AfterAll {
        Remove-Variable -Scope Global -Name DSCMachineStatus -ErrorAction Ignore
    }

    It '<Name>' -ForEach $SetCases {
        $Started = Start-ProgramCase $TestDrive ($_ + @{ Program = 'Empctl' })
        try {
            $Called = Invoke-Resource (New-Resource $Wanted $Started.Program) Set
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        if ($Failure) {
            Assert-Thrown $Called.Thrown $Failure 'Set-EmpSetting' $Lines
        } else {
            $Called.Thrown | Should -BeNullOrEmpty
        }
        $Called.Output | Should -BeNullOrEmpty
        if ($Changed) {
            $global:DSCMachineStatus | Should -Be 1
            $Called.Warnings | Should -BeExactly @($PowerCycleNotice)
        } else {
            $global:DSCMachineStatus | Should -BeExactly 'untouched'
            $Called.Warnings | Should -BeNullOrEmpty
        }
        $Left.Runs | Should -BeExactly $Runs
        $Left.Wire | Should -BeExactly $Wire
        $Left.Setting | Should -Be $Setting
    }

    It 'changes the setting under a caller''s -WhatIf preference too' {
        # Set() returning as if done while nothing was written would report
        # a change that never happened.
        $Started = Start-ProgramCase $TestDrive @{ Sim = @('--setting', 'b4'); Program = 'Empctl' }
        $global:WhatIfPreference = $true
        try {
            $Called = Invoke-Resource (New-Resource Disabled $Started.Program) Set
        } finally {
            $global:WhatIfPreference = $false
            $Left = Complete-ProgramCase $Started
        }
        $Called.Thrown | Should -BeNullOrEmpty
        $global:DSCMachineStatus | Should -Be 1
        $Left.Runs | Should -BeExactly @('/s', '/d')
        $Left.Setting | Should -Be $Texts.SETTING_DISABLED
    }
}

Describe 'Without a Path' {
    It '<Method>() runs empctl on PATH, as the commands do off Windows' -ForEach @(
        @{ Method = 'Get'; Runs = @('/s') }
        @{ Method = 'Test'; Runs = @('/s') }
        @{ Method = 'Set'; Runs = @('/s', '/d') }
    ) {
        $Started = Start-ProgramCase $TestDrive @{ Sim = @('--setting', 'b4'); Program = 'Empctl' }
        $SavedPath = $env:PATH
        $env:PATH = "$(Split-Path $Started.Program):$SavedPath"
        try {
            $Called = Invoke-Resource (New-Resource Disabled $null) $Method
        } finally {
            $env:PATH = $SavedPath
            $Left = Complete-ProgramCase $Started
        }
        $Called.Thrown | Should -BeNullOrEmpty
        $Left.Runs | Should -BeExactly $Runs
    }
}

Describe 'The resource' {
    It 'has only string properties and string sets, which CIM carries, and a reason of strings' {
        # Name, kind, type and the values its set accepts.
        $Expected = @(
            'IsSingleInstance Key System.String Yes'
            'State Mandatory System.String Enabled,Disabled'
            'Path Optional System.String '
            'Reasons NotConfigurable EmpCtlReason[] '
        )
        Get-DscResourceSchema $Resource | ForEach-Object { "$($_.Name) $($_.Kind) $($_.Type.FullName) $($_.Values -join ',')" } |
            Should -BeExactly $Expected
        $Reason = $Resource.GetProperty('Reasons').PropertyType.GetElementType()
        Get-DscResourceSchema $Reason | ForEach-Object { "$($_.Name) $($_.Kind) $($_.Type.FullName)" } |
            Should -BeExactly @('Code Optional System.String', 'Phrase Optional System.String')
    }

    It '<Property> takes no value outside its set' -ForEach @(
        @{ Property = 'IsSingleInstance'; Value = 'No' }
        @{ Property = 'State'; Value = 'Unknown' }
    ) {
        $Instance = $Resource::new()
        { $Instance.$Property = $Value } | Should -Throw '*ValidateSet*'
    }
}

Describe 'The manifest' {
    BeforeAll {
        $Declared = @($Resource.Assembly.GetTypes() | Where-Object { $_.GetCustomAttributes([System.Management.Automation.DscResourceAttribute], $true) } |
            ForEach-Object Name | Sort-Object)
    }

    It 'exports every DSC resource the module declares, and nothing else' {
        $Declared | Should -BeExactly @('EmpCom2Setting')
        (Import-PowerShellDataFile $Manifest).DscResourcesToExport | Should -BeExactly $Declared
    }

    It '<Reader> reports the resource' -ForEach @(
        @{ Reader = 'Test-ModuleManifest'; Read = { param($Path) Test-ModuleManifest $Path } }
        @{ Reader = 'Get-Module -ListAvailable'; Read = { param($Path) Get-Module -ListAvailable $Path } }
    ) {
        $Module = & $Read $Manifest
        @($Module.ExportedDscResources) | Should -BeExactly $Declared
    }
}
