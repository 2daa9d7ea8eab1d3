# Runs one Pester suite and ends with 0 only when it ran tests and every one
# passed. With -RootOnly a suite that needs root ends with 77 (skipped) and
# says why on its last line.
param(
    [Parameter(Mandatory = $true)] [string] $Path,
    [switch] $RootOnly
)
$ErrorActionPreference = 'Stop'

if ($RootOnly -and (id -u) -ne '0') {
    'skipped: each simulated server is a network namespace (ip netns) with its own sshd, which needs root'
    exit 77
}
Import-Module $env:EMPCTL_PESTER
$Configuration = New-PesterConfiguration
$Configuration.Run.Path = (Join-Path $PSScriptRoot $Path)
$Configuration.Run.PassThru = $true
$Configuration.Output.Verbosity = 'Detailed'
$Configuration.Output.RenderMode = 'Plaintext'
$Result = Invoke-Pester -Configuration $Configuration
if ($Result.Result -ne 'Passed' -or $Result.PassedCount -eq 0) {
    exit 1
}
exit 0
