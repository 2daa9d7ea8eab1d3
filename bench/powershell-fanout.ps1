# Run by bench/powershell-fanout, in a network namespace of its own.
param([int] $Runs = 40, [int] $Servers = 16)
$ErrorActionPreference = 'Stop'
$Target = 1.2

Import-Module (Join-Path $PSScriptRoot '../tests/powershell/EmpCtlTestSupport.psm1')
Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1')

function Get-Median([double[]] $Values) {
    $Sorted = $Values | Sort-Object
    $Middle = [int] [Math]::Floor($Sorted.Count / 2)
    if ($Sorted.Count % 2) { return $Sorted[$Middle] }
    ($Sorted[$Middle - 1] + $Sorted[$Middle]) / 2
}

$Work = Join-Path ([System.IO.Path]::GetTempPath()) "empctl-bench-fanout-$PID"
$Fleet = New-SimulatedFleet -Work $Work
try {
    # Both commands run the same program: empctl on each server's PATH.
    $Bin = Join-Path $Work 'bin'
    New-Item -ItemType Directory -Path $Bin | Out-Null
    New-Item -ItemType SymbolicLink -Path (Join-Path $Bin 'empctl') -Target $env:EMPCTL_PATH | Out-Null
    $Names = foreach ($Index in 1..$Servers) { 'server{0:d2}' -f $Index }
    foreach ($Name in $Names) {
        $null = Add-SimulatedServer -Fleet $Fleet -Name $Name -SimArguments @('--setting', 'b4') -ProgramFolder $Bin
    }
    $Opening = [Diagnostics.Stopwatch]::StartNew()
    $Sessions = @(New-SimulatedServerSession -Fleet $Fleet -Name $Names -ErrorAction Stop)
    "opened $($Sessions.Count) sessions in $([Math]::Round($Opening.Elapsed.TotalSeconds, 1)) s"

    $Commands = [ordered]@{
        'Get-EmpSetting -Session $s' = {
            $Read = @(Get-EmpSetting -Session $Sessions)
            if ($Read.Count -ne $Servers -or @($Read | Where-Object State -NE 'Enabled').Count) {
                throw "Get-EmpSetting read $($Read.Count) servers: $($Read | Out-String)"
            }
        }
        'Invoke-Command -Session $s { empctl /s }' = {
            $Read = @(Invoke-Command -Session $Sessions -ScriptBlock { empctl /s })
            if (@($Read | Where-Object { $_ -like '*currently enabled*' }).Count -ne $Servers) {
                throw "Invoke-Command read: $($Read | Out-String)"
            }
        }
    }
    $Times = @{}
    foreach ($Name in $Commands.Keys) { $Times[$Name] = New-Object System.Collections.Generic.List[double] }
    # One unmeasured run of each warms the sessions; then they alternate.
    for ($Run = 0; $Run -le $Runs; $Run++) {
        foreach ($Name in $Commands.Keys) {
            $Clock = [Diagnostics.Stopwatch]::StartNew()
            & $Commands[$Name]
            if ($Run -gt 0) { $Times[$Name].Add($Clock.Elapsed.TotalMilliseconds) }
        }
    }

    $Medians = @{}
    '{0,-42} {1,11} {2,11} {3,11}' -f 'command', 'median (ms)', 'min (ms)', 'max (ms)'
    foreach ($Name in $Commands.Keys) {
        $Medians[$Name] = Get-Median $Times[$Name].ToArray()
        $Stats = $Times[$Name] | Measure-Object -Minimum -Maximum
        '{0,-42} {1,11:f1} {2,11:f1} {3,11:f1}' -f $Name, $Medians[$Name], $Stats.Minimum, $Stats.Maximum
    }
    $Measured = @($Commands.Keys)
    $Ratio = $Medians[$Measured[0]] / $Medians[$Measured[1]]
    $Verdict = if ($Ratio -le $Target) { 'met' } else { 'MISSED' }
    'ratio of the medians: {0:f3}x (target {1:f1}x: {2})' -f $Ratio, $Target, $Verdict
    "fleet: $Servers servers over SSH remoting, $Runs runs each, alternating"
    $Model = (Get-Content /proc/cpuinfo | Where-Object { $_ -like 'model name*' } | Select-Object -First 1) -replace '^[^:]*:\s*', ''
    "machine: $([Environment]::ProcessorCount) cores, $Model; PowerShell $($PSVersionTable.PSVersion)"
    if ($Ratio -gt $Target) { exit 1 }
} finally {
    Remove-SimulatedFleet $Fleet
    Remove-Item -Recurse -Force $Work -ErrorAction SilentlyContinue
}
