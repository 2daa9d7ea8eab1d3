#Requires -Version 7
#Requires -Modules Microsoft.PowerShell.PSResourceGet
# The build's own step, run by the build's pwsh. Windows PowerShell 5.1 has
# no PSResourceGet, and keeps ZipFile in an assembly this script loads only
# later; the module it packages runs there, this script does not.
#
# Packages the staged module folder: a nupkg in the PowerShell Gallery's
# layout, published through a folder repository as an admin's feed would get
# it, and a zip of the module folder for machines without a NuGet provider.
# Each gets a .sha256 file: the hash, two spaces, the file's name.
#
# Publish-PSResource names the licence only by the manifest's LicenseUri, as
# a licenseUrl, which NuGet has deprecated; the nupkg's nuspec then gets the
# licence as the expression LicenseExpression instead, written as NuGet's own
# pack writes one: <license type="expression"> and, for older clients, a
# licenseUrl on licenses.nuget.org. Nothing else in the package changes, so
# signed module files stay as they were signed.
param(
    [Parameter(Mandatory = $true)] [string] $Module,
    [Parameter(Mandatory = $true)] [string] $Nupkg,
    [Parameter(Mandatory = $true)] [string] $Zip,
    [Parameter(Mandatory = $true)] [string] $Work,
    [Parameter(Mandatory = $true)] [string] $LicenseExpression
)
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version Latest

function Write-Checksum([string] $File) {
    $Hash = (Get-FileHash -Path $File -Algorithm SHA256).Hash.ToLowerInvariant()
    [System.IO.File]::WriteAllText("$File.sha256", "$Hash  $([System.IO.Path]::GetFileName($File))`n")
}

function Set-LicenseExpression([string] $Package, [string] $Expression) {
    Add-Type -AssemblyName System.IO.Compression
    $Archive = [System.IO.Compression.ZipFile]::Open($Package, [System.IO.Compression.ZipArchiveMode]::Update)
    try {
        $Entries = @($Archive.Entries | Where-Object { $_.FullName -notlike '*/*' -and $_.Name -like '*.nuspec' })
        if ($Entries.Count -ne 1) { throw "$Package holds $($Entries.Count) nuspec files, not one" }
        $Document = New-Object System.Xml.XmlDocument
        $Document.PreserveWhitespace = $true
        $Stream = $Entries[0].Open()
        try { $Document.Load($Stream) } finally { $Stream.Dispose() }

        $Namespace = $Document.DocumentElement.NamespaceURI
        $Metadata = $Document.DocumentElement.Item('metadata', $Namespace)
        $Old = $Metadata.Item('licenseUrl', $Namespace)
        if ($null -eq $Old -or $null -ne $Metadata.Item('license', $Namespace)) {
            throw "$Package`: the nuspec does not name its licence by a licenseUrl alone"
        }
        $Indent = $Old.PreviousSibling.Value
        $License = $Document.CreateElement('license', $Namespace)
        $License.SetAttribute('type', 'expression')
        $License.InnerText = $Expression
        $Metadata.InsertBefore($License, $Old) | Out-Null
        $Metadata.InsertBefore($Document.CreateWhitespace($Indent), $Old) | Out-Null
        $Old.InnerText = 'https://licenses.nuget.org/' + [uri]::EscapeDataString($Expression)

        $Stream = $Entries[0].Open()
        try {
            $Stream.SetLength(0)
            $Settings = New-Object System.Xml.XmlWriterSettings
            $Settings.Encoding = New-Object System.Text.UTF8Encoding($true)
            $Writer = [System.Xml.XmlWriter]::Create($Stream, $Settings)
            try { $Document.Save($Writer) } finally { $Writer.Dispose() }
        } finally { $Stream.Dispose() }
    } finally {
        $Archive.Dispose()
    }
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
Set-LicenseExpression $Nupkg $LicenseExpression
Write-Checksum $Nupkg

# The zip holds the folder EmpCtl itself, to be unpacked into a Modules folder.
Add-Type -AssemblyName System.IO.Compression.FileSystem
if (Test-Path $Zip) { Remove-Item -Force $Zip }
[System.IO.Compression.ZipFile]::CreateFromDirectory($Module, $Zip, [System.IO.Compression.CompressionLevel]::Optimal, $true)
Write-Checksum $Zip
Remove-Item -Recurse -Force $Work
