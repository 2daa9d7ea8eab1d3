# Get-EmpSetting and Set-EmpSetting running the native program against the
# simulated driver, one case per rule. Each case has its own ipmidev-sim in
# the suite's network namespace (one device per namespace, so one case at a
# time) and runs the program through a wrapper that records every run's
# option. The expected texts and wire lines come from the tool's own suite.
BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Texts = Get-ExpectedText
    function Line([string] $Name, [int[]] $Values = @()) { Get-MessageLine $Texts[$Name] $Values }
    $Read = $Texts.WIRE_READ
    $WriteDisabled = $Texts.WIRE_WRITE_DISABLED
    $WriteEnabled = $Texts.WIRE_WRITE_ENABLED
    $Disabled = $Texts.SETTING_DISABLED
    $Enabled = $Texts.SETTING_ENABLED

    # Sim: ipmidev-sim's arguments, or $null for no driver. Program: the
    # wrapper (Empctl), a missing file, or a program that is not empctl.
    # Then the object (State $null: none), the error, the message lines or
    # a pattern for them, the program's runs, the wire and the setting.
    $GetCases = @(
        @{ Name = 'enabled'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false
           State = 'Enabled'; Failure = $null; Lines = @(Line SHOWS_ENABLED)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disabled, CR LF'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $true
           State = 'Disabled'; Failure = $null; Lines = @(Line SHOWS_DISABLED)
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'an unknown setting byte'; Sim = @('--setting', '35'); Program = 'Empctl'; Crlf = $false
           State = 'Unknown'; Failure = 'UnexpectedSetting'; Lines = @(Line FORMAT_SHOW_MISMATCH 0, 0x35)
           Runs = @('/s'); Wire = @($Read); Setting = 0x35 }
        @{ Name = 'a bad status'; Sim = @('--setting', 'b4', '--status', 'c1'); Program = 'Empctl'; Crlf = $false
           State = 'Unknown'; Failure = 'UnexpectedSetting'; Lines = @(Line FORMAT_SHOW_MISMATCH 0xc1, $Enabled)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'a short reply'; Sim = @('--setting', '34', '--read-bytes', '2'); Program = 'Empctl'; Crlf = $false
           State = 'Unknown'; Failure = 'UnexpectedSetting'; Lines = @(Line FORMAT_SHOW_MISMATCH 0, 0)
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'a failed read'; Sim = @('--setting', 'b4', '--fail-read', '1f'); Program = 'Empctl'; Crlf = $false
           State = $null; Failure = 'ReadFailed'; Lines = @(Line FORMAT_READBACK_FAILURE 0x1f)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'no driver'; Sim = $null; Program = 'Empctl'; Crlf = $false
           State = $null; Failure = 'DriverUnavailable'; Lines = @(Line NO_DEVICE)
           Runs = @('/s'); Wire = @(); Setting = $null }
        @{ Name = 'a missing program'; Sim = @('--setting', 'b4'); Program = 'Missing'; Crlf = $false
           State = $null; Failure = 'ProgramNotFound'; Lines = "Could not run empctl as '*missing*empctl': *"
           Runs = @(); Wire = @(); Setting = $Enabled }
        @{ Name = 'a program that is not empctl'; Sim = @('--setting', 'b4'); Program = 'NotEmpctl'; Crlf = $false
           State = $null; Failure = 'UnrecognizedOutput'; Lines = "Could not run empctl as '/bin/echo': exit status 0: /s"
           Runs = @(); Wire = @(); Setting = $Enabled }
    )

    # The same, for Set-EmpSetting -State Wanted -Force: the object's State,
    # PreviousState, Changed and PowerCycleRequired.
    $SetCases = @(
        @{ Name = 'already disabled'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $false; Wanted = 'Disabled'
           Object = @('Disabled', 'Disabled', $false, $false); Failure = $null; Lines = @(Line SHOWS_DISABLED)
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'already enabled'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false; Wanted = 'Enabled'
           Object = @('Enabled', 'Enabled', $false, $false); Failure = $null; Lines = @(Line SHOWS_ENABLED)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disable'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false; Wanted = 'Disabled'
           Object = @('Disabled', 'Enabled', $true, $true); Failure = $null; Lines = @(Line DISABLED_CONFIRMATION)
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'enable, CR LF'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $true; Wanted = 'Enabled'
           Object = @('Enabled', 'Disabled', $true, $true); Failure = $null; Lines = @(Line ENABLED_CONFIRMATION)
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }
        # -State in any case (ValidateSet ignores it) changes the way asked,
        # and the object spells the state as the commands do.
        @{ Name = 'enable, given as enabled'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $false; Wanted = 'enabled'
           Object = @('Enabled', 'Disabled', $true, $true); Failure = $null; Lines = @(Line ENABLED_CONFIRMATION)
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }
        @{ Name = 'already enabled, given as enabled'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false; Wanted = 'enabled'
           Object = @('Enabled', 'Enabled', $false, $false); Failure = $null; Lines = @(Line SHOWS_ENABLED)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disable, given as DISABLED'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false; Wanted = 'DISABLED'
           Object = @('Disabled', 'Enabled', $true, $true); Failure = $null; Lines = @(Line DISABLED_CONFIRMATION)
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'an unknown setting byte'; Sim = @('--setting', '35'); Program = 'Empctl'; Crlf = $false; Wanted = 'Enabled'
           Object = @('Enabled', 'Unknown', $true, $true); Failure = $null; Lines = @(Line ENABLED_CONFIRMATION)
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }
        @{ Name = 'a failed write'; Sim = @('--setting', '34', '--fail-write', '1f'); Program = 'Empctl'; Crlf = $false; Wanted = 'Enabled'
           Object = @('Unknown', 'Disabled', $false, $false); Failure = 'WriteFailed'
           Lines = @((Line FORMAT_WRITE_FAILURE 0x1f), (Line FORMAT_RESTORE_MISMATCH 0, $Disabled))
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Disabled }
        @{ Name = 'a write that does not verify'; Sim = @('--setting', 'b4', '--keep-setting'); Program = 'Empctl'; Crlf = $false; Wanted = 'Disabled'
           Object = @('Unknown', 'Enabled', $false, $true); Failure = 'NotVerified'; Lines = @(Line FORMAT_DISABLE_MISMATCH 0, $Enabled)
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Enabled }
        @{ Name = 'a bad status'; Sim = @('--setting', 'b4', '--status', 'c1'); Program = 'Empctl'; Crlf = $false; Wanted = 'Disabled'
           Object = @('Unknown', 'Unknown', $false, $true); Failure = 'NotVerified'; Lines = @(Line FORMAT_DISABLE_MISMATCH 0xc1, $Disabled)
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'a short reply'; Sim = @('--setting', '34', '--read-bytes', '2'); Program = 'Empctl'; Crlf = $false; Wanted = 'Enabled'
           Object = @('Unknown', 'Unknown', $false, $true); Failure = 'NotVerified'; Lines = @(Line FORMAT_RESTORE_MISMATCH 0, 0)
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }
        @{ Name = 'a failed read'; Sim = @('--setting', 'b4', '--fail-read', '1f'); Program = 'Empctl'; Crlf = $false; Wanted = 'Disabled'
           Object = @('Unknown', 'Unknown', $false, $true); Failure = 'ReadFailed'; Lines = @(Line FORMAT_READBACK_FAILURE 0x1f)
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'no driver'; Sim = $null; Program = 'Empctl'; Crlf = $false; Wanted = 'Disabled'
           Object = $null; Failure = 'DriverUnavailable'; Lines = @(Line NO_DEVICE)
           Runs = @('/s'); Wire = @(); Setting = $null }
        @{ Name = 'a missing program'; Sim = @('--setting', 'b4'); Program = 'Missing'; Crlf = $false; Wanted = 'Disabled'
           Object = $null; Failure = 'ProgramNotFound'; Lines = "Could not run empctl as '*missing*empctl': *"
           Runs = @(); Wire = @(); Setting = $Enabled }
        @{ Name = 'a program that is not empctl'; Sim = @('--setting', 'b4'); Program = 'NotEmpctl'; Crlf = $false; Wanted = 'Disabled'
           Object = $null; Failure = 'UnrecognizedOutput'; Lines = "Could not run empctl as '/bin/echo': exit status 0: /s"
           Runs = @(); Wire = @(); Setting = $Enabled }
    )

    # The same, for Test-EmpSetting -State Wanted: what it returns. Never
    # $true for a setting it could not read, whatever byte the driver holds.
    $TestCases = @(
        @{ Name = 'enabled, tested for Enabled'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Wanted = 'Enabled'
           Result = $true; Failure = $null; Lines = $null; Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'enabled, tested for Disabled'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Wanted = 'Disabled'
           Result = $false; Failure = $null; Lines = $null; Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disabled, tested for disabled'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $true; Wanted = 'disabled'
           Result = $true; Failure = $null; Lines = $null; Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'disabled, tested for Enabled'; Sim = @('--setting', '34'); Program = 'Empctl'; Wanted = 'Enabled'
           Result = $false; Failure = $null; Lines = $null; Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'an unknown setting byte'; Sim = @('--setting', '35'); Program = 'Empctl'; Wanted = 'Disabled'
           Result = $false; Failure = 'UnexpectedSetting'; Lines = @(Line FORMAT_SHOW_MISMATCH 0, 0x35)
           Runs = @('/s'); Wire = @($Read); Setting = 0x35 }
        @{ Name = 'a bad status with the wanted byte'; Sim = @('--setting', 'b4', '--status', 'c1'); Program = 'Empctl'; Wanted = 'Enabled'
           Result = $false; Failure = 'UnexpectedSetting'; Lines = @(Line FORMAT_SHOW_MISMATCH 0xc1, $Enabled)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'a failed read'; Sim = @('--setting', '34', '--fail-read', '1f'); Program = 'Empctl'; Wanted = 'Disabled'
           Result = $false; Failure = 'ReadFailed'; Lines = @(Line FORMAT_READBACK_FAILURE 0x1f)
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'no driver'; Sim = $null; Program = 'Empctl'; Wanted = 'Disabled'
           Result = $false; Failure = 'DriverUnavailable'; Lines = @(Line NO_DEVICE)
           Runs = @('/s'); Wire = @(); Setting = $null }
        @{ Name = 'a missing program'; Sim = @('--setting', '34'); Program = 'Missing'; Wanted = 'Disabled'
           Result = $false; Failure = 'ProgramNotFound'; Lines = "Could not run empctl as '*missing*empctl': *"
           Runs = @(); Wire = @(); Setting = $Disabled }
        @{ Name = 'a program that is not empctl'; Sim = @('--setting', '34'); Program = 'NotEmpctl'; Wanted = 'Disabled'
           Result = $false; Failure = 'UnrecognizedOutput'; Lines = "Could not run empctl as '/bin/echo': exit status 0: /s"
           Runs = @(); Wire = @(); Setting = $Disabled }
    )
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
    $Texts = Get-ExpectedText

    $Categories = @{
        DriverUnavailable  = 'OpenError'
        ReadFailed         = 'ReadError'
        WriteFailed        = 'WriteError'
        NotVerified        = 'InvalidResult'
        UnexpectedSetting  = 'InvalidResult'
        ProgramNotFound    = 'ObjectNotFound'
        UnrecognizedOutput = 'InvalidResult'
    }

    function Assert-Failure($Errors, [string] $Failure, [string] $Command, $Lines) {
        if (-not $Failure) {
            $Errors | Should -BeNullOrEmpty
            return
        }
        $Errors.Count | Should -Be 1
        $Errors[0].FullyQualifiedErrorId | Should -BeExactly "EmpCtl.$Failure,$Command"
        $Errors[0].CategoryInfo.Category | Should -Be $Categories[$Failure]
        $Errors[0].TargetObject | Should -Be ([Environment]::MachineName)
        Assert-Message $Errors[0].Exception.Message $Lines
    }

    function Assert-Message([string] $Message, $Lines) {
        if ($Lines -is [string]) {
            $Message | Should -BeLike $Lines
        } else {
            @($Message -split "`r?`n") | Should -BeExactly $Lines
        }
    }

    function Assert-Left($Left, $Case) {
        $Left.Runs | Should -BeExactly $Case.Runs
        $Left.Wire | Should -BeExactly $Case.Wire
        $Left.Setting | Should -Be $Case.Setting
    }
}

Describe 'Get-EmpSetting' {
    It '<Name>' -ForEach $GetCases {
        $Started = Start-ProgramCase $TestDrive $_
        try {
            $Output = @(Get-EmpSetting -Path $Started.Program -ErrorVariable Failed -ErrorAction SilentlyContinue)
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        if ($null -eq $State) {
            $Output | Should -BeNullOrEmpty
        } else {
            $Output.Count | Should -Be 1
            $Output[0].PSObject.TypeNames[0] | Should -Be 'EmpCtl.EmpSetting'
            $Output[0].ComputerName | Should -Be ([Environment]::MachineName)
            $Output[0].State | Should -BeExactly $State
            Assert-Message $Output[0].Message $Lines
        }
        Assert-Failure $Failed $Failure 'Get-EmpSetting' $Lines
        Assert-Left $Left $_
    }
}

Describe 'Set-EmpSetting -Force' {
    It '<Name>' -ForEach $SetCases {
        $Started = Start-ProgramCase $TestDrive $_
        try {
            $Output = @(Set-EmpSetting -State $Wanted -Force -Path $Started.Program -ErrorVariable Failed -ErrorAction SilentlyContinue -WarningVariable Warned)
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        if ($null -eq $Object) {
            $Output | Should -BeNullOrEmpty
        } else {
            $Output.Count | Should -Be 1
            $Output[0].PSObject.TypeNames | Should -Contain 'EmpCtl.EmpSetting'
            $Output[0].ComputerName | Should -Be ([Environment]::MachineName)
            @($Output[0].State, $Output[0].PreviousState, $Output[0].Changed, $Output[0].PowerCycleRequired) | Should -BeExactly $Object
            Assert-Message $Output[0].Message $Lines
        }
        Assert-Failure $Failed $Failure 'Set-EmpSetting' $Lines
        $Warned | Should -BeNullOrEmpty
        Assert-Left $Left $_
    }
}

Describe 'Test-EmpSetting' {
    It '<Name>' -ForEach $TestCases {
        $Started = Start-ProgramCase $TestDrive $_
        try {
            $Output = @(Test-EmpSetting -State $Wanted -Path $Started.Program -ErrorVariable Failed -ErrorAction SilentlyContinue)
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        $Output.Count | Should -Be 1
        $Output[0] | Should -BeOfType [bool]
        $Output[0] | Should -Be $Result
        Assert-Failure $Failed $Failure 'Test-EmpSetting' $Lines
        Assert-Left $Left $_
    }
}

Describe 'Set-EmpSetting asks first' {
    BeforeEach {
        $Started = Start-ProgramCase $TestDrive @{ Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false }
    }
    AfterEach {
        Stop-SimulatedDevice $Started.Device
    }

    It '-WhatIf<Force> runs only /s and writes nothing' -ForEach @(@{ Force = '' }, @{ Force = ' -Force' }) {
        $Output = @(Set-EmpSetting -State Disabled -WhatIf -Force:($Force -ne '') -Path $Started.Program)
        $Left = Complete-ProgramCase $Started
        $Output | Should -BeNullOrEmpty
        $Left.Runs | Should -BeExactly @('/s')
        $Left.Wire | Should -BeExactly @($Texts.WIRE_READ)
        $Left.Setting | Should -Be $Texts.SETTING_ENABLED
    }

    It '<Given>, a host that cannot ask changes nothing' -ForEach @(
        @{ Given = 'without -Force'; Switches = @{} }
        # -Confirm asks even with -Force.
        @{ Given = 'with -Force -Confirm'; Switches = @{ Force = $true; Confirm = $true } }
    ) {
        { Set-EmpSetting -State Disabled -Path $Started.Program @Switches } | Should -Throw '*NonInteractive*'
        $Left = Complete-ProgramCase $Started
        $Left.Runs | Should -BeExactly @('/s')
        $Left.Wire | Should -BeExactly @($Texts.WIRE_READ)
        $Left.Setting | Should -Be $Texts.SETTING_ENABLED
    }

    It '-Confirm:$false changes without -Force' {
        $Output = Set-EmpSetting -State Disabled -Confirm:$false -Path $Started.Program
        $Left = Complete-ProgramCase $Started
        $Output.Changed | Should -BeTrue
        $Left.Runs | Should -BeExactly @('/s', '/d')
        $Left.Setting | Should -Be $Texts.SETTING_DISABLED
    }
}

Describe 'Errors' {
    BeforeAll {
        # The caller's global preference must not turn the program's exit
        # status (255 without a driver) into an exception.
        $SavedPreference = Get-Variable -Scope Global -Name PSNativeCommandUseErrorActionPreference -ValueOnly
        $Global:PSNativeCommandUseErrorActionPreference = $true
    }
    AfterAll {
        $Global:PSNativeCommandUseErrorActionPreference = $SavedPreference
    }

    It '-ErrorAction Stop throws the server''s error, not the exit status' -ForEach @(
        @{ Command = 'Get-EmpSetting'; Run = { param($Program) Get-EmpSetting -Path $Program -ErrorAction Stop } }
        @{ Command = 'Set-EmpSetting'; Run = { param($Program) Set-EmpSetting -State Enabled -Force -Path $Program -ErrorAction Stop } }
        @{ Command = 'Test-EmpSetting'; Run = { param($Program) Test-EmpSetting -State Enabled -Path $Program -ErrorAction Stop } }
    ) {
        $Started = Start-ProgramCase $TestDrive @{ Sim = $null; Program = 'Empctl'; Crlf = $false }
        try {
            $Thrown = $null
            try { & $Run $Started.Program } catch { $Thrown = $_ }
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        $Thrown | Should -Not -BeNullOrEmpty
        $Thrown.FullyQualifiedErrorId | Should -BeExactly "EmpCtl.DriverUnavailable,$Command"
        $Thrown.Exception.Message | Should -BeExactly (Get-MessageLine $Texts.NO_DEVICE)
        $Left.Runs | Should -BeExactly @('/s')
    }

    It 'a write that fails but reads back as wanted is a warning, not an error' {
        # The setting reads as neither value first, so the change runs; the
        # simulated driver fails the write, yet the read-back shows the target.
        $Folder = Join-Path $TestDrive 'write-warning'
        $Device = Start-SimulatedDevice -Folder $Folder -Arguments @('--setting', '34', '--fail-write', '1f')
        try {
            $Fake = New-ProgramWrapper -Folder (Join-Path $Folder 'bin') -Program (Join-Path $Folder 'scripted') -RunsFile (Join-Path $Folder 'runs')
            # /s shows an unknown byte; /d is the real program's.
            [System.IO.File]::WriteAllText((Join-Path $Folder 'scripted'), "#!/bin/sh`nif [ `"`$1`" = /s ]; then printf '$((Format-ExpectedText $Texts.FORMAT_SHOW_MISMATCH @(0, 0x35)) -replace "`n", '\n')'; else exec '$env:EMPCTL_PATH' `"`$@`"; fi`n")
            chmod 755 (Join-Path $Folder 'scripted')
            $Output = Set-EmpSetting -State Disabled -Force -Path $Fake -ErrorVariable Failed -WarningVariable Warned -WarningAction SilentlyContinue
        } finally {
            Stop-SimulatedDevice $Device
        }
        $Output.Changed | Should -BeTrue
        $Output.State | Should -Be 'Disabled'
        $Failed | Should -BeNullOrEmpty
        @($Warned).Count | Should -Be 1
        [string] $Warned[0] | Should -BeExactly "$([Environment]::MachineName): $(Get-MessageLine $Texts.FORMAT_WRITE_FAILURE 0x1f)"
    }
}

Describe 'The program' {
    BeforeEach {
        $Started = Start-ProgramCase $TestDrive @{ Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false }
    }
    AfterEach {
        Stop-SimulatedDevice $Started.Device
    }

    It 'is empctl on PATH by default off Windows' {
        $SavedPath = $env:PATH
        $env:PATH = "$(Split-Path $Started.Program):$SavedPath"
        try {
            $Output = Get-EmpSetting
        } finally {
            $env:PATH = $SavedPath
        }
        $Output.State | Should -Be 'Enabled'
        (Complete-ProgramCase $Started).Runs | Should -BeExactly @('/s')
    }

    It 'at a relative path, is found from the current location' {
        Push-Location (Split-Path $Started.Program)
        try {
            $Output = Get-EmpSetting -Path './empctl'
        } finally {
            Pop-Location
        }
        $Output.State | Should -Be 'Enabled'
        (Complete-ProgramCase $Started).Runs | Should -BeExactly @('/s')
    }
}

Describe 'The objects' {
    It 'a change from a remote session shows in its own table view' {
        $Started = Start-ProgramCase $TestDrive @{ Sim = @('--setting', 'b4'); Program = 'Empctl'; Crlf = $false }
        try {
            $Output = Set-EmpSetting -State Disabled -Force -Path $Started.Program
        } finally {
            Stop-SimulatedDevice $Started.Device
        }
        $Arrived = [System.Management.Automation.PSSerializer]::Deserialize([System.Management.Automation.PSSerializer]::Serialize($Output))
        $Arrived.PSObject.TypeNames[0] | Should -Be 'Deserialized.EmpCtl.EmpSetting#Change'
        $Table = @(($Arrived | Out-String -Width 250) -split "`r?`n" | Where-Object { $_.Trim() })
        -split $Table[0] | Should -BeExactly @('ComputerName', 'PreviousState', 'State', 'Changed', 'PowerCycleRequired', 'Message')
        -split $Table[2] | Select-Object -First 5 | Should -BeExactly @([Environment]::MachineName, 'Enabled', 'Disabled', 'True', 'True')
    }
}
