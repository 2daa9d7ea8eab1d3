# What the PowerShell suites and bench/powershell-fanout share: the tool's
# expected texts, wrappers around the program, simulated devices, and
# simulated servers reached over SSH remoting.
Set-StrictMode -Version Latest

$script:StartSeconds = 10
# The simulator's ready line, from the expected texts when first needed.
$script:SimReadyLine = $null

function Get-ExpectedText {
    # The tool's texts and wire lines from its own test suite
    # (print_expected_texts), so that a changed message fails here too.
    $Json = & $env:EMPCTL_EXPECTED_TEXTS
    if ($LASTEXITCODE -ne 0) { throw "$env:EMPCTL_EXPECTED_TEXTS ended with $LASTEXITCODE" }
    $Texts = @{}
    foreach ($Property in ($Json -join "`n" | ConvertFrom-Json).PSObject.Properties) {
        $Texts[$Property.Name] = $Property.Value
    }
    $Texts
}

function Format-ExpectedText {
    # A FORMAT_ text with its %x placeholders filled, as the tool prints them.
    param([string] $Text, [int[]] $Values = @())
    $Parts = $Text -split '%x'
    $Filled = $Parts[0]
    for ($Index = 1; $Index -lt $Parts.Count; $Index++) {
        $Filled += ('{0:x}' -f $Values[$Index - 1]) + $Parts[$Index]
    }
    $Filled
}

function Get-MessageLine {
    # The first non-blank line of one of the tool's texts, placeholders filled.
    param([string] $Text, [int[]] $Values = @())
    @((Format-ExpectedText $Text $Values) -split "`n" | Where-Object { $_ -ne '' })[0]
}

function New-ProgramWrapper {
    # A script that records each run's arguments in RunsFile, one line per
    # run, then runs Program; with Crlf its lines end in CR LF as on Windows.
    # With BreakOn, a run whose option is a line of that file runs Program,
    # then kills the process that started it: on a simulated server, the
    # session's pwsh, so that the session breaks in the middle of a call,
    # after the program did its work.
    param([string] $Folder, [string] $Program, [string] $RunsFile, [switch] $Crlf, [string] $BreakOn)
    New-Item -ItemType Directory -Force -Path $Folder | Out-Null
    $Wrapper = Join-Path $Folder 'empctl'
    $Run = "'$Program' `"`$@`""
    $Break = ''
    if ($BreakOn) {
        $Break = "if grep -qxF -- `"`$1`" '$BreakOn' 2>/dev/null; then $Run >/dev/null 2>&1; kill -KILL `$PPID; exit 1; fi`n"
    }
    if ($Crlf) { $Run = "$Run | sed 's/`$/\r/'" } else { $Run = "exec $Run" }
    $Script = "#!/bin/sh`necho `"`$*`" >>'$RunsFile'`n$Break$Run`n"
    [System.IO.File]::WriteAllText($Wrapper, $Script)
    chmod 755 $Wrapper
    $Wrapper
}

function Get-InheritedErrorAction {
    # The $ErrorActionPreference a cmdlet called from the module Module finds
    # when it is given no -ErrorAction: the nearest of the module's frames on
    # the call stack that holds one (an advanced function called with
    # -ErrorAction does), else the global one, as scopes are searched in the
    # module's session state.
    param([string] $Module)
    $InModule = $false
    foreach ($Frame in @(Get-PSCallStack)) {
        $Command = $Frame.InvocationInfo.MyCommand
        if ($null -ne $Command -and $null -ne $Command.Module -and $Command.Module.Name -eq $Module) {
            $InModule = $true
            $Variables = $Frame.GetFrameVariables()
            if ($Variables.ContainsKey('ErrorActionPreference')) { return [string] $Variables['ErrorActionPreference'].Value }
        } elseif ($InModule) {
            break
        }
    }
    [string] $global:ErrorActionPreference
}

function Invoke-AsWindowsPowerShell51 {
    # Runs the cmdlet Command (module-qualified where a Pester mock of that
    # name calls this) with the Parameters the module Module called it with,
    # as Windows PowerShell 5.1 would: a cmdlet that writes an error while the
    # -ErrorAction it inherits is Ignore throws NotSupportedException instead
    # (its preference lookup refuses Ignore and resets the variable;
    # PowerShell issue 1759, fixed in 7.0), ending it at that error. Stricter
    # than 5.1 only in returning none of the cmdlet's output then.
    param([string] $Command, [System.Collections.IDictionary] $Parameters, [string] $Module)
    # The mock itself takes the common variables; the cmdlet's errors and
    # output reach them through it.
    $Passed = @{}
    foreach ($Key in $Parameters.Keys) {
        if ($Key -notin 'ErrorVariable', 'OutVariable', 'WarningVariable', 'InformationVariable', 'OutBuffer', 'PipelineVariable') {
            $Passed[$Key] = $Parameters[$Key]
        }
    }
    if ($Passed.ContainsKey('ErrorAction')) { return & $Command @Passed }
    # Not given one, the cmdlet finds the module's, not this function's.
    $Inherited = Get-InheritedErrorAction $Module
    if ($Inherited -ne 'Ignore') { return & $Command @Passed -ErrorAction $Inherited }
    $Written = $null
    $Output = & $Command @Passed -ErrorAction SilentlyContinue -ErrorVariable Written
    if (@($Written).Count -gt 0) {
        throw (New-Object System.NotSupportedException 'The value Ignore is not supported for an ActionPreference variable. The provided value should be used only as a value for a preference parameter, and has been replaced by the default value. For more information, see the Help topic, "about_Preference_Variables."')
    }
    $Output
}

function Get-FileLine {
    param([string] $Path)
    if (-not (Test-Path -LiteralPath $Path)) { return , @() }
    , @(Get-Content -LiteralPath $Path)
}

function Wait-ReadyLine {
    # The first line the process prints, or null when it prints none within
    # the start-up time.
    param([System.Diagnostics.Process] $Process)
    $Line = $Process.StandardOutput.ReadLineAsync()
    if ($Line.Wait([TimeSpan]::FromSeconds($script:StartSeconds))) { return $Line.Result }
    $null
}

function Start-SimulatedDevice {
    # An ipmidev-sim in this process's network namespace, or, with
    # Namespace, in that named one; its wire log and stored setting go to
    # Folder.
    param([string] $Folder, [string[]] $Arguments = @(), [string] $Namespace)
    New-Item -ItemType Directory -Force -Path $Folder | Out-Null
    $Device = [pscustomobject]@{
        Log     = Join-Path $Folder 'wire.log'
        State   = Join-Path $Folder 'setting'
        Process = $null
    }
    $Command = @($env:EMPCTL_SIM_PATH, '--log', $Device.Log, '--state', $Device.State) + $Arguments
    if ($Namespace) { $Command = @('nsenter', "--net=/run/netns/$Namespace") + $Command }
    $Start = New-Object System.Diagnostics.ProcessStartInfo
    $Start.FileName = $Command[0]
    foreach ($Argument in $Command[1..($Command.Count - 1)]) { $Start.ArgumentList.Add($Argument) }
    $Start.RedirectStandardOutput = $true
    $Start.RedirectStandardError = $true
    $Start.UseShellExecute = $false
    $Device.Process = [System.Diagnostics.Process]::Start($Start)
    $Ready = Wait-ReadyLine $Device.Process
    if ($null -eq $script:SimReadyLine) { $script:SimReadyLine = (Get-ExpectedText).SIM_READY_LINE }
    if ($Ready -ne $script:SimReadyLine) {
        Stop-ProcessById $Device.Process
        throw "ipmidev-sim $($Arguments -join ' ') did not start: $($Device.Process.StandardError.ReadToEnd().Trim()) (ready line '$Ready')"
    }
    $Device
}

function Stop-ProcessById {
    # SIGTERM, then SIGKILL when it has not ended in 10 s.
    param([System.Diagnostics.Process] $Process)
    if ($null -eq $Process -or $Process.HasExited) { return }
    kill -TERM $Process.Id 2>$null
    if (-not $Process.WaitForExit(10000)) { $Process.Kill(); $Process.WaitForExit() }
}

function Stop-SimulatedDevice {
    param($Device)
    if ($null -ne $Device) { Stop-ProcessById $Device.Process }
}

function Get-WireLog {
    # Requests the simulated driver received, one line each.
    param($Device)
    Get-FileLine $Device.Log
}

function Get-StoredSetting {
    # The setting byte the simulated driver holds.
    param($Device)
    [Convert]::ToInt32((Get-Content -LiteralPath $Device.State -Raw).Trim(), 16)
}

function Start-ProgramCase {
    # A case's simulated device (Case.Sim: ipmidev-sim's arguments, $null for
    # no driver) and program (Case.Program: Empctl, the native program through
    # a wrapper that records each run, its lines in CR LF with Case.Crlf;
    # Missing, a file that is not there; NotEmpctl, a program that is not
    # empctl), in a folder of its own under Folder. The wrapper's folder has a
    # space and a quote in its name.
    param([string] $Folder, [hashtable] $Case)
    $Folder = Join-Path $Folder ([guid]::NewGuid().ToString('n'))
    New-Item -ItemType Directory -Path $Folder | Out-Null
    $Started = [pscustomobject]@{ Folder = $Folder; RunsFile = Join-Path $Folder 'runs'; Device = $null; Program = $null }
    $Started.Program = switch ($Case.Program) {
        'Missing' { Join-Path $Folder 'missing/empctl' }
        'NotEmpctl' { '/bin/echo' }
        default {
            $Crlf = $Case.ContainsKey('Crlf') -and $Case.Crlf
            New-ProgramWrapper -Folder (Join-Path $Folder "EMP tool's bin") -Program $env:EMPCTL_PATH -RunsFile $Started.RunsFile -Crlf:$Crlf
        }
    }
    if ($null -ne $Case.Sim) { $Started.Device = Start-SimulatedDevice -Folder $Folder -Arguments $Case.Sim }
    $Started
}

function Complete-ProgramCase {
    # Stops the case's device; the runs, the wire and the setting it left.
    param($Started)
    Stop-SimulatedDevice $Started.Device
    $Left = [pscustomobject]@{ Runs = Get-FileLine $Started.RunsFile; Wire = @(); Setting = $null }
    if ($null -ne $Started.Device) {
        $Left.Wire = Get-WireLog $Started.Device
        $Left.Setting = Get-StoredSetting $Started.Device
    }
    $Left
}

function Get-ModuleClass {
    # A class that the module at Manifest declares, as `using module` makes
    # it visible (Import-Module leaves classes out).
    param([string] $Manifest, [string] $Name)
    & ([scriptblock]::Create("using module '$($Manifest -replace "'", "''")'`n[$Name]"))
}

function Get-DscResourceSchema {
    # The DSC properties of a resource class in declaration order: Name, Kind
    # (Key, Mandatory, NotConfigurable or Optional), Type, and Values, its
    # ValidateSet (null for none).
    param([type] $Type)
    foreach ($Property in $Type.GetProperties()) {
        $Dsc = @($Property.GetCustomAttributes([System.Management.Automation.DscPropertyAttribute], $true))
        if ($Dsc.Count -eq 0) { continue }
        $Kind = if ($Dsc[0].Key) { 'Key' } elseif ($Dsc[0].Mandatory) { 'Mandatory' } elseif ($Dsc[0].NotConfigurable) { 'NotConfigurable' } else { 'Optional' }
        $Set = @($Property.GetCustomAttributes([System.Management.Automation.ValidateSetAttribute], $true))
        [pscustomobject]@{
            Name   = $Property.Name
            Kind   = $Kind
            Type   = $Property.PropertyType
            Values = if ($Set.Count -gt 0) { @($Set[0].ValidValues) } else { $null }
        }
    }
}

function Invoke-AgentScript {
    # Runs Script as Configuration Manager and Intune run one: PowerShell
    # -NoProfile -ExecutionPolicy Bypass -File SCRIPT, with no input and
    # Environment over this process's environment (a $null value removes the
    # variable). Returns the exit code, every line of stdout (the last line
    # is what Intune reports) and all of stderr (anything there is a script
    # error to both agents).
    param([string] $Script, [string[]] $Arguments = @(), [hashtable] $Environment = @{})
    $Start = New-Object System.Diagnostics.ProcessStartInfo
    $Start.FileName = $env:EMPCTL_PWSH
    foreach ($Argument in @('-NoProfile', '-ExecutionPolicy', 'Bypass', '-File', $Script) + $Arguments) {
        $Start.ArgumentList.Add($Argument)
    }
    foreach ($Name in $Environment.Keys) {
        if ($null -eq $Environment[$Name]) { $null = $Start.Environment.Remove($Name) } else { $Start.Environment[$Name] = $Environment[$Name] }
    }
    $Start.RedirectStandardInput = $true
    $Start.RedirectStandardOutput = $true
    $Start.RedirectStandardError = $true
    $Start.UseShellExecute = $false
    $Process = [System.Diagnostics.Process]::Start($Start)
    try {
        $Process.StandardInput.Close()
        $Output = $Process.StandardOutput.ReadToEndAsync()
        $Errors = $Process.StandardError.ReadToEndAsync()
        if (-not $Process.WaitForExit(120000)) { throw "$Script did not end within 120 s" }
        $Process.WaitForExit()
        $Lines = @($Output.Result -split "`r?`n")
        # The line end after the last line leaves an empty element.
        if ($Lines.Count -gt 0 -and $Lines[-1] -eq '') { $Lines = @($Lines | Select-Object -First ($Lines.Count - 1)) }
        [pscustomobject]@{ ExitCode = $Process.ExitCode; Output = $Lines; Error = $Errors.Result }
    } finally {
        if (-not $Process.HasExited) { $Process.Kill() }
        $Process.Dispose()
    }
}

function New-TestSigner {
    # A throwaway code-signing certificate in Folder, for this run only:
    # Certificate (PEM, the CA to verify against), Pkcs12 and PasswordFile
    # (as the build's signing settings take them).
    param([string] $Folder)
    New-Item -ItemType Directory -Force -Path $Folder | Out-Null
    $Signer = [pscustomobject]@{
        Certificate  = Join-Path $Folder 'cert.pem'
        Pkcs12       = Join-Path $Folder 'signer.p12'
        PasswordFile = Join-Path $Folder 'password'
    }
    [System.IO.File]::WriteAllText($Signer.PasswordFile, [guid]::NewGuid().ToString('N'))
    & openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj '/CN=EmpCtl throwaway test signer' `
        -addext 'keyUsage=critical,digitalSignature' -addext 'extendedKeyUsage=codeSigning' `
        -keyout (Join-Path $Folder 'key.pem') -out $Signer.Certificate 2>$null
    if ($LASTEXITCODE -ne 0) { throw "openssl req ended with $LASTEXITCODE" }
    & openssl pkcs12 -export -inkey (Join-Path $Folder 'key.pem') -in $Signer.Certificate -out $Signer.Pkcs12 `
        -passout "file:$($Signer.PasswordFile)"
    if ($LASTEXITCODE -ne 0) { throw "openssl pkcs12 ended with $LASTEXITCODE" }
    $Signer
}

function Test-FileSignature {
    # What osslsigncode says about Path's Authenticode signature, checked
    # against Signer's certificate, and whether it verified (pwsh on Linux
    # verifies none itself).
    param($Signer, [string] $Path)
    $Printed = & $env:EMPCTL_OSSLSIGNCODE verify -CAfile $Signer.Certificate -in $Path 2>&1
    [pscustomobject]@{ Verified = ($LASTEXITCODE -eq 0); Printed = ($Printed -join "`n") }
}

function New-TamperedCopy {
    # A copy of Path, in Folder, with one letter's case flipped: PowerShell
    # would not notice, a signature must.
    param([string] $Path, [string] $Folder)
    $Bytes = [System.IO.File]::ReadAllBytes($Path)
    $Index = [array]::FindIndex($Bytes, [Predicate[byte]] { param($Byte) [char]::IsLetter([char] $Byte) })
    $Bytes[$Index] = $Bytes[$Index] -bxor 0x20
    $Copy = Join-Path (New-Item -ItemType Directory -Force -Path $Folder) (Split-Path -Leaf $Path)
    [System.IO.File]::WriteAllBytes($Copy, $Bytes)
    $Copy
}

# Simulated servers: each a named network namespace with its own
# ipmidev-sim and its own sshd listening on that namespace's loopback, with
# pwsh as its powershell subsystem. The client reaches a server through a
# ProxyCommand that enters its namespace, so nothing listens or travels
# outside the namespaces this run made.

function New-SimulatedFleet {
    # Keys and names for one run's servers. Prefix (from the suite's
    # wrapper, else made here) names its namespaces, so that two runs never
    # meet and leftovers can be found.
    param([string] $Work)
    $Prefix = if ($env:EMPCTL_NETNS_PREFIX) { $env:EMPCTL_NETNS_PREFIX } else { "empctl-ps-$PID" }
    New-Item -ItemType Directory -Force -Path $Work | Out-Null
    $ClientKey = Join-Path $Work 'client_key'
    ssh-keygen -q -t ed25519 -N '' -C empctl-test -f $ClientKey
    if ($LASTEXITCODE -ne 0) { throw 'ssh-keygen failed' }
    # sshd's privilege separation folder.
    if (-not (Test-Path /run/sshd)) { New-Item -ItemType Directory -Path /run/sshd | Out-Null }
    [pscustomobject]@{
        Work       = $Work
        Prefix     = $Prefix
        ClientKey  = $ClientKey
        KnownHosts = Join-Path $Work 'known_hosts'
        Servers    = New-Object System.Collections.Generic.List[object]
    }
}

function Add-SimulatedServer {
    # A server named Name. SimArguments start its ipmidev-sim (-NoDriver:
    # none); ProgramFolder, when given, is put first on its PATH.
    param($Fleet, [string] $Name, [string[]] $SimArguments = @(), [switch] $NoDriver, [string] $ProgramFolder)
    $Folder = Join-Path $Fleet.Work $Name
    New-Item -ItemType Directory -Force -Path $Folder | Out-Null
    $Server = [pscustomobject]@{
        Name      = $Name
        Namespace = "$($Fleet.Prefix)-$Name"
        Folder    = $Folder
        Device    = $null
        Sshd      = $null
    }
    ip netns add $Server.Namespace
    if ($LASTEXITCODE -ne 0) { throw "ip netns add $($Server.Namespace) failed" }
    $Fleet.Servers.Add($Server)
    ip -n $Server.Namespace link set lo up
    if (-not $NoDriver) {
        $Server.Device = Start-SimulatedDevice -Folder $Folder -Arguments $SimArguments -Namespace $Server.Namespace
    }

    $HostKey = Join-Path $Folder 'host_key'
    ssh-keygen -q -t ed25519 -N '' -C $Name -f $HostKey
    Add-Content -LiteralPath $Fleet.KnownHosts -Value "$Name $(((Get-Content "$HostKey.pub") -split ' ')[0..1] -join ' ')"
    $Path = '/usr/local/bin:/usr/bin:/bin'
    if ($ProgramFolder) { $Path = "${ProgramFolder}:$Path" }
    $Config = Join-Path $Folder 'sshd_config'
    @(
        'ListenAddress 127.0.0.1:22'
        "HostKey $HostKey"
        "AuthorizedKeysFile $($Fleet.ClientKey).pub"
        'PermitRootLogin prohibit-password'
        'PubkeyAuthentication yes'
        'PasswordAuthentication no'
        'KbdInteractiveAuthentication no'
        'UsePAM no'
        'StrictModes no'
        'PidFile none'
        'MaxStartups 100'
        "SetEnv PATH=$Path"
        "Subsystem powershell $env:EMPCTL_PWSH -sshs -NoLogo -NoProfile"
    ) | Set-Content -LiteralPath $Config
    $Start = New-Object System.Diagnostics.ProcessStartInfo
    $Start.FileName = 'nsenter'
    foreach ($Argument in @("--net=/run/netns/$($Server.Namespace)", '/usr/sbin/sshd', '-D', '-e', '-f', $Config)) {
        $Start.ArgumentList.Add($Argument)
    }
    $Start.RedirectStandardError = $true
    $Start.UseShellExecute = $false
    $Server.Sshd = [System.Diagnostics.Process]::Start($Start)
    # Listening once its socket shows in the namespace.
    $Deadline = [DateTime]::UtcNow.AddSeconds($script:StartSeconds)
    while (-not (ip netns exec $Server.Namespace ss -Hltn 'sport = :22')) {
        if ($Server.Sshd.HasExited -or [DateTime]::UtcNow -gt $Deadline) {
            throw "sshd for $Name did not start: $($Server.Sshd.StandardError.ReadToEnd().Trim())"
        }
        Start-Sleep -Milliseconds 50
    }
    $Server
}

function New-SimulatedServerSession {
    # Sessions to the named servers, opened side by side; a server that
    # cannot be reached is an error, terminating or not as the caller says.
    [CmdletBinding()]
    param($Fleet, [string[]] $Name)
    $Options = @{
        ProxyCommand          = "nsenter --net=/run/netns/$($Fleet.Prefix)-%h socat STDIO TCP:127.0.0.1:22"
        UserKnownHostsFile    = $Fleet.KnownHosts
        StrictHostKeyChecking = 'yes'
        BatchMode             = 'yes'
    }
    New-PSSession -HostName $Name -UserName root -KeyFilePath $Fleet.ClientKey -Options $Options -ConnectingTimeout 60000
}

function Remove-SimulatedFleet {
    # Every process in the fleet's namespaces (simulators, sshd and the
    # sessions' children) by its id, then the namespaces.
    param($Fleet)
    if ($null -eq $Fleet) { return }
    Get-PSSession | Remove-PSSession -ErrorAction SilentlyContinue
    foreach ($Server in $Fleet.Servers) {
        Stop-SimulatedDevice $Server.Device
        Stop-ProcessById $Server.Sshd
        foreach ($Id in @(ip netns pids $Server.Namespace 2>$null)) {
            if ($Id) { kill -KILL $Id 2>$null }
        }
        ip netns del $Server.Namespace 2>$null
    }
    $Fleet.Servers.Clear()
}

Export-ModuleMember -Function *-*
