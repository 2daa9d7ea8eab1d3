# Packages the staged module folder: a nupkg in the PowerShell Gallery's
# layout, published through a folder repository as an admin's feed would get
# it, and a zip of the module folder for machines without a NuGet provider.
# Each gets a .sha256 file: the hash, two spaces, the file's name.
param(
    [Parameter(Mandatory = $true)] [string] $Module,
    [Parameter(Mandatory = $true)] [string] $Nupkg,
    [Parameter(Mandatory = $true)] [string] $Zip,
    [Parameter(Mandatory = $true)] [string] $Work
)
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version Latest

function Write-Checksum([string] $File) {
    $Hash = (Get-FileHash -Path $File -Algorithm SHA256).Hash.ToLowerInvariant()
    [System.IO.File]::WriteAllText("$File.sha256", "$Hash  $([System.IO.Path]::GetFileName($File))`n")
}

if (Test-Path $Work) { Remove-Item -Recurse -Force $Work }
$Feed = Join-Path $Work 'feed'
New-Item -ItemType Directory -Path $Feed | Out-Null

$Repository = 'EmpCtlBuild'
Register-PSResourceRepository -Name $Repository -Uri $Feed -Trusted
try {
    Publish-PSResource -Path $Module -Repository $Repository
} finally {
    Unregister-PSResourceRepository -Name $Repository
}
$Published = @(Get-ChildItem -Path $Feed -Filter '*.nupkg')
if ($Published.Count -ne 1 -or $Published[0].Name -ne [System.IO.Path]::GetFileName($Nupkg)) {
    throw "Publish-PSResource wrote $($Published.Name -join ', '), not $([System.IO.Path]::GetFileName($Nupkg))"
}
Move-Item -Force -Path $Published[0].FullName -Destination $Nupkg
Write-Checksum $Nupkg

# The zip holds the folder EmpCtl itself, to be unpacked into a Modules folder.
Add-Type -AssemblyName System.IO.Compression.FileSystem
if (Test-Path $Zip) { Remove-Item -Force $Zip }
[System.IO.Compression.ZipFile]::CreateFromDirectory($Module, $Zip, [System.IO.Compression.CompressionLevel]::Optimal, $true)
Write-Checksum $Zip
Remove-Item -Recurse -Force $Work
