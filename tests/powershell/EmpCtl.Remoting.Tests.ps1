# The commands across PowerShell sessions: several simulated servers, each a
# network namespace of its own with its own ipmidev-sim and sshd, reached
# over SSH remoting from one pwsh. The servers have only the program (a
# wrapper on their PATH that records each run), not the module. Needs root.
BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
    $Texts = Get-ExpectedText
    function Line([string] $Name, [int[]] $Values = @()) { Get-MessageLine $Texts[$Name] $Values }

    $Fleet = New-SimulatedFleet -Work (Join-Path $TestDrive 'fleet')
    # The options on which srv-breaks breaks its session, one per line.
    $BreakOn = Join-Path $Fleet.Work 'break-on'
    Set-Content -LiteralPath $BreakOn -Value @()
    # Name -> ipmidev-sim's arguments ($null: no driver), whether the
    # program is on the server's PATH, and whether the server is left out of
    # $Sessions, for cases of its own.
    $Layout = [ordered]@{
        'srv-enabled'    = @{ Sim = @('--setting', 'b4'); Program = $true }
        'srv-disabled'   = @{ Sim = @('--setting', '34'); Program = $true }
        'srv-no-driver'  = @{ Sim = $null; Program = $true }
        'srv-read-fails' = @{ Sim = @('--setting', 'b4', '--fail-read', '1f'); Program = $true }
        'srv-no-program' = @{ Sim = @('--setting', 'b4'); Program = $false }
        # Reached only through $Repeated, given twice to one call.
        'srv-repeated'   = @{ Sim = @('--setting', 'b4'); Program = $true; Alone = $true }
        # Its program breaks its session (New-ProgramWrapper -BreakOn), so
        # each case opens a session of its own.
        'srv-breaks'     = @{ Sim = @('--setting', 'b4'); Program = $true; Alone = $true }
        # Changed beside srv-breaks, from the same setting.
        'srv-peer'       = @{ Sim = @('--setting', 'b4'); Program = $true; Alone = $true }
    }
    $Servers = @{}
    foreach ($Name in $Layout.Keys) {
        $Planned = $Layout[$Name]
        $Bin = $null
        $RunsFile = Join-Path $Fleet.Work "$Name.runs"
        if ($Planned.Program) {
            $Wrapper = @{ Folder = Join-Path $Fleet.Work "$Name-bin"; Program = $env:EMPCTL_PATH; RunsFile = $RunsFile }
            if ($Name -eq 'srv-breaks') { $Wrapper.BreakOn = $BreakOn }
            $Bin = Split-Path (New-ProgramWrapper @Wrapper)
        }
        $Parameters = @{ Fleet = $Fleet; Name = $Name; ProgramFolder = $Bin }
        if ($null -eq $Planned.Sim) { $Parameters.NoDriver = $true } else { $Parameters.SimArguments = $Planned.Sim }
        $Server = Add-SimulatedServer @Parameters
        $Server | Add-Member -NotePropertyName RunsFile -NotePropertyValue $RunsFile
        $Servers[$Name] = $Server
    }
    $Opened = @(New-SimulatedServerSession -Fleet $Fleet -Name @($Layout.Keys | Where-Object { $_ -ne 'srv-breaks' }) -ErrorAction Stop)
    $Sessions = @($Opened | Where-Object { -not $Layout[$_.ComputerName].ContainsKey('Alone') })
    $Repeated = $Opened | Where-Object ComputerName -EQ 'srv-repeated'

    # Each server's runs and wire since the last look, and its setting.
    $Seen = @{}
    foreach ($Name in $Servers.Keys) { $Seen[$Name] = @{ Runs = 0; Wire = 0 } }
    function Get-Left([string] $Name) {
        $Server = $Servers[$Name]
        $Runs = Get-FileLine $Server.RunsFile
        $Wire = @()
        $Left = [pscustomobject]@{ Runs = @($Runs | Select-Object -Skip $Seen[$Name].Runs); Wire = @(); Setting = $null }
        if ($null -ne $Server.Device) {
            $Wire = Get-WireLog $Server.Device
            $Left.Wire = @($Wire | Select-Object -Skip $Seen[$Name].Wire)
            $Left.Setting = Get-StoredSetting $Server.Device
        }
        $Seen[$Name] = @{ Runs = $Runs.Count; Wire = $Wire.Count }
        $Left
    }

    function Get-ErrorSummary($Errors) {
        $Summary = @{}
        foreach ($Failed in $Errors) {
            $Summary[[string] $Failed.TargetObject] = @($Failed.FullyQualifiedErrorId, $Failed.Exception.Message)
        }
        $Summary
    }
}

AfterAll {
    Remove-SimulatedFleet $Fleet
}

Describe 'Across sessions' {
    It 'Get-EmpSetting reads every server in one call, with an error for each bad one' {
        $Output = @(Get-EmpSetting -Session $Sessions -ErrorVariable Failed -ErrorAction SilentlyContinue)

        $Output | ForEach-Object { "$($_.ComputerName)=$($_.State): $($_.Message)" } | Sort-Object |
            Should -Be @("srv-disabled=Disabled: $(Line SHOWS_DISABLED)", "srv-enabled=Enabled: $(Line SHOWS_ENABLED)")
        $Errors = Get-ErrorSummary $Failed
        $Errors.Count | Should -Be 3
        $Errors['srv-no-driver'] | Should -BeExactly @('EmpCtl.DriverUnavailable,Get-EmpSetting', (Line NO_DEVICE))
        $Errors['srv-read-fails'] | Should -BeExactly @('EmpCtl.ReadFailed,Get-EmpSetting', (Line FORMAT_READBACK_FAILURE 0x1f))
        $Errors['srv-no-program'][0] | Should -BeExactly 'EmpCtl.ProgramNotFound,Get-EmpSetting'
        $Errors['srv-no-program'][1] | Should -BeLike "Could not run empctl as 'empctl': *"
        foreach ($Name in 'srv-enabled', 'srv-disabled', 'srv-no-driver', 'srv-read-fails') {
            (Get-Left $Name).Runs | Should -BeExactly @('/s') -Because $Name
        }
        (Get-Left 'srv-no-program').Runs | Should -BeNullOrEmpty
    }

    It 'Set-EmpSetting -WhatIf runs only /s on each server' {
        $Output = @(Set-EmpSetting -Session $Sessions -State Disabled -WhatIf -ErrorAction SilentlyContinue)

        $Output | ForEach-Object { "$($_.ComputerName)=$($_.State)" } | Should -Be @('srv-disabled=Disabled')
        (Get-Left 'srv-no-driver').Runs | Should -BeExactly @('/s')
        foreach ($Name in 'srv-enabled', 'srv-disabled', 'srv-read-fails') {
            $Left = Get-Left $Name
            $Left.Runs | Should -BeExactly @('/s') -Because $Name
            $Left.Wire | Should -BeExactly @($Texts.WIRE_READ) -Because $Name
        }
        (Get-Left 'srv-enabled').Setting | Should -Be $Texts.SETTING_ENABLED
    }

    It 'Set-EmpSetting changes only the servers that differ, and reports each failure' {
        $Output = @(Set-EmpSetting -Session $Sessions -State Disabled -Force -ErrorVariable Failed -ErrorAction SilentlyContinue)

        $Output | ForEach-Object { '{0}: {1} -> {2}, changed {3}, power cycle {4}' -f $_.ComputerName, $_.PreviousState, $_.State, $_.Changed, $_.PowerCycleRequired } |
            Sort-Object | Should -Be @(
                'srv-disabled: Disabled -> Disabled, changed False, power cycle False'
                'srv-enabled: Enabled -> Disabled, changed True, power cycle True'
                'srv-read-fails: Unknown -> Unknown, changed False, power cycle True'
            )
        $Errors = Get-ErrorSummary $Failed
        $Errors.Keys | Sort-Object | Should -Be @('srv-no-driver', 'srv-no-program', 'srv-read-fails')
        $Errors['srv-no-driver'][0] | Should -BeExactly 'EmpCtl.DriverUnavailable,Set-EmpSetting'
        $Errors['srv-read-fails'] | Should -BeExactly @('EmpCtl.ReadFailed,Set-EmpSetting', (Line FORMAT_READBACK_FAILURE 0x1f))

        $Changed = Get-Left 'srv-enabled'
        $Changed.Runs | Should -BeExactly @('/s', '/d')
        $Changed.Wire | Should -BeExactly @($Texts.WIRE_READ, $Texts.WIRE_WRITE_DISABLED, $Texts.WIRE_READ)
        $Changed.Setting | Should -Be $Texts.SETTING_DISABLED
        $Kept = Get-Left 'srv-disabled'
        $Kept.Runs | Should -BeExactly @('/s')
        $Kept.Wire | Should -BeExactly @($Texts.WIRE_READ)
        (Get-Left 'srv-no-driver').Runs | Should -BeExactly @('/s')
        (Get-Left 'srv-read-fails').Runs | Should -BeExactly @('/s', '/d')
    }

    It '<Command> given one session twice <How> runs it once' -ForEach @(
        @{ Command = 'Get-EmpSetting'; How = 'on the command line' }
        @{ Command = 'Get-EmpSetting'; How = 'through the pipeline' }
        @{ Command = 'Set-EmpSetting'; How = 'on the command line' }
        @{ Command = 'Set-EmpSetting'; How = 'through the pipeline' }
    ) {
        $Before = Get-Left 'srv-repeated'
        $Parameters = @{ ErrorVariable = 'Failed'; ErrorAction = 'SilentlyContinue' }
        $Expected = @{ Runs = @('/s'); Wire = @($Texts.WIRE_READ) }
        if ($Command -eq 'Set-EmpSetting') {
            # Each Set case changes the setting, to the other value.
            if ($Before.Setting -eq $Texts.SETTING_ENABLED) {
                $Parameters.State = 'Disabled'
                $Expected = @{ Runs = @('/s', '/d'); Wire = @($Texts.WIRE_READ, $Texts.WIRE_WRITE_DISABLED, $Texts.WIRE_READ) }
            } else {
                $Parameters.State = 'Enabled'
                $Expected = @{ Runs = @('/s', '/r'); Wire = @($Texts.WIRE_READ, $Texts.WIRE_WRITE_ENABLED, $Texts.WIRE_READ) }
            }
            $Parameters.Force = $true
        }
        $Output = if ($How -eq 'on the command line') {
            @(& $Command -Session $Repeated, $Repeated @Parameters)
        } else {
            @($Repeated, $Repeated | & $Command @Parameters)
        }

        $Failed | Should -BeNullOrEmpty
        $Output.Count | Should -Be 1
        $Output[0].ComputerName | Should -Be 'srv-repeated'
        if ($Command -eq 'Set-EmpSetting') { $Output[0].Changed | Should -BeTrue }
        $Left = Get-Left 'srv-repeated'
        $Left.Runs | Should -BeExactly $Expected.Runs
        $Left.Wire | Should -BeExactly $Expected.Wire
    }

    It '-ThrottleLimit reaches the remoting that runs the servers' {
        Mock -ModuleName EmpCtl Invoke-Command { Microsoft.PowerShell.Core\Invoke-Command @PesterBoundParameters }
        $Output = @(Get-EmpSetting -Session $Sessions -ThrottleLimit 2 -ErrorAction SilentlyContinue)

        $Output.Count | Should -Be 2
        Should -Invoke Invoke-Command -ModuleName EmpCtl -Times 1 -Exactly -ParameterFilter { $PesterBoundParameters.ThrottleLimit -eq 2 }
        foreach ($Name in $Servers.Keys) { $null = Get-Left $Name }
    }

    It '-ErrorAction Stop ends with the first bad server''s own error, after every good server''s object' {
        # The bad servers first: their errors wait for the others' objects.
        $Bad = @($Sessions | Where-Object ComputerName -In 'srv-no-driver', 'srv-read-fails', 'srv-no-program')
        $Good = @($Sessions | Where-Object ComputerName -In 'srv-enabled', 'srv-disabled')
        $Output = New-Object System.Collections.Generic.List[object]
        $Thrown = $null
        try { Get-EmpSetting -Session ($Bad + $Good) -ErrorAction Stop | ForEach-Object { $Output.Add($_) } } catch { $Thrown = $_ }

        $Thrown.FullyQualifiedErrorId | Should -BeIn @('EmpCtl.DriverUnavailable,Get-EmpSetting', 'EmpCtl.ReadFailed,Get-EmpSetting', 'EmpCtl.ProgramNotFound,Get-EmpSetting')
        $Output.ComputerName | Sort-Object | Should -Be @('srv-disabled', 'srv-enabled')
        foreach ($Name in $Servers.Keys) { $null = Get-Left $Name }
    }

    It 'Set-EmpSetting -ErrorAction Stop changes nothing when a server could not be read' {
        # srv-disabled differs, and would be changed.
        $Thrown = $null
        try { $null = Set-EmpSetting -Session $Sessions -State Enabled -Force -ErrorAction Stop } catch { $Thrown = $_ }

        $Thrown.FullyQualifiedErrorId | Should -BeIn @('EmpCtl.DriverUnavailable,Set-EmpSetting', 'EmpCtl.ProgramNotFound,Set-EmpSetting')
        foreach ($Name in $Servers.Keys) {
            $Left = Get-Left $Name
            $Left.Runs | Should -Not -Contain '/r' -Because $Name
        }
        (Get-Left 'srv-disabled').Setting | Should -Be $Texts.SETTING_DISABLED
    }

    It 'a session that cannot run is an error of its own, and the others still answer' {
        $Closed = New-SimulatedServerSession -Fleet $Fleet -Name 'srv-disabled' -ErrorAction Stop
        Remove-PSSession $Closed
        $Open = $Sessions | Where-Object ComputerName -EQ 'srv-enabled'
        $Output = @(Get-EmpSetting -Session $Open, $Closed -ErrorVariable Failed -ErrorAction SilentlyContinue)

        $Output.ComputerName | Should -Be @('srv-enabled')
        @($Failed).Count | Should -Be 1
        $Failed[0].FullyQualifiedErrorId | Should -BeExactly 'EmpCtl.SessionUnavailable,Get-EmpSetting'
        $Failed[0].TargetObject | Should -Be 'srv-disabled'
        $Failed[0].Exception.Message | Should -Match 'Closed'
        # Nor does a call whose every session is closed end: it has one error each.
        Get-EmpSetting -Session $Closed -ErrorVariable Failed -ErrorAction SilentlyContinue | Should -BeNullOrEmpty
        $Failed.FullyQualifiedErrorId | Should -BeExactly @('EmpCtl.SessionUnavailable,Get-EmpSetting')
        foreach ($Name in $Servers.Keys) { $null = Get-Left $Name }
    }
}

Describe 'A session that breaks in the middle of a call' {
    BeforeAll {
        # The remoting as Windows PowerShell 5.1 runs it: an error it writes
        # under an inherited -ErrorAction Ignore ends it.
        Mock -ModuleName EmpCtl Invoke-Command {
            Invoke-AsWindowsPowerShell51 -Command 'Microsoft.PowerShell.Core\Invoke-Command' -Parameters $PesterBoundParameters -Module EmpCtl
        }
        $Peer = $Opened | Where-Object ComputerName -EQ 'srv-peer'
    }

    AfterEach {
        Set-Content -LiteralPath $BreakOn -Value @()
    }

    It '<Command> -ErrorAction <Action> still returns every other server''s object' -ForEach @(
        @{ Command = 'Get-EmpSetting'; Action = 'Ignore' }
        @{ Command = 'Get-EmpSetting'; Action = 'SilentlyContinue' }
        @{ Command = 'Get-EmpSetting'; Action = 'Stop' }
        @{ Command = 'Set-EmpSetting'; Action = 'Ignore' }
        @{ Command = 'Set-EmpSetting'; Action = 'SilentlyContinue' }
        @{ Command = 'Set-EmpSetting'; Action = 'Stop' }
    ) {
        $Breaking = New-SimulatedServerSession -Fleet $Fleet -Name 'srv-breaks' -ErrorAction Stop
        if ($Command -eq 'Get-EmpSetting') {
            # It breaks while the others' reads run beside it.
            $Break = @{ Option = '/s'; Runs = @('/s'); Wire = @($Texts.WIRE_READ) }
            $Parameters = @{ Session = @($Sessions | Where-Object ComputerName -In 'srv-enabled', 'srv-disabled') + $Breaking }
            # As other cases left them.
            $Expected = foreach ($Name in 'srv-disabled', 'srv-enabled') {
                $State = if ((Get-StoredSetting $Servers[$Name].Device) -eq $Texts.SETTING_ENABLED) { 'Enabled' } else { 'Disabled' }
                "$Name=$State"
            }
        } else {
            # Both change each time, so they hold the same setting; srv-breaks
            # breaks after its change was written.
            $Setting = Get-StoredSetting $Servers['srv-peer'].Device
            Get-StoredSetting $Servers['srv-breaks'].Device | Should -Be $Setting
            $Wanted = if ($Setting -eq $Texts.SETTING_ENABLED) { 'Disabled' } else { 'Enabled' }
            $Write = if ($Wanted -eq 'Disabled') { $Texts.WIRE_WRITE_DISABLED } else { $Texts.WIRE_WRITE_ENABLED }
            $Option = if ($Wanted -eq 'Disabled') { '/d' } else { '/r' }
            $Break = @{ Option = $Option; Runs = @('/s', $Option); Wire = @($Texts.WIRE_READ, $Write, $Texts.WIRE_READ) }
            $Parameters = @{ Session = $Peer, $Breaking; State = $Wanted; Force = $true }
            $Expected = @("srv-peer=$Wanted")
        }
        Set-Content -LiteralPath $BreakOn -Value $Break.Option
        $null = Get-Left 'srv-breaks'
        $ErrorsBefore = $Error.Count
        $Output = New-Object System.Collections.Generic.List[object]
        $Thrown = $null
        try {
            & $Command @Parameters -ErrorAction $Action -ErrorVariable Failed | ForEach-Object { $Output.Add($_) }
        } catch {
            $Thrown = $_
        }

        $Output | ForEach-Object { "$($_.ComputerName)=$($_.State)" } | Sort-Object | Should -Be $Expected
        switch ($Action) {
            'Ignore' {
                $Thrown | Should -BeNullOrEmpty
                $Failed | Should -BeNullOrEmpty
                $Error.Count | Should -Be $ErrorsBefore
            }
            'SilentlyContinue' {
                $Thrown | Should -BeNullOrEmpty
                @($Failed).Count | Should -Be 1
                [string] $Failed[0].TargetObject | Should -Be 'srv-breaks'
            }
            'Stop' {
                [string] $Thrown.TargetObject | Should -Be 'srv-breaks'
            }
        }
        $Breaking.State | Should -Be 'Broken'
        $Left = Get-Left 'srv-breaks'
        $Left.Runs | Should -BeExactly $Break.Runs
        $Left.Wire | Should -BeExactly $Break.Wire
        foreach ($Name in $Servers.Keys) { $null = Get-Left $Name }
    }
}

Describe '-ComputerName' {
    BeforeAll {
        # WinRM is not here: the sessions the command opens go over SSH to
        # the simulated servers of the same names, opened as Windows
        # PowerShell 5.1 would.
        Mock -ModuleName EmpCtl New-PSSession {
            $Parameters = @{ Fleet = $Fleet; Name = $ComputerName }
            if ($PesterBoundParameters.ContainsKey('ErrorAction')) { $Parameters.ErrorAction = $PesterBoundParameters.ErrorAction }
            Invoke-AsWindowsPowerShell51 -Command 'New-SimulatedServerSession' -Parameters $Parameters -Module EmpCtl
        }
    }

    It 'takes servers by property name, opens one session each, and closes them' {
        $Credential = New-Object System.Management.Automation.PSCredential 'admin', (ConvertTo-SecureString 'unused' -AsPlainText -Force)
        $Before = @(Get-PSSession).Count
        $Output = @([pscustomobject]@{ DNSHostName = 'srv-disabled' }, [pscustomobject]@{ DNSHostName = 'srv-gone' }, [pscustomobject]@{ DNSHostName = 'srv-no-driver' } |
            Get-EmpSetting -Credential $Credential -ThrottleLimit 5 -ErrorVariable Failed -ErrorAction SilentlyContinue)

        $Output | ForEach-Object { "$($_.ComputerName)=$($_.State)" } | Should -Be @('srv-disabled=Disabled')
        # Read as bound: a parameter left out would read the test's own $Credential.
        Should -Invoke New-PSSession -ModuleName EmpCtl -Times 1 -Exactly -ParameterFilter {
            ($ComputerName -join ',') -eq 'srv-disabled,srv-gone,srv-no-driver' -and $PesterBoundParameters.Credential.UserName -eq 'admin' -and $PesterBoundParameters.ThrottleLimit -eq 5
        }
        # One error for the server that cannot be reached (the remoting's
        # own), one for the server without a driver.
        @($Failed).Count | Should -Be 2
        $Failed[0].FullyQualifiedErrorId | Should -Not -BeLike 'EmpCtl.*'
        [string] $Failed[0] | Should -Match 'srv-gone'
        $Failed[1].FullyQualifiedErrorId | Should -BeExactly 'EmpCtl.DriverUnavailable,Get-EmpSetting'
        @(Get-PSSession).Count | Should -Be $Before
        foreach ($Name in $Servers.Keys) { $null = Get-Left $Name }
    }

    It 'reaches a server named twice once, <How>' -ForEach @(
        @{ How = 'on the command line, in another letter case'; Names = @('srv-repeated', 'SRV-Repeated') }
        @{ How = 'through the pipeline'; Names = @('srv-repeated', 'srv-repeated') }
    ) {
        $null = Get-Left 'srv-repeated'
        if ((Get-StoredSetting $Servers['srv-repeated'].Device) -eq $Texts.SETTING_ENABLED) {
            $Wanted = 'Disabled'; $Option = '/d'; $Write = $Texts.WIRE_WRITE_DISABLED
        } else {
            $Wanted = 'Enabled'; $Option = '/r'; $Write = $Texts.WIRE_WRITE_ENABLED
        }
        $Output = if ($How -like 'on the command line*') {
            @(Set-EmpSetting -ComputerName $Names -State $Wanted -Force -ErrorVariable Failed -ErrorAction SilentlyContinue)
        } else {
            @($Names | Set-EmpSetting -State $Wanted -Force -ErrorVariable Failed -ErrorAction SilentlyContinue)
        }

        $Failed | Should -BeNullOrEmpty
        $Output.Count | Should -Be 1
        $Output[0].Changed | Should -BeTrue
        Should -Invoke New-PSSession -ModuleName EmpCtl -Times 1 -Exactly -ParameterFilter { ($ComputerName -join ',') -eq 'srv-repeated' }
        $Left = Get-Left 'srv-repeated'
        $Left.Runs | Should -BeExactly @('/s', $Option)
        $Left.Wire | Should -BeExactly @($Texts.WIRE_READ, $Write, $Texts.WIRE_READ)
    }

    It '-ErrorAction <Action>: a computer that cannot be reached leaves the other''s object, and no session open' -ForEach @(
        @{ Action = 'Ignore' }
        @{ Action = 'SilentlyContinue' }
        @{ Action = 'Stop' }
    ) {
        $Before = @(Get-PSSession).Count
        $Output = New-Object System.Collections.Generic.List[object]
        $Thrown = $null
        try {
            Get-EmpSetting -ComputerName 'srv-disabled', 'srv-gone' -ErrorAction $Action -ErrorVariable Failed | ForEach-Object { $Output.Add($_) }
        } catch {
            $Thrown = $_
        }

        $Output | ForEach-Object { "$($_.ComputerName)=$($_.State)" } | Should -Be @('srv-disabled=Disabled')
        switch ($Action) {
            'Ignore' {
                $Thrown | Should -BeNullOrEmpty
                $Failed | Should -BeNullOrEmpty
            }
            'SilentlyContinue' {
                $Thrown | Should -BeNullOrEmpty
                @($Failed).Count | Should -Be 1
                [string] $Failed[0] | Should -Match 'srv-gone'
            }
            'Stop' {
                [string] $Thrown | Should -Match 'srv-gone'
            }
        }
        @(Get-PSSession).Count | Should -Be $Before
        foreach ($Name in $Servers.Keys) { $null = Get-Left $Name }
    }

    It 'runs nothing on this computer when no server named can be reached' {
        $Runs = Join-Path $TestDrive 'local.runs'
        $Program = New-ProgramWrapper -Folder (Join-Path $TestDrive 'local-bin') -Program $env:EMPCTL_PATH -RunsFile $Runs
        $Output = @(Get-EmpSetting -ComputerName 'srv-gone' -Path $Program -ErrorVariable Failed -ErrorAction SilentlyContinue)

        $Output.Count | Should -Be 0
        @($Failed).Count | Should -Be 1
        [string] $Failed[0] | Should -Match 'srv-gone'
        Test-Path -LiteralPath $Runs | Should -BeFalse
    }
}
