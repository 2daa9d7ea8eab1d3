# The compliance scripts as Configuration Manager and Intune run them:
# PowerShell -NoProfile -ExecutionPolicy Bypass -File SCRIPT, with no
# argument, the module installed for all users, against the native program
# (found on PATH, as the module finds it off Windows, through a wrapper that
# records each run) and ipmidev-sim in the suite's network namespace (one
# device per namespace, so one case at a time). Each case checks the exit
# code, every line of stdout (the summary last), stderr, the program's runs,
# the requests on the wire and the setting left. The expected texts and wire
# lines come from the tool's own suite.
BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Texts = Get-ExpectedText
    function Line([string] $Name, [int[]] $Values = @()) { Get-MessageLine $Texts[$Name] $Values }
    # A failure as the scripts give it: the module's message and error ID.
    function Reason([string] $Failure, [string] $Name, [int[]] $Values = @()) { "$(Line $Name $Values) (EmpCtl.$Failure)" }
    $Read = $Texts.WIRE_READ
    $WriteDisabled = $Texts.WIRE_WRITE_DISABLED
    $WriteEnabled = $Texts.WIRE_WRITE_ENABLED
    $Disabled = $Texts.SETTING_DISABLED
    $Enabled = $Texts.SETTING_ENABLED

    # The scripts' summaries.
    function Compliant([string] $State) { "EMP on COM2 is $State, as wanted." }
    function Differs([string] $State) { "EMP on COM2 is not $State`: remediation needed." }
    function CannotTell([string] $State, [string] $Why) { "Cannot tell whether EMP on COM2 is $State`: $Why" }
    function Unchanged([string] $State) { "EMP on COM2 is $State, as wanted: nothing written." }
    function Changed([string] $From, [string] $To) {
        "EMP on COM2 changed from $From to $To and read back; power cycle required: it takes effect only after the server's power has been removed and restored, not after a restart."
    }
    function NotSet([string] $State, [string] $Why, [switch] $Wrote) {
        $Summary = "EMP on COM2 was not set to $State`: $Why"
        if ($Wrote) { $Summary += ' The driver took a write, so the setting may change at the next power cycle.' }
        $Summary
    }

    # Script, then Sim (ipmidev-sim's arguments, $null for no driver),
    # Program (Empctl: the wrapper; Missing: a file that is not there;
    # NotEmpctl: a program that is not empctl), Given (OnPath: the program's
    # folder first on PATH and no argument, as the agents run it; Argument:
    # the program passed with -Path); then the exit code, stdout's lines, stderr's
    # one line (Stderr; $null: nothing at all), Like (stdout's last line and stderr
    # are patterns), and the runs, the wire and the setting left.
    $Cases = @(
        @{ Name = 'already disabled'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '34'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 0; Output = @(Compliant Disabled); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'enabled'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 1; Output = @(Differs Disabled); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'already disabled, CR LF, the program given with -Path'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $true; Given = 'Argument'
           ExitCode = 0; Output = @(Compliant Disabled); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'an unknown setting byte'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '35'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(CannotTell Disabled (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0, 0x35)); Stderr = (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0, 0x35)
           Runs = @('/s'); Wire = @($Read); Setting = 0x35 }
        @{ Name = 'a bad status'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '34', '--status', 'c1'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(CannotTell Disabled (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0xc1, $Disabled)); Stderr = (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0xc1, $Disabled)
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'a short reply'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '34', '--read-bytes', '2'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(CannotTell Disabled (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0, 0)); Stderr = (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0, 0)
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'a failed read'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '34', '--fail-read', '1f'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(CannotTell Disabled (Reason ReadFailed FORMAT_READBACK_FAILURE 0x1f)); Stderr = (Reason ReadFailed FORMAT_READBACK_FAILURE 0x1f)
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'no driver'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = $null; Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(CannotTell Disabled (Reason DriverUnavailable NO_DEVICE)); Stderr = (Reason DriverUnavailable NO_DEVICE)
           Runs = @('/s'); Wire = @(); Setting = $null }
        @{ Name = 'no program'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '34'); Program = 'Missing'; Given = 'OnPath'
           ExitCode = 2; Like = $true
           Output = @(CannotTell Disabled "Could not run empctl as 'empctl': * (EmpCtl.ProgramNotFound)"); Stderr = "Could not run empctl as 'empctl': * (EmpCtl.ProgramNotFound)"
           Runs = @(); Wire = @(); Setting = $Disabled }
        @{ Name = 'a program that is not empctl'; Script = 'Detect-EmpCom2Disabled.ps1'; Sim = @('--setting', '34'); Program = 'NotEmpctl'; Given = 'Argument'
           ExitCode = 2; Output = @(CannotTell Disabled "Could not run empctl as '/bin/echo': exit status 0: /s (EmpCtl.UnrecognizedOutput)")
           Stderr = "Could not run empctl as '/bin/echo': exit status 0: /s (EmpCtl.UnrecognizedOutput)"
           Runs = @(); Wire = @(); Setting = $Disabled }

        @{ Name = 'already enabled'; Script = 'Detect-EmpCom2Enabled.ps1'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 0; Output = @(Compliant Enabled); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disabled'; Script = 'Detect-EmpCom2Enabled.ps1'; Sim = @('--setting', '34'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 1; Output = @(Differs Enabled); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        # The byte is the wanted one, but the driver's status says the read failed.
        @{ Name = 'a bad status with the enabled byte'; Script = 'Detect-EmpCom2Enabled.ps1'; Sim = @('--setting', 'b4', '--status', 'c1'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(CannotTell Enabled (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0xc1, $Enabled)); Stderr = (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0xc1, $Enabled)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'no driver'; Script = 'Detect-EmpCom2Enabled.ps1'; Sim = $null; Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(CannotTell Enabled (Reason DriverUnavailable NO_DEVICE)); Stderr = (Reason DriverUnavailable NO_DEVICE)
           Runs = @('/s'); Wire = @(); Setting = $null }

        @{ Name = 'already disabled'; Script = 'Remediate-EmpCom2Disabled.ps1'; Sim = @('--setting', '34'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 0; Output = @(Unchanged Disabled); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'enabled'; Script = 'Remediate-EmpCom2Disabled.ps1'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 0; Output = @(Changed Enabled Disabled); Stderr = $null
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        # As Set-EmpSetting does: a setting that is neither value differs.
        @{ Name = 'an unknown setting byte'; Script = 'Remediate-EmpCom2Disabled.ps1'; Sim = @('--setting', '35'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 0; Output = @(Changed Unknown Disabled); Stderr = $null
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'a write that does not verify'; Script = 'Remediate-EmpCom2Disabled.ps1'; Sim = @('--setting', 'b4', '--keep-setting'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(NotSet Disabled (Reason NotVerified FORMAT_DISABLE_MISMATCH 0, $Enabled) -Wrote); Stderr = (Reason NotVerified FORMAT_DISABLE_MISMATCH 0, $Enabled)
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Enabled }
        # As Set-EmpSetting does: a failed first read is tried as a change.
        @{ Name = 'a failed read'; Script = 'Remediate-EmpCom2Disabled.ps1'; Sim = @('--setting', 'b4', '--fail-read', '1f'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(NotSet Disabled (Reason ReadFailed FORMAT_READBACK_FAILURE 0x1f) -Wrote); Stderr = (Reason ReadFailed FORMAT_READBACK_FAILURE 0x1f)
           Runs = @('/s', '/d'); Wire = @($Read, $WriteDisabled, $Read); Setting = $Disabled }
        @{ Name = 'no driver'; Script = 'Remediate-EmpCom2Disabled.ps1'; Sim = $null; Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(NotSet Disabled (Reason DriverUnavailable NO_DEVICE)); Stderr = (Reason DriverUnavailable NO_DEVICE)
           Runs = @('/s'); Wire = @(); Setting = $null }
        @{ Name = 'no program'; Script = 'Remediate-EmpCom2Disabled.ps1'; Sim = @('--setting', 'b4'); Program = 'Missing'; Given = 'OnPath'
           ExitCode = 2; Like = $true
           Output = @(NotSet Disabled "Could not run empctl as 'empctl': * (EmpCtl.ProgramNotFound)"); Stderr = "Could not run empctl as 'empctl': * (EmpCtl.ProgramNotFound)"
           Runs = @(); Wire = @(); Setting = $Enabled }

        @{ Name = 'already enabled'; Script = 'Remediate-EmpCom2Enabled.ps1'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 0; Output = @(Unchanged Enabled); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disabled, CR LF'; Script = 'Remediate-EmpCom2Enabled.ps1'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $true; Given = 'OnPath'
           ExitCode = 0; Output = @(Changed Disabled Enabled); Stderr = $null
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }
        @{ Name = 'a failed write'; Script = 'Remediate-EmpCom2Enabled.ps1'; Sim = @('--setting', '34', '--fail-write', '1f'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(NotSet Enabled "$(Line FORMAT_WRITE_FAILURE 0x1f) $(Reason WriteFailed FORMAT_RESTORE_MISMATCH 0, $Disabled)")
           Stderr = "$(Line FORMAT_WRITE_FAILURE 0x1f) $(Reason WriteFailed FORMAT_RESTORE_MISMATCH 0, $Disabled)"
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Disabled }
        @{ Name = 'a bad status'; Script = 'Remediate-EmpCom2Enabled.ps1'; Sim = @('--setting', '34', '--status', 'c1'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(NotSet Enabled (Reason NotVerified FORMAT_RESTORE_MISMATCH 0xc1, $Enabled) -Wrote); Stderr = (Reason NotVerified FORMAT_RESTORE_MISMATCH 0xc1, $Enabled)
           Runs = @('/s', '/r'); Wire = @($Read, $WriteEnabled, $Read); Setting = $Enabled }

        @{ Name = 'enabled'; Script = 'Get-EmpCom2State.ps1'; Sim = @('--setting', 'b4'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 0; Output = @('Enabled'); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'disabled, CR LF'; Script = 'Get-EmpCom2State.ps1'; Sim = @('--setting', '34'); Program = 'Empctl'; Crlf = $true; Given = 'OnPath'
           ExitCode = 0; Output = @('Disabled'); Stderr = $null
           Runs = @('/s'); Wire = @($Read); Setting = $Disabled }
        @{ Name = 'an unknown setting byte'; Script = 'Get-EmpCom2State.ps1'; Sim = @('--setting', '35'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(); Stderr = (Reason UnexpectedSetting FORMAT_SHOW_MISMATCH 0, 0x35)
           Runs = @('/s'); Wire = @($Read); Setting = 0x35 }
        @{ Name = 'a failed read'; Script = 'Get-EmpCom2State.ps1'; Sim = @('--setting', 'b4', '--fail-read', '1f'); Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(); Stderr = (Reason ReadFailed FORMAT_READBACK_FAILURE 0x1f)
           Runs = @('/s'); Wire = @($Read); Setting = $Enabled }
        @{ Name = 'no driver'; Script = 'Get-EmpCom2State.ps1'; Sim = $null; Program = 'Empctl'; Given = 'OnPath'
           ExitCode = 2; Output = @(); Stderr = (Reason DriverUnavailable NO_DEVICE)
           Runs = @('/s'); Wire = @(); Setting = $null }
        @{ Name = 'a program that is not empctl'; Script = 'Get-EmpCom2State.ps1'; Sim = @('--setting', 'b4'); Program = 'NotEmpctl'; Given = 'Argument'
           ExitCode = 2; Output = @(); Stderr = "Could not run empctl as '/bin/echo': exit status 0: /s (EmpCtl.UnrecognizedOutput)"
           Runs = @(); Wire = @(); Setting = $Enabled }
    )

    # Intune's cycle: detection, the remediation when it exits 1, detection
    # again to decide whether the remediation worked.
    $Cycles = @(
        @{ Wanted = 'Disabled'; Sim = @('--setting', 'b4'); From = 'Enabled'; Change = '/d'; Write = $WriteDisabled; Setting = $Disabled }
        @{ Wanted = 'Enabled'; Sim = @('--setting', '34'); From = 'Disabled'; Change = '/r'; Write = $WriteEnabled; Setting = $Enabled }
    )

    # The compliance folders of the Windows release files the build made.
    $Releases = @($env:EMPCTL_RELEASE_COMPLIANCE -split ':' | Where-Object { $_ } | ForEach-Object { @{ Release = $_ } })
    if ($Releases.Count -eq 0) { $Releases = @(@{ Release = 'none named in EMPCTL_RELEASE_COMPLIANCE' }) }

    $Pairs = @(
        @{ Kind = 'Detect' }
        @{ Kind = 'Remediate' }
    )
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Texts = Get-ExpectedText
    $Version = $env:EMPCTL_PROJECT_VERSION
    $ScriptNames = @('Detect-EmpCom2Disabled.ps1', 'Detect-EmpCom2Enabled.ps1', 'Get-EmpCom2State.ps1',
                     'Remediate-EmpCom2Disabled.ps1', 'Remediate-EmpCom2Enabled.ps1')

    # Where the agents keep a script: alone, in a folder of their own (with
    # a space and a quote in its name here).
    $AgentFolder = Join-Path $TestDrive "agent's cache"
    New-Item -ItemType Directory -Path $AgentFolder | Out-Null
    foreach ($Name in $ScriptNames) { Copy-Item (Join-Path $env:EMPCTL_COMPLIANCE $Name) $AgentFolder }

    # Program Files as the MSI leaves it: the module in its version folder.
    function New-InstalledModule([string] $Root) {
        $Folder = [System.IO.Path]::Combine($Root, 'WindowsPowerShell', 'Modules', 'EmpCtl', $Version)
        New-Item -ItemType Directory -Force -Path $Folder | Out-Null
        Copy-Item (Join-Path $env:EMPCTL_MODULE '*') $Folder -Recurse
        $Root
    }
    $ProgramFiles = New-InstalledModule (Join-Path $TestDrive 'Program Files')

    # A module named EmpCtl that is not ours, in Folder: importing it leaves
    # a file 'imported' beside it, and its commands say what no real server
    # said (compliant, or nothing to do), so a script that used it would pass
    # where it must not.
    function New-PlantedModule([string] $Folder, [string] $ModuleVersion = '9.9.9', [string[]] $Commands = @('Get-EmpSetting', 'Set-EmpSetting', 'Test-EmpSetting')) {
        New-Item -ItemType Directory -Force -Path $Folder | Out-Null
        $Exported = ($Commands | ForEach-Object { "'$_'" }) -join ', '
        Set-Content -LiteralPath (Join-Path $Folder 'EmpCtl.psd1') -Value "@{ RootModule = 'EmpCtl.psm1'; ModuleVersion = '$ModuleVersion'; FunctionsToExport = @($Exported) }"
        Set-Content -LiteralPath (Join-Path $Folder 'EmpCtl.psm1') -Value @'
[System.IO.File]::WriteAllText((Join-Path $PSScriptRoot 'imported'), 'imported')
function Test-EmpSetting { param($State, $Path) $true }
function Get-EmpSetting { param($Path) [pscustomobject]@{ State = 'Disabled' } }
function Set-EmpSetting { param($State, $Path, [switch] $Force) [pscustomobject]@{ Changed = $false; PowerCycleRequired = $false } }
'@
        Join-Path $Folder 'imported'
    }

    # The environment of a run: the program's folder first on PATH, and
    # Program Files (64-bit, and the one a 32-bit PowerShell sees) as given.
    function Get-RunEnvironment([string] $ProgramFolder, [string] $ProgramFiles, [string] $ProgramW6432) {
        @{ PATH = "${ProgramFolder}:/usr/bin:/bin"; ProgramFiles = $ProgramFiles; ProgramW6432 = $ProgramW6432 }
    }

    # What a run left: one line of stderr, or nothing at all.
    function Assert-Run($Run, [int] $ExitCode, [string[]] $Output, [string] $ErrorLine, [bool] $Like) {
        $Said = "exit $($Run.ExitCode), stdout:`n$($Run.Output -join "`n")`nstderr:`n$($Run.Error)"
        $Run.ExitCode | Should -Be $ExitCode -Because $Said
        if ($Like) {
            $Run.Output.Count | Should -Be $Output.Count -Because $Said
            $Run.Output[-1] | Should -BeLike $Output[-1]
        } else {
            $Run.Output | Should -BeExactly $Output -Because $Said
        }
        if ($Run.Output.Count -gt 0) { $Run.Output[-1].Length | Should -BeLessOrEqual 2048 }
        if (-not $ErrorLine) {
            $Run.Error | Should -BeExactly '' -Because $Said
            return
        }
        $Lines = @($Run.Error -split "`r?`n" | Where-Object { $_ -ne '' })
        $Lines.Count | Should -Be 1 -Because $Said
        if ($Like) { $Lines[0] | Should -BeLike $ErrorLine } else { $Lines[0] | Should -BeExactly $ErrorLine }
    }

    function Assert-Left($Left, $Runs, $Wire, $Setting) {
        $Left.Runs | Should -BeExactly $Runs
        $Left.Wire | Should -BeExactly $Wire
        $Left.Setting | Should -Be $Setting
    }
}

Describe '<Script>' -ForEach @(
    @{ Script = 'Detect-EmpCom2Disabled.ps1' }
    @{ Script = 'Detect-EmpCom2Enabled.ps1' }
    @{ Script = 'Remediate-EmpCom2Disabled.ps1' }
    @{ Script = 'Remediate-EmpCom2Enabled.ps1' }
    @{ Script = 'Get-EmpCom2State.ps1' }
) {
    It '<Name>' -ForEach @($Cases | Where-Object { $_.Script -eq $Script }) {
        $Started = Start-ProgramCase $TestDrive $_
        try {
            $Arguments = @(if ($Given -eq 'Argument') { '-Path'; $Started.Program })
            $Environment = Get-RunEnvironment (Split-Path $Started.Program) $ProgramFiles $null
            $Run = Invoke-AgentScript (Join-Path $AgentFolder $Script) $Arguments $Environment
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        Assert-Run $Run $ExitCode $Output $Stderr ($_.ContainsKey('Like') -and $Like)
        Assert-Left $Left $Runs $Wire $Setting
    }
}

Describe 'Intune''s cycle' {
    It 'wanting <Wanted>: detection finds <From>, the remediation changes it once, detection again finds it compliant' -ForEach $Cycles {
        $Started = Start-ProgramCase $TestDrive @{ Sim = $Sim; Program = 'Empctl' }
        try {
            $Environment = Get-RunEnvironment (Split-Path $Started.Program) $ProgramFiles $null
            $Before = Invoke-AgentScript (Join-Path $AgentFolder "Detect-EmpCom2$Wanted.ps1") @() $Environment
            $Fixed = Invoke-AgentScript (Join-Path $AgentFolder "Remediate-EmpCom2$Wanted.ps1") @() $Environment
            $After = Invoke-AgentScript (Join-Path $AgentFolder "Detect-EmpCom2$Wanted.ps1") @() $Environment
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        Assert-Run $Before 1 @("EMP on COM2 is not $Wanted`: remediation needed.") $null $false
        Assert-Run $Fixed 0 @("EMP on COM2 changed from $From to $Wanted and read back; power cycle required: it takes effect only after the server's power has been removed and restored, not after a restart.") $null $false
        Assert-Run $After 0 @("EMP on COM2 is $Wanted, as wanted.") $null $false
        Assert-Left $Left @('/s', '/s', $Change, '/s') @($Texts.WIRE_READ, $Texts.WIRE_READ, $Write, $Texts.WIRE_READ, $Texts.WIRE_READ) $Setting
    }
}

Describe 'The summary is the last line' {
    It 'a warning from the change comes before it, on stdout, and the run still succeeds' {
        # The setting reads as neither value first, so the change runs; the
        # simulated driver fails the write, yet the read-back shows the target.
        $Folder = Join-Path $TestDrive 'write-warning'
        $Device = Start-SimulatedDevice -Folder $Folder -Arguments @('--setting', '34', '--fail-write', '1f')
        try {
            $Scripted = Join-Path $Folder 'scripted'
            $Runs = Join-Path $Folder 'runs'
            $Wrapper = New-ProgramWrapper -Folder (Join-Path $Folder 'bin') -Program $Scripted -RunsFile $Runs
            # /s shows an unknown byte; /d is the real program's.
            [System.IO.File]::WriteAllText($Scripted, "#!/bin/sh`nif [ `"`$1`" = /s ]; then printf '$((Format-ExpectedText $Texts.FORMAT_SHOW_MISMATCH @(0, 0x35)) -replace "`n", '\n')'; else exec '$env:EMPCTL_PATH' `"`$@`"; fi`n")
            chmod 755 $Scripted
            $Run = Invoke-AgentScript (Join-Path $AgentFolder 'Remediate-EmpCom2Disabled.ps1') @() (Get-RunEnvironment (Split-Path $Wrapper) $ProgramFiles $null)
        } finally {
            Stop-SimulatedDevice $Device
        }
        Assert-Run $Run 0 @(
            "WARNING: $([Environment]::MachineName): $(Get-MessageLine $Texts.FORMAT_WRITE_FAILURE 0x1f)"
            "EMP on COM2 changed from Unknown to Disabled and read back; power cycle required: it takes effect only after the server's power has been removed and restored, not after a restart."
        ) $null $false
        $RunsLeft = Get-FileLine $Runs
        $RunsLeft | Should -BeExactly @('/s', '/d')
    }

    It 'a program that prints a long line leaves a summary Intune keeps whole' {
        $Folder = Join-Path $TestDrive 'long-line'
        New-Item -ItemType Directory -Path $Folder | Out-Null
        $Program = Join-Path $Folder 'talkative'
        [System.IO.File]::WriteAllText($Program, "#!/bin/sh`nprintf '%s\n' '$('x' * 5000)'`n")
        chmod 755 $Program
        $Run = Invoke-AgentScript (Join-Path $AgentFolder 'Detect-EmpCom2Disabled.ps1') @('-Path', $Program) (Get-RunEnvironment $Folder $ProgramFiles $null)
        $Reason = "Could not run empctl as '$Program': exit status 0: $('x' * (997 - "Could not run empctl as '$Program': exit status 0: ".Length))... (EmpCtl.UnrecognizedOutput)"
        Assert-Run $Run 2 @("Cannot tell whether EMP on COM2 is Disabled: $Reason") $Reason $false
    }
}

Describe 'Finding the module' {
    BeforeEach {
        $Started = Start-ProgramCase $TestDrive @{ Sim = @('--setting', '34'); Program = 'Empctl' }
        $Case = Join-Path $TestDrive ([guid]::NewGuid().ToString('n'))
        $Scripts = Join-Path $Case 'scripts'
        New-Item -ItemType Directory -Path $Scripts | Out-Null
        Copy-Item (Join-Path $env:EMPCTL_COMPLIANCE 'Detect-EmpCom2Disabled.ps1') $Scripts
        $Detect = Join-Path $Scripts 'Detect-EmpCom2Disabled.ps1'
        $ProgramFolder = Split-Path $Started.Program
    }
    AfterEach {
        Stop-SimulatedDevice $Started.Device
    }

    It 'installed for all users, it is taken before one planted beside the script' {
        $Imported = New-PlantedModule (Join-Path $Scripts 'EmpCtl')
        $Run = Invoke-AgentScript $Detect @() (Get-RunEnvironment $ProgramFolder $ProgramFiles $null)
        $Left = Complete-ProgramCase $Started
        Assert-Run $Run 0 @('EMP on COM2 is Disabled, as wanted.') $null $false
        $Imported | Should -Not -Exist
        $Left.Wire | Should -BeExactly @($Texts.WIRE_READ)
    }

    It 'from a 32-bit PowerShell, the 64-bit Program Files (ProgramW6432) comes first' {
        $Imported = New-PlantedModule ([System.IO.Path]::Combine($Case, 'Program Files (x86)', 'WindowsPowerShell', 'Modules', 'EmpCtl', $Version))
        $Run = Invoke-AgentScript $Detect @() (Get-RunEnvironment $ProgramFolder (Join-Path $Case 'Program Files (x86)') $ProgramFiles)
        Assert-Run $Run 0 @('EMP on COM2 is Disabled, as wanted.') $null $false
        $Imported | Should -Not -Exist
    }

    It 'of the versions installed, the highest' {
        $Root = New-InstalledModule (Join-Path $Case 'Program Files')
        $Imported = New-PlantedModule ([System.IO.Path]::Combine($Root, 'WindowsPowerShell', 'Modules', 'EmpCtl', '0.0.1'))
        $Run = Invoke-AgentScript $Detect @() (Get-RunEnvironment $ProgramFolder $Root $null)
        Assert-Run $Run 0 @('EMP on COM2 is Disabled, as wanted.') $null $false
        $Imported | Should -Not -Exist
    }

    It 'with none installed, the module beside the script, as its zip unpacks' {
        Copy-Item $env:EMPCTL_MODULE (Join-Path $Scripts 'EmpCtl') -Recurse
        $Run = Invoke-AgentScript $Detect @() (Get-RunEnvironment $ProgramFolder $null $null)
        $Left = Complete-ProgramCase $Started
        Assert-Run $Run 0 @('EMP on COM2 is Disabled, as wanted.') $null $false
        $Left.Wire | Should -BeExactly @($Texts.WIRE_READ)
    }

    It 'never by name from PSModulePath: with none installed or beside, the script fails' {
        $Modules = Join-Path $Case 'Modules'
        $Imported = New-PlantedModule (Join-Path $Modules 'EmpCtl')
        $Environment = Get-RunEnvironment $ProgramFolder $null $null
        $Environment.PSModulePath = $Modules
        $Run = Invoke-AgentScript $Detect @() $Environment
        $Left = Complete-ProgramCase $Started
        $Reason = "The PowerShell module EmpCtl is neither installed for all users nor beside this script (looked in $(Join-Path $Scripts 'EmpCtl')): install the empctl MSI."
        Assert-Run $Run 2 @("Cannot tell whether EMP on COM2 is Disabled: $Reason") $Reason $false
        $Imported | Should -Not -Exist
        $Left.Wire | Should -BeNullOrEmpty
    }

    It 'an installed module without the command the script needs fails it' {
        $Root = Join-Path $Case 'Program Files'
        $Folder = [System.IO.Path]::Combine($Root, 'WindowsPowerShell', 'Modules', 'EmpCtl', '0.9.0')
        $null = New-PlantedModule $Folder -ModuleVersion '0.9.0' -Commands @('Get-EmpSetting', 'Set-EmpSetting')
        $Run = Invoke-AgentScript $Detect @() (Get-RunEnvironment $ProgramFolder $Root $null)
        $Left = Complete-ProgramCase $Started
        $Reason = "The PowerShell module EmpCtl 0.9.0 at $Folder has no Test-EmpSetting: install a newer empctl."
        Assert-Run $Run 2 @("Cannot tell whether EMP on COM2 is Disabled: $Reason") $Reason $false
        $Left.Wire | Should -BeNullOrEmpty
    }

    It 'an argument the script does not take fails it, with its own exit code' {
        $Run = Invoke-AgentScript $Detect @('-Verbose') (Get-RunEnvironment $ProgramFolder $ProgramFiles $null)
        $Left = Complete-ProgramCase $Started
        $Reason = "Unexpected argument '-Verbose': the script takes only -Path."
        Assert-Run $Run 2 @("Cannot tell whether EMP on COM2 is Disabled: $Reason") $Reason $false
        $Left.Runs | Should -BeNullOrEmpty
    }
}

Describe 'The scripts' {
    It '<Kind>-EmpCom2Enabled.ps1 is <Kind>-EmpCom2Disabled.ps1 with its one line naming the state changed' -ForEach $Pairs {
        $ForDisabled = [System.IO.File]::ReadAllText((Join-Path $env:EMPCTL_COMPLIANCE "$Kind-EmpCom2Disabled.ps1"))
        $ForEnabled = [System.IO.File]::ReadAllText((Join-Path $env:EMPCTL_COMPLIANCE "$Kind-EmpCom2Enabled.ps1"))
        $Line = "`n`$WantedState = 'Disabled'`n"
        ([regex]::Matches($ForDisabled, [regex]::Escape($Line))).Count | Should -Be 1
        $ForDisabled.Replace($Line, "`n`$WantedState = 'Enabled'`n") | Should -BeExactly $ForEnabled
        # At its top: the first statement after the parameters.
        $Tree = [System.Management.Automation.Language.Parser]::ParseInput($ForDisabled, [ref] $null, [ref] $null)
        $Tree.EndBlock.Statements[0].Extent.Text | Should -BeExactly "`$WantedState = 'Disabled'"
    }

    It 'the Windows release carries these very scripts (<Release>)' -ForEach $Releases {
        @(Get-ChildItem -LiteralPath $Release -File | ForEach-Object Name | Sort-Object) | Should -BeExactly $ScriptNames
        foreach ($Name in $ScriptNames) {
            (Get-FileHash (Join-Path $Release $Name)).Hash | Should -Be (Get-FileHash (Join-Path $env:EMPCTL_COMPLIANCE $Name)).Hash
        }
    }
}

# Signed as the release signs them (release/sign-file.cmake), with a
# throwaway certificate: each verifies, a changed one does not, and a signed
# script runs as the unsigned one (the signature is a comment block after
# the script, so its summary stays the last line).
Describe 'Signed scripts' {
    BeforeAll {
        $Signer = New-TestSigner (Join-Path $TestDrive 'signer')
        $Signed = Join-Path $TestDrive 'signed'
        New-Item -ItemType Directory -Path $Signed | Out-Null
        $Epoch = Join-Path $TestDrive 'epoch'
        Set-Content -LiteralPath $Epoch -Value '1767225600'
        foreach ($Name in $ScriptNames) {
            $Script = Join-Path $Signed $Name
            Copy-Item (Join-Path $env:EMPCTL_COMPLIANCE $Name) $Script
            $Printed = & $env:EMPCTL_CMAKE "-DFILE=$Script" "-DDESCRIPTION=$([System.IO.Path]::GetFileNameWithoutExtension($Name))" `
                "-DEPOCH_FILE=$Epoch" "-DOSSLSIGNCODE=$env:EMPCTL_OSSLSIGNCODE" "-DSIGN_PKCS12=$($Signer.Pkcs12)" `
                "-DSIGN_PASSWORD_FILE=$($Signer.PasswordFile)" -P $env:EMPCTL_SIGN_FILE 2>&1
            if ($LASTEXITCODE -ne 0) { throw "sign-file.cmake ended with $LASTEXITCODE`: $Printed" }
        }
    }

    It '<Name> verifies, and with one byte changed does not' -ForEach @(
        @{ Name = 'Detect-EmpCom2Disabled.ps1' }
        @{ Name = 'Detect-EmpCom2Enabled.ps1' }
        @{ Name = 'Remediate-EmpCom2Disabled.ps1' }
        @{ Name = 'Remediate-EmpCom2Enabled.ps1' }
        @{ Name = 'Get-EmpCom2State.ps1' }
    ) {
        $Script = Join-Path $Signed $Name
        $Checked = Test-FileSignature $Signer $Script
        $Checked.Verified | Should -BeTrue -Because $Checked.Printed
        $Checked.Printed | Should -Match 'Message digest algorithm *: SHA256'
        $Tampered = New-TamperedCopy $Script (Join-Path $TestDrive 'tampered')
        $Refused = Test-FileSignature $Signer $Tampered
        $Refused.Verified | Should -BeFalse
        $Refused.Printed | Should -Match 'MISMATCH'
    }

    It 'a signed detection runs as the unsigned one' {
        $Started = Start-ProgramCase $TestDrive @{ Sim = @('--setting', 'b4'); Program = 'Empctl' }
        try {
            $Run = Invoke-AgentScript (Join-Path $Signed 'Detect-EmpCom2Disabled.ps1') @() (Get-RunEnvironment (Split-Path $Started.Program) $ProgramFiles $null)
        } finally {
            $Left = Complete-ProgramCase $Started
        }
        Assert-Run $Run 1 @('EMP on COM2 is not Disabled: remediation needed.') $null $false
        $Left.Wire | Should -BeExactly @($Texts.WIRE_READ)
    }
}
