Set-StrictMode -Version 2.0

# The program's own lines, as it prints them. It ends with status 0 after a
# failed write or a setting that did not verify, so its outcome is read from
# these texts. Blank lines are never compared: a remote host may re-emit the
# output line by line.
$script:ShowsEnabled = 'EMP on Com2 port is currently enabled!'
$script:ShowsDisabled = 'EMP on Com2 port is currently disabled!'
$script:NoDevice = 'Unable to open handle to IPMI driver!'
$script:Wrote = 'Successfully wrote IPMI setting'
$script:PowerCycleNotice = 'Please shutdown the system, remove both power cords from the system for 20 seconds, reinsert line cables and reboot for the settings to take effect.'
$script:Confirmations = @{
    Disabled = 'EMP on com2 has been disabled!'
    Enabled  = 'EMP on Com2 port has been enabled!'
}
$script:ShowMismatch = '^IPMI status 0x[0-9a-f]+ read 0x[0-9a-f]+, expected 0x34 or 0xb4$'
$script:ChangeMismatch = '^IPMI status 0x[0-9a-f]+ read 0x[0-9a-f]+, expected 0x(34|b4)$'
$script:WriteFailure = '^Could not write IPMI setting, status = 0x[0-9a-f]+$'
$script:ReadbackFailure = '^Could not readback IPMI setting, status = 0x[0-9a-f]+$'

$script:ShowOption = '/s'
$script:ChangeOptions = @{ Disabled = '/d'; Enabled = '/r' }

# Error category of each way a server can fail.
$script:FailureCategories = @{
    DriverUnavailable  = [System.Management.Automation.ErrorCategory]::OpenError
    ReadFailed         = [System.Management.Automation.ErrorCategory]::ReadError
    WriteFailed        = [System.Management.Automation.ErrorCategory]::WriteError
    NotVerified        = [System.Management.Automation.ErrorCategory]::InvalidResult
    UnexpectedSetting  = [System.Management.Automation.ErrorCategory]::InvalidResult
    ProgramNotFound    = [System.Management.Automation.ErrorCategory]::ObjectNotFound
    UnrecognizedOutput = [System.Management.Automation.ErrorCategory]::InvalidResult
    SessionUnavailable = [System.Management.Automation.ErrorCategory]::ResourceUnavailable
}

# Runs the program once, here or on a remote host, and returns what it
# printed, its exit status, and what the shell said when it could not be
# run. It is sent to remote hosts as it is, so it uses nothing of this module:
# a remote host needs only the program.
$script:RunProgram = {
    param([string] $Path, [string] $Option)
    # The exit status is read, never thrown: -1 (255 off Windows) means only
    # that the driver could not be opened, and the text says so.
    $PSNativeCommandUseErrorActionPreference = $false
    $ErrorActionPreference = 'Continue'
    $Run = @{ Output = @(); Errors = @(); ExitCode = $null; NotFound = $false; Said = $null }
    try {
        $Lines = & $Path $Option 2>&1
        $Run.ExitCode = $LASTEXITCODE
        foreach ($Line in $Lines) {
            if ($Line -is [System.Management.Automation.ErrorRecord]) {
                $Run.Errors += [string] $Line
            } else {
                $Run.Output += [string] $Line
            }
        }
    } catch [System.Management.Automation.CommandNotFoundException] {
        $Run.NotFound = $true
        $Run.Said = $_.Exception.Message
    } catch {
        $Run.Said = $_.Exception.Message
    }
    [pscustomobject] $Run
}

function ConvertTo-EmpLine {
    # The non-blank lines of the program's output, whether they arrive one
    # per string (as a native program's do) or together, with LF or CR LF.
    param([AllowNull()] [AllowEmptyCollection()] [object[]] $Output)
    $Lines = New-Object System.Collections.Generic.List[string]
    foreach ($Item in @($Output)) {
        if ($null -eq $Item) { continue }
        foreach ($Line in ([string] $Item) -split "`r?`n") {
            $Line = $Line.TrimEnd("`r")
            if ($Line.Length -gt 0) { $Lines.Add($Line) }
        }
    }
    , $Lines.ToArray()
}

function Test-EmpLine {
    param([string[]] $Lines, [string] $Pattern)
    foreach ($Line in $Lines) {
        if ($Line -cmatch $Pattern) { return $true }
    }
    $false
}

function Select-EmpLine {
    param([string[]] $Lines, [string[]] $Patterns)
    foreach ($Line in $Lines) {
        foreach ($Pattern in $Patterns) {
            if ($Line -cmatch $Pattern) { $Line; break }
        }
    }
}

function Read-EmpShowOutput {
    # What /s printed: State is Enabled, Disabled, Unknown (a setting that is
    # neither) or null; Failure names the error to write, if any; Message is
    # the program's line that says so.
    param([string[]] $Lines)
    $Shown = @{ State = $null; Failure = $null; Message = $null }
    if ($Lines -ccontains $script:NoDevice) {
        $Shown.Failure = 'DriverUnavailable'; $Shown.Message = $script:NoDevice
    } elseif ($Lines -ccontains $script:ShowsEnabled) {
        $Shown.State = 'Enabled'; $Shown.Message = $script:ShowsEnabled
    } elseif ($Lines -ccontains $script:ShowsDisabled) {
        $Shown.State = 'Disabled'; $Shown.Message = $script:ShowsDisabled
    } else {
        foreach ($Line in $Lines) {
            if ($Line -cmatch $script:ShowMismatch) {
                $Shown.State = 'Unknown'; $Shown.Failure = 'UnexpectedSetting'; $Shown.Message = $Line
                break
            }
            if ($Line -cmatch $script:ReadbackFailure) {
                $Shown.Failure = 'ReadFailed'; $Shown.Message = $Line
                break
            }
        }
    }
    [pscustomobject] $Shown
}

function Read-EmpChangeOutput {
    # What /d (Wanted = Disabled) or /r (Enabled) printed: Confirmed when the
    # confirmation and the power-cycle notice are there, Wrote when the
    # driver took the write, and the failure to write otherwise.
    param([string[]] $Lines, [string] $Wanted)
    $Failures = @(Select-EmpLine -Lines $Lines -Patterns $script:WriteFailure, $script:ReadbackFailure, $script:ChangeMismatch)
    $Confirmed = $false
    for ($Index = 0; $Index -lt $Lines.Count - 1; $Index++) {
        if ($Lines[$Index] -ceq $script:Confirmations[$Wanted] -and $Lines[$Index + 1] -ceq $script:PowerCycleNotice) {
            $Confirmed = $true
        }
    }
    $Changed = @{
        Confirmed = $Confirmed
        Wrote     = $Lines -ccontains $script:Wrote
        Failures  = $Failures
        Failure   = $null
        Message   = $null
    }
    if ($Confirmed) {
        $Changed.Message = $script:Confirmations[$Wanted]
    } elseif ($Lines -ccontains $script:NoDevice) {
        $Changed.Failure = 'DriverUnavailable'; $Changed.Message = $script:NoDevice
    } elseif ($Failures.Count -gt 0) {
        $Changed.Message = $Failures -join [Environment]::NewLine
        if (Test-EmpLine -Lines $Failures -Pattern $script:WriteFailure) {
            $Changed.Failure = 'WriteFailed'
        } elseif (Test-EmpLine -Lines $Failures -Pattern $script:ReadbackFailure) {
            $Changed.Failure = 'ReadFailed'
        } else {
            $Changed.Failure = 'NotVerified'
        }
    } elseif ($Changed.Wrote) {
        $Changed.Failure = 'NotVerified'
    }
    [pscustomobject] $Changed
}

function Get-EmpRunDescription {
    # What the shell said about a run that printed none of the program's
    # texts, on one line.
    param($Run)
    if ($null -ne $Run.Said) {
        return (([string] $Run.Said) -split "`r?`n")[0]
    }
    $Said = (ConvertTo-EmpLine $Run.Errors) + (ConvertTo-EmpLine $Run.Output)
    $Text = if ($Said.Count -gt 0) { $Said -join ' ' } else { '(no output)' }
    "exit status $($Run.ExitCode): $Text"
}

function Get-EmpRunFailure {
    # The error for a run that printed none of the program's texts.
    param($Run)
    $Failure = if ($Run.NotFound) { 'ProgramNotFound' } else { 'UnrecognizedOutput' }
    @{ Failure = $Failure; Message = "Could not run empctl as '$($Run.Program)': $(Get-EmpRunDescription $Run)" }
}

function New-EmpError {
    param([string] $Failure, [string] $Message, [string] $ComputerName)
    $Exception = New-Object System.Exception $Message
    New-Object System.Management.Automation.ErrorRecord $Exception, "EmpCtl.$Failure", $script:FailureCategories[$Failure], $ComputerName
}

function Get-EmpLocalProgram {
    # The module's own program on Windows: the 64-bit one wherever Windows is
    # 64-bit, from a 32-bit PowerShell too. Elsewhere empctl on PATH.
    param(
        [bool] $OnWindows = ([Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT),
        [bool] $Is64BitOperatingSystem = [Environment]::Is64BitOperatingSystem
    )
    if (-not $OnWindows) { return 'empctl' }
    $Folder = if ($Is64BitOperatingSystem) { 'x64' } else { 'x86' }
    [System.IO.Path]::Combine($PSScriptRoot, 'bin', $Folder, 'empctl.exe')
}

function New-EmpTarget {
    param([string] $Name, $Session)
    [pscustomobject] @{ Name = $Name; Session = $Session }
}

function New-EmpOpen {
    # What one call works on (Targets), what it must close afterwards, and
    # the errors of its current step, written after the step's objects.
    [pscustomobject] @{
        Targets = @()
        Opened  = (New-Object System.Collections.Generic.List[object])
        Errors  = (New-Object System.Collections.Generic.List[System.Management.Automation.ErrorRecord])
    }
}

function Get-EmpErrorAction {
    # The -ErrorAction for a cmdlet this module calls, given so that none is
    # inherited: Windows PowerShell 5.1 throws when a cmdlet writes an error
    # under an inherited Ignore, which ends the call with every server's
    # result unread. Continue, SilentlyContinue and Ignore are the caller's,
    # handed on, so that each of the cmdlet's errors reaches the caller once.
    # Anything else (Stop, Inquire) would end the call at the remoting's
    # first error: the cmdlet goes on silently instead, and its errors are
    # written with the step's own (Write-EmpStepError).
    param([string] $Preference)
    if ($Preference -in 'Continue', 'SilentlyContinue', 'Ignore') { return $Preference }
    'SilentlyContinue'
}

function Write-EmpStepError {
    # The errors of one step, after its objects: under -ErrorAction Stop the
    # first ends the call once every server's object is out.
    param($Cmdlet, $Open)
    $Errors = $Open.Errors.ToArray()
    $Open.Errors.Clear()
    foreach ($Record in $Errors) { $Cmdlet.WriteError($Record) }
}

function Open-EmpTarget {
    # The servers of one call: sessions opened to the computers named
    # (closed by Close-EmpTarget), the sessions given, or, with neither, this
    # computer. A computer that cannot be reached is the remoting's own
    # error, kept in Open.Errors when Get-EmpErrorAction holds it back.
    param($Open, [string[]] $ComputerName, [object[]] $Session, [pscredential] $Credential, [int] $ThrottleLimit)
    # Asked for before any session is opened: computers none of which could
    # be reached leave no target, never this computer.
    $Remote = $ComputerName.Count -gt 0 -or $Session.Count -gt 0
    if ($ComputerName.Count -gt 0) {
        # A server named twice, in any letter case, is reached once: run
        # twice, it would be reported twice and could be sent two changes.
        $Names = New-Object System.Collections.Generic.List[string]
        $SeenNames = New-Object 'System.Collections.Generic.HashSet[string]' ([StringComparer]::OrdinalIgnoreCase)
        foreach ($Name in $ComputerName) {
            if ($SeenNames.Add($Name)) { $Names.Add($Name) }
        }
        $Parameters = @{ ComputerName = $Names.ToArray(); ThrottleLimit = $ThrottleLimit }
        if ($null -ne $Credential -and $Credential -ne [pscredential]::Empty) {
            $Parameters.Credential = $Credential
        }
        $Action = Get-EmpErrorAction $ErrorActionPreference
        $Unreached = $null
        $Session = @(New-PSSession @Parameters -ErrorAction $Action -ErrorVariable Unreached)
        $Open.Opened.AddRange([object[]] $Session)
        if ($Action -ne $ErrorActionPreference) {
            foreach ($Record in $Unreached) { $Open.Errors.Add($Record) }
        }
    }
    $Targets = New-Object System.Collections.Generic.List[object]
    if ($Remote) {
        $Seen = @{}
        foreach ($One in $Session) {
            $Key = [string] $One.InstanceId
            if ($Seen.ContainsKey($Key)) { continue }
            $Seen[$Key] = $true
            $Targets.Add((New-EmpTarget -Name $One.ComputerName -Session $One))
        }
    } else {
        $Targets.Add((New-EmpTarget -Name ([Environment]::MachineName) -Session $null))
    }
    $Open.Targets = $Targets.ToArray()
}

function Close-EmpTarget {
    param($Open)
    if ($Open.Opened.Count -gt 0) {
        Remove-PSSession -Session $Open.Opened.ToArray() -ErrorAction Ignore
    }
}

function Invoke-EmpProgram {
    # Runs the program with Option on every target, the remote ones side by
    # side in one Invoke-Command. Returns each target's run by its key; a
    # target whose session failed has none (its error is added to Errors,
    # or, when Get-EmpErrorAction hands the caller's on, is the remoting's).
    param([System.Collections.Generic.List[System.Management.Automation.ErrorRecord]] $Errors,
          [object[]] $Targets, [string] $Path, [string] $Option, [int] $ThrottleLimit)
    $Runs = @{}
    $Remote = New-Object System.Collections.Generic.List[object]
    foreach ($Target in $Targets) {
        if ($null -ne $Target.Session) {
            $Remote.Add($Target.Session)
            continue
        }
        $Program = if ($Path) { $Path } else { Get-EmpLocalProgram }
        $Run = Invoke-EmpLocalRun -Program $Program -Option $Option
        $Run.PSObject.Properties.Add([System.Management.Automation.PSNoteProperty]::new('Program', $Program))
        $Runs['local'] = $Run
    }
    # A session that is not open gets its own error here: Invoke-Command
    # would end the whole call when no session is left.
    $Usable = New-Object System.Collections.Generic.List[object]
    foreach ($One in $Remote) {
        if ($One.State -eq [System.Management.Automation.Runspaces.RunspaceState]::Opened) {
            $Usable.Add($One)
        } else {
            $Message = "The session to $($One.ComputerName) is $($One.State), not Opened."
            $Errors.Add((New-EmpError SessionUnavailable $Message $One.ComputerName))
        }
    }
    if ($Usable.Count -gt 0) {
        $Program = if ($Path) { $Path } else { 'empctl' }
        $Parameters = @{
            Session       = $Usable.ToArray()
            ScriptBlock   = $script:RunProgram
            ArgumentList  = @($Program, $Option)
            ThrottleLimit = $ThrottleLimit
        }
        # A session that breaks is the remoting's own error; the other
        # sessions' runs still come back.
        $Action = Get-EmpErrorAction $ErrorActionPreference
        $Broken = $null
        $Returned = @(Invoke-Command @Parameters -ErrorAction $Action -ErrorVariable Broken)
        if ($Action -ne $ErrorActionPreference) {
            foreach ($Record in $Broken) { $Errors.Add($Record) }
        }
        foreach ($Item in $Returned) {
            $Item.PSObject.Properties.Add([System.Management.Automation.PSNoteProperty]::new('Program', $Program))
            $Runs[[string] $Item.RunspaceId] = $Item
        }
    }
    $Runs
}

function Invoke-EmpLocalRun {
    # In a runspace of its own, as on a remote host: an error the script
    # block catches there never reaches the caller's -ErrorVariable.
    param([string] $Program, [string] $Option)
    $InitialState = [System.Management.Automation.Runspaces.InitialSessionState]::CreateDefault2()
    $Shell = [System.Management.Automation.PowerShell]::Create($InitialState)
    try {
        # A relative path means the same as at the caller's prompt.
        $Location = $ExecutionContext.SessionState.Path.CurrentFileSystemLocation.ProviderPath
        $null = $Shell.AddCommand('Set-Location').AddParameter('LiteralPath', $Location).AddStatement()
        $null = $Shell.AddScript($script:RunProgram.ToString()).AddArgument($Program).AddArgument($Option)
        # The script block's object; Set-Location returns none.
        $Returned = $Shell.Invoke()
        if ($Returned.Count -gt 0) { $Returned[$Returned.Count - 1] }
    } finally {
        $Shell.Dispose()
    }
}

function Get-EmpTargetKey {
    param($Target)
    if ($null -eq $Target.Session) { return 'local' }
    [string] $Target.Session.InstanceId
}

function Read-EmpShowRun {
    param($Run)
    $Shown = Read-EmpShowOutput -Lines (ConvertTo-EmpLine $Run.Output)
    if ($null -eq $Shown.State -and $null -eq $Shown.Failure) {
        $Unread = Get-EmpRunFailure $Run
        $Shown.Failure = $Unread.Failure
        $Shown.Message = $Unread.Message
    }
    $Shown
}

function New-EmpSetting {
    param([string] $ComputerName, [string] $State, [string] $Message)
    $Setting = [pscustomobject] @{ ComputerName = $ComputerName; State = $State; Message = $Message }
    $Setting.PSObject.TypeNames.Insert(0, 'EmpCtl.EmpSetting')
    $Setting
}

function New-EmpSettingChange {
    param([string] $ComputerName, [string] $State, [string] $PreviousState, [bool] $Changed,
          [bool] $PowerCycleRequired, [string] $Message)
    $Setting = [pscustomobject] @{
        ComputerName       = $ComputerName
        State              = $State
        PreviousState      = $PreviousState
        Changed            = $Changed
        PowerCycleRequired = $PowerCycleRequired
        Message            = $Message
    }
    # Still an EmpCtl.EmpSetting; the extra name gives it a view of its own.
    $Setting.PSObject.TypeNames.Insert(0, 'EmpCtl.EmpSetting')
    $Setting.PSObject.TypeNames.Insert(0, 'EmpCtl.EmpSetting#Change')
    $Setting
}

function Get-EmpSetting {
    <#
    .SYNOPSIS
    Reads whether EMP on the COM2 port is enabled or disabled, on this computer or on many servers.

    .DESCRIPTION
    Runs "empctl /s" on each server and reads what it prints. Returns one EmpCtl.EmpSetting object
    per server, with ComputerName, State (Enabled, Disabled or Unknown) and Message, the program's
    own line.

    Failures are non-terminating errors, one per server, so one bad server never stops the others:
    EmpCtl.DriverUnavailable (the IPMI driver could not be opened), EmpCtl.ReadFailed (the read
    request failed), EmpCtl.UnexpectedSetting (the setting reads as neither value; the object is
    returned too, with State Unknown), EmpCtl.ProgramNotFound and EmpCtl.UnrecognizedOutput (the
    program could not be run, or is not empctl). The error's TargetObject is the server and its
    message is the program's own line. Whatever -ErrorAction says, a server that fails or a session
    that breaks leaves every other server's object; under -ErrorAction Stop the first error ends
    the command after them.

    Remote servers need only the program, not this module: the command sends a script block that
    runs the program, and reads its output here. All servers run side by side in one
    Invoke-Command.

    .PARAMETER ComputerName
    Servers to reach through PowerShell remoting over WinRM, in either edition. Takes pipeline
    input, also by property name (ComputerName, CN, DNSHostName).

    .PARAMETER Credential
    The account for -ComputerName.

    .PARAMETER Session
    Open PowerShell sessions to the servers: over WinRM (New-PSSession -ComputerName) in Windows
    PowerShell 5.1 and PowerShell 7, or over SSH (New-PSSession -HostName) in PowerShell 7 only.

    .PARAMETER ThrottleLimit
    How many servers run at once. Default 32.

    .PARAMETER Path
    The program on the target. By default the module's own program on this computer (on Windows;
    elsewhere empctl on PATH), and empctl on the server's PATH remotely.

    .EXAMPLE
    Get-EmpSetting

    Reads the setting on this computer with the module's own program.

    .EXAMPLE
    $Sessions = New-PSSession -ComputerName (Get-Content .\servers.txt)
    Get-EmpSetting -Session $Sessions -ErrorVariable Failed | Export-Csv .\emp.csv -NoTypeInformation
    $Failed | ForEach-Object { '{0}: {1}' -f $_.TargetObject, $_.Exception.Message }

    Reads the setting on every server at once, saves the results and lists the servers that failed.

    .EXAMPLE
    Get-ADComputer -Filter 'Name -like "rack7-*"' | Get-EmpSetting -Path 'C:\Program Files\empctl\empctl.exe'

    Takes the servers from the pipeline by their DNSHostName.

    .OUTPUTS
    EmpCtl.EmpSetting
    #>
    [CmdletBinding(DefaultParameterSetName = 'Local')]
    [OutputType('EmpCtl.EmpSetting')]
    param(
        [Parameter(Mandatory = $true, ParameterSetName = 'ComputerName', Position = 0,
                   ValueFromPipeline = $true, ValueFromPipelineByPropertyName = $true)]
        [Alias('CN', 'DNSHostName')]
        [ValidateNotNullOrEmpty()]
        [string[]] $ComputerName,

        [Parameter(ParameterSetName = 'ComputerName')]
        [System.Management.Automation.PSCredential]
        [System.Management.Automation.Credential()]
        $Credential = [System.Management.Automation.PSCredential]::Empty,

        [Parameter(Mandatory = $true, ParameterSetName = 'Session', ValueFromPipeline = $true)]
        [ValidateNotNullOrEmpty()]
        [System.Management.Automation.Runspaces.PSSession[]] $Session,

        [Parameter(ParameterSetName = 'ComputerName')]
        [Parameter(ParameterSetName = 'Session')]
        [ValidateRange(1, 2147483647)]
        [int] $ThrottleLimit = 32,

        [ValidateNotNullOrEmpty()]
        [string] $Path
    )
    begin {
        $Computers = New-Object System.Collections.Generic.List[string]
        $Sessions = New-Object System.Collections.Generic.List[object]
    }
    process {
        if ($PSCmdlet.ParameterSetName -eq 'ComputerName') { $Computers.AddRange($ComputerName) }
        if ($PSCmdlet.ParameterSetName -eq 'Session') { $Sessions.AddRange([object[]] $Session) }
    }
    end {
        $Open = New-EmpOpen
        try {
            Open-EmpTarget -Open $Open -ComputerName $Computers.ToArray() -Session $Sessions.ToArray() -Credential $Credential -ThrottleLimit $ThrottleLimit
            $Runs = Invoke-EmpProgram -Errors $Open.Errors -Targets $Open.Targets -Path $Path -Option $script:ShowOption -ThrottleLimit $ThrottleLimit
            foreach ($Target in $Open.Targets) {
                $Run = $Runs[(Get-EmpTargetKey $Target)]
                if ($null -eq $Run) { continue }
                $Shown = Read-EmpShowRun $Run
                if ($null -ne $Shown.State) {
                    New-EmpSetting -ComputerName $Target.Name -State $Shown.State -Message $Shown.Message
                }
                if ($null -ne $Shown.Failure) {
                    $Open.Errors.Add((New-EmpError $Shown.Failure $Shown.Message $Target.Name))
                }
            }
            Write-EmpStepError $PSCmdlet $Open
        } finally {
            Close-EmpTarget $Open
        }
    }
}

function Set-EmpSetting {
    <#
    .SYNOPSIS
    Enables or disables EMP on the COM2 port, on this computer or on many servers, changing only the
    servers whose setting differs.

    .DESCRIPTION
    On each server, runs "empctl /s" first. When the setting already is the wanted one, nothing is
    written. Otherwise, after confirmation, runs "empctl /d" or "empctl /r" once; it never retries.
    A setting that reads as neither value counts as differing. Under -WhatIf only "empctl /s" runs.

    Returns one EmpCtl.EmpSetting object per server read: ComputerName, State (the setting now:
    Enabled, Disabled, or Unknown when a change was not confirmed), PreviousState, Changed (true
    when the program confirmed the change), PowerCycleRequired and Message (the program's own
    line or lines). PowerCycleRequired is true when a change was confirmed or when the driver took
    a write that did not verify: the setting takes effect only after the server's power has been
    removed and restored, which this command never does.

    Failures are non-terminating errors, one per server: EmpCtl.DriverUnavailable,
    EmpCtl.ReadFailed, EmpCtl.WriteFailed (the write failed and the read-back did not confirm the
    setting either), EmpCtl.NotVerified (the setting read back differs), EmpCtl.ProgramNotFound and
    EmpCtl.UnrecognizedOutput. A write that failed while the setting still read back as wanted is a
    warning. The error's TargetObject is the server; its message is the program's own lines.
    Whatever -ErrorAction says, a server that fails or a session that breaks leaves every other
    server's object; under -ErrorAction Stop the first error ends the command after them, and an
    error while the servers are read ends it before anything is changed.

    .PARAMETER State
    Enabled or Disabled.

    .PARAMETER Force
    Changes without asking for confirmation (-WhatIf still changes nothing).

    .PARAMETER ComputerName
    Servers to reach through PowerShell remoting over WinRM, in either edition. Takes pipeline
    input, also by property name (ComputerName, CN, DNSHostName).

    .PARAMETER Credential
    The account for -ComputerName.

    .PARAMETER Session
    Open PowerShell sessions to the servers: over WinRM (New-PSSession -ComputerName) in Windows
    PowerShell 5.1 and PowerShell 7, or over SSH (New-PSSession -HostName) in PowerShell 7 only.

    .PARAMETER ThrottleLimit
    How many servers run at once. Default 32.

    .PARAMETER Path
    The program on the target. By default the module's own program on this computer (on Windows;
    elsewhere empctl on PATH), and empctl on the server's PATH remotely.

    .EXAMPLE
    Set-EmpSetting -State Disabled

    Disables EMP on COM2 on this computer, after asking.

    .EXAMPLE
    Set-EmpSetting -Session $Sessions -State Disabled -WhatIf

    Shows which servers would change; only "empctl /s" runs.

    .EXAMPLE
    Set-EmpSetting -Session $Sessions -State Disabled -Force | Where-Object PowerCycleRequired | Select-Object -ExpandProperty ComputerName

    Disables EMP on every server that has it enabled, without asking, and lists the servers whose
    power must be removed for the change to take effect.

    .OUTPUTS
    EmpCtl.EmpSetting
    #>
    [CmdletBinding(DefaultParameterSetName = 'Local', SupportsShouldProcess = $true, ConfirmImpact = 'High')]
    [OutputType('EmpCtl.EmpSetting')]
    param(
        [Parameter(Mandatory = $true)]
        [ValidateSet('Enabled', 'Disabled')]
        [string] $State,

        [Parameter(Mandatory = $true, ParameterSetName = 'ComputerName', Position = 0,
                   ValueFromPipeline = $true, ValueFromPipelineByPropertyName = $true)]
        [Alias('CN', 'DNSHostName')]
        [ValidateNotNullOrEmpty()]
        [string[]] $ComputerName,

        [Parameter(ParameterSetName = 'ComputerName')]
        [System.Management.Automation.PSCredential]
        [System.Management.Automation.Credential()]
        $Credential = [System.Management.Automation.PSCredential]::Empty,

        [Parameter(Mandatory = $true, ParameterSetName = 'Session', ValueFromPipeline = $true)]
        [ValidateNotNullOrEmpty()]
        [System.Management.Automation.Runspaces.PSSession[]] $Session,

        [Parameter(ParameterSetName = 'ComputerName')]
        [Parameter(ParameterSetName = 'Session')]
        [ValidateRange(1, 2147483647)]
        [int] $ThrottleLimit = 32,

        [ValidateNotNullOrEmpty()]
        [string] $Path,

        [switch] $Force
    )
    begin {
        $Computers = New-Object System.Collections.Generic.List[string]
        $Sessions = New-Object System.Collections.Generic.List[object]
        # ValidateSet ignores case; the texts and the option table do not.
        $Wanted = if ($State -eq 'Enabled') { 'Enabled' } else { 'Disabled' }
        if ($Force -and -not $PSBoundParameters.ContainsKey('Confirm')) {
            $ConfirmPreference = 'None'
        }
    }
    process {
        if ($PSCmdlet.ParameterSetName -eq 'ComputerName') { $Computers.AddRange($ComputerName) }
        if ($PSCmdlet.ParameterSetName -eq 'Session') { $Sessions.AddRange([object[]] $Session) }
    }
    end {
        $Open = New-EmpOpen
        try {
            Open-EmpTarget -Open $Open -ComputerName $Computers.ToArray() -Session $Sessions.ToArray() -Credential $Credential -ThrottleLimit $ThrottleLimit
            $Shows = Invoke-EmpProgram -Errors $Open.Errors -Targets $Open.Targets -Path $Path -Option $script:ShowOption -ThrottleLimit $ThrottleLimit

            $Differing = New-Object System.Collections.Generic.List[object]
            $Before = @{}
            foreach ($Target in $Open.Targets) {
                $Key = Get-EmpTargetKey $Target
                $Run = $Shows[$Key]
                if ($null -eq $Run) { continue }
                $Shown = Read-EmpShowRun $Run
                if ($null -eq $Shown.State -and $Shown.Failure -ne 'ReadFailed') {
                    $Open.Errors.Add((New-EmpError $Shown.Failure $Shown.Message $Target.Name))
                    continue
                }
                $Previous = if ($null -eq $Shown.State) { 'Unknown' } else { $Shown.State }
                if ($Previous -eq $Wanted) {
                    New-EmpSettingChange -ComputerName $Target.Name -State $Previous -PreviousState $Previous -Changed $false -PowerCycleRequired $false -Message $Shown.Message
                    continue
                }
                $Before[$Key] = $Previous
                $Differing.Add($Target)
            }
            # Before anything changes: under -ErrorAction Stop nothing does.
            Write-EmpStepError $PSCmdlet $Open

            $ToChange = New-Object System.Collections.Generic.List[object]
            foreach ($Target in $Differing) {
                if ($PSCmdlet.ShouldProcess($Target.Name, "Set EMP on COM2 from $($Before[(Get-EmpTargetKey $Target)]) to $Wanted")) {
                    $ToChange.Add($Target)
                }
            }
            if ($ToChange.Count -eq 0) { return }

            $Changes = Invoke-EmpProgram -Errors $Open.Errors -Targets $ToChange.ToArray() -Path $Path -Option $script:ChangeOptions[$Wanted] -ThrottleLimit $ThrottleLimit
            foreach ($Target in $ToChange) {
                $Key = Get-EmpTargetKey $Target
                $Run = $Changes[$Key]
                if ($null -eq $Run) { continue }
                $Change = Read-EmpChangeOutput -Lines (ConvertTo-EmpLine $Run.Output) -Wanted $Wanted
                if ($Change.Confirmed) {
                    New-EmpSettingChange -ComputerName $Target.Name -State $Wanted -PreviousState $Before[$Key] -Changed $true -PowerCycleRequired $true -Message $Change.Message
                    foreach ($Line in $Change.Failures) {
                        $PSCmdlet.WriteWarning("$($Target.Name): $Line")
                    }
                    continue
                }
                if ($null -eq $Change.Failure) {
                    $Unread = Get-EmpRunFailure $Run
                    $Change.Failure = $Unread.Failure
                    $Change.Message = $Unread.Message
                } elseif ($null -eq $Change.Message) {
                    $Change.Message = "'$($Run.Program) $($script:ChangeOptions[$Wanted])' did not confirm the change: $(Get-EmpRunDescription $Run)"
                }
                New-EmpSettingChange -ComputerName $Target.Name -State 'Unknown' -PreviousState $Before[$Key] -Changed $false -PowerCycleRequired $Change.Wrote -Message $Change.Message
                $Open.Errors.Add((New-EmpError $Change.Failure $Change.Message $Target.Name))
            }
            Write-EmpStepError $PSCmdlet $Open
        } finally {
            Close-EmpTarget $Open
        }
    }
}

function Test-EmpSetting {
    <#
    .SYNOPSIS
    Tests whether EMP on this computer's COM2 port is enabled or disabled, returning $true or $false.

    .DESCRIPTION
    Reads the setting once, as Get-EmpSetting does ("empctl /s"), and returns $true when it is the
    given state and $false when it is the other one. It never writes.

    A setting that cannot be read is never in the given state: the command returns $false and
    writes the error Get-EmpSetting would (EmpCtl.DriverUnavailable, EmpCtl.ReadFailed,
    EmpCtl.UnexpectedSetting for a setting that reads as neither value, EmpCtl.ProgramNotFound,
    EmpCtl.UnrecognizedOutput). So a caller that reads -ErrorVariable, or passes -ErrorAction Stop,
    tells "the other state" from "cannot tell"; one that reads only the boolean never takes a failure
    for the wanted state.

    For many servers, use Get-EmpSetting and compare each object's State.

    .PARAMETER State
    Enabled or Disabled.

    .PARAMETER Path
    The program. By default the module's own program (on Windows; elsewhere empctl on PATH).

    .EXAMPLE
    Test-EmpSetting -State Disabled

    Returns $true when EMP on COM2 is disabled on this computer.

    .EXAMPLE
    if (-not (Test-EmpSetting -State Disabled -ErrorVariable Failed -ErrorAction SilentlyContinue)) {
        if ($Failed) { "Cannot tell: $($Failed[0].Exception.Message)" } else { 'EMP on COM2 is enabled' }
    }

    Tells a setting that differs from one that could not be read.

    .OUTPUTS
    System.Boolean
    #>
    [CmdletBinding()]
    [OutputType([bool])]
    param(
        [Parameter(Mandatory = $true)]
        [ValidateSet('Enabled', 'Disabled')]
        [string] $State,

        [ValidateNotNullOrEmpty()]
        [string] $Path
    )
    # Read as Get-EmpSetting reads this computer, not through it: a caller's
    # -ErrorVariable would collect its error as well as this command's.
    $Target = New-EmpTarget -Name ([Environment]::MachineName) -Session $null
    $Open = New-EmpOpen
    $Runs = Invoke-EmpProgram -Errors $Open.Errors -Targets @($Target) -Path $Path -Option $script:ShowOption -ThrottleLimit 1
    $Shown = Read-EmpShowRun $Runs[(Get-EmpTargetKey $Target)]
    if ($null -ne $Shown.Failure) {
        $Open.Errors.Add((New-EmpError $Shown.Failure $Shown.Message $Target.Name))
    }
    Write-EmpStepError $PSCmdlet $Open
    if ($null -ne $Shown.Failure) { return $false }
    $Shown.State -eq $State
}

# Why a resource instance is not in the wanted state, as Azure Machine
# Configuration reads it. Named after the module: two modules that both
# declare a plain Reason class cannot be used in one configuration.
class EmpCtlReason {
    [DscProperty()]
    [string] $Code

    [DscProperty()]
    [string] $Phrase
}

# EMP on this computer's COM2 port as a DSC resource, for Windows PowerShell's
# Local Configuration Manager, Azure Machine Configuration, Ansible's win_dsc
# and DSC v3's PowerShell adapter. Only strings and string sets, which CIM
# carries in Windows PowerShell 5.1. It reads and changes the setting through
# Get-EmpSetting and Set-EmpSetting, so it keeps their rules: read first,
# write only a setting that differs, once, and confirm only a matching
# read-back. Every failure throws with the program's own lines.
[DscResource()]
class EmpCom2Setting {
    [DscProperty(Key)]
    [ValidateSet('Yes')]
    [string] $IsSingleInstance

    [DscProperty(Mandatory)]
    [ValidateSet('Enabled', 'Disabled')]
    [string] $State

    # The program, as Get-EmpSetting's -Path; by default the module's own.
    [DscProperty()]
    [string] $Path

    [DscProperty(NotConfigurable)]
    [EmpCtlReason[]] $Reasons

    [EmpCom2Setting] Get() {
        $Current = [EmpCom2Setting]::new()
        $Current.IsSingleInstance = 'Yes'
        $Current.Path = $this.Path
        $Current.State = $this.ReadState()
        $Current.Reasons = @()
        if (-not [string]::IsNullOrEmpty($this.State) -and $Current.State -ne $this.State) {
            $Reason = [EmpCtlReason]::new()
            $Reason.Code = 'EmpCom2Setting:EmpCom2Setting:State'
            $Reason.Phrase = "EMP on COM2 is $($Current.State), not $($this.WantedState())."
            $Current.Reasons = @($Reason)
        }
        return $Current
    }

    [bool] Test() {
        return $this.ReadState() -eq $this.State
    }

    [void] Set() {
        $Parameters = $this.ProgramParameters()
        $Failed = $null
        # Under the caller's -WhatIf preference Set would change nothing and
        # still return as if it had.
        $Result = @(Set-EmpSetting -State $this.State -Force -WhatIf:$false @Parameters -ErrorAction SilentlyContinue -ErrorVariable Failed)
        if ($Failed.Count -gt 0) { throw $Failed[0] }
        if ($Result.Count -eq 1 -and $Result[0].Changed) {
            # Tells the configuration manager that the change waits for a
            # restart; the warning says that only a power cycle applies it.
            $global:DSCMachineStatus = 1
            Write-Warning $script:PowerCycleNotice
        }
    }

    # Enabled or Disabled, read with Get-EmpSetting; any failure, and a
    # setting that reads as neither, throws the command's error.
    hidden [string] ReadState() {
        $Parameters = $this.ProgramParameters()
        $Failed = $null
        $Read = @(Get-EmpSetting @Parameters -ErrorAction SilentlyContinue -ErrorVariable Failed)
        if ($Failed.Count -gt 0) { throw $Failed[0] }
        return $Read[0].State
    }

    hidden [hashtable] ProgramParameters() {
        $Parameters = @{}
        if (-not [string]::IsNullOrEmpty($this.Path)) { $Parameters.Path = $this.Path }
        return $Parameters
    }

    # State as ValidateSet lets it through in any case, spelled as the
    # commands report it.
    hidden [string] WantedState() {
        foreach ($Known in 'Enabled', 'Disabled') {
            if ($Known -eq $this.State) { return $Known }
        }
        return $this.State
    }
}

Export-ModuleMember -Function Get-EmpSetting, Set-EmpSetting, Test-EmpSetting
