# The packages the build made: the nupkg installed from a folder repository
# with Install-PSResource and with Install-Module, and the zip unpacked, each
# into a throwaway home in a PowerShell of its own, then imported by name and
# run against a simulated device, and its DSC resource listed and run. Also
# what each carries: the Windows programs, the manifest and the help.
BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Version = $env:EMPCTL_PROJECT_VERSION

    # Runs Script in a new pwsh whose home (and so its CurrentUser scope and
    # repository settings) is Home; returns what it printed as JSON.
    function Invoke-FreshPowerShell([string] $HomeFolder, [string] $Script) {
        New-Item -ItemType Directory -Force -Path $HomeFolder | Out-Null
        $Saved = @{ HOME = $env:HOME; XDG_DATA_HOME = $env:XDG_DATA_HOME; XDG_CONFIG_HOME = $env:XDG_CONFIG_HOME; PSModulePath = $env:PSModulePath }
        try {
            $env:HOME = $HomeFolder
            $env:XDG_DATA_HOME = $null
            $env:XDG_CONFIG_HOME = $null
            $env:PSModulePath = $null
            $Printed = & $env:EMPCTL_PWSH -NoProfile -NonInteractive -Command "`$ErrorActionPreference = 'Stop'; $Script"
            if ($LASTEXITCODE -ne 0) { throw "pwsh ended with $LASTEXITCODE`: $Printed" }
        } finally {
            foreach ($Name in $Saved.Keys) { Set-Item "env:$Name" -Value $Saved[$Name] }
        }
        ($Printed -join "`n") | ConvertFrom-Json
    }

    # Imports EmpCtl by name and reads the setting through a wrapper of the
    # native program (a package keeps no executable bit, and carries only
    # the Windows programs).
    $ImportAndRun = @'
Import-Module EmpCtl
$Module = Get-Module EmpCtl
$Setting = Get-EmpSetting -Path $env:EMPCTL_TEST_PROGRAM
$Resource = & ([scriptblock]::Create('using module EmpCtl; [EmpCom2Setting]::new()'))
$Resource.IsSingleInstance = 'Yes'
$Resource.State = 'Enabled'
$Resource.Path = $env:EMPCTL_TEST_PROGRAM
[pscustomobject]@{
    Version  = $Module.Version.ToString()
    Base     = $Module.ModuleBase
    Commands = @($Module.ExportedCommands.Keys | Sort-Object)
    State    = $Setting.State
    Listed   = @((Get-Module -ListAvailable EmpCtl).ExportedDscResources)
    InDesiredState = $Resource.Test()
    Programs = @(Get-ChildItem (Join-Path $Module.ModuleBase 'bin') -Recurse -File | ForEach-Object { $_.FullName.Substring($Module.ModuleBase.Length + 1).Replace('\', '/') } | Sort-Object)
} | ConvertTo-Json
'@

    $Device = Start-SimulatedDevice -Folder (Join-Path $TestDrive 'device') -Arguments @('--setting', 'b4')
    $env:EMPCTL_TEST_PROGRAM = New-ProgramWrapper -Folder (Join-Path $TestDrive 'bin') -Program $env:EMPCTL_PATH -RunsFile (Join-Path $TestDrive 'runs')
    $Feed = Join-Path $TestDrive 'feed'
    New-Item -ItemType Directory -Path $Feed | Out-Null
    Copy-Item $env:EMPCTL_MODULE_NUPKG $Feed

    function Read-PeHeader([string] $Path) {
        $Bytes = [System.IO.File]::ReadAllBytes($Path)
        $Coff = [BitConverter]::ToInt32($Bytes, 0x3C) + 4
        [pscustomobject]@{
            Machine = [BitConverter]::ToUInt16($Bytes, $Coff)
            Symbols = [BitConverter]::ToUInt32($Bytes, $Coff + 12)
        }
    }
}

AfterAll {
    Stop-SimulatedDevice $Device
}

Describe 'The packages' {
    It '<Package> has a .sha256 file that matches it' -ForEach @(
        @{ Package = 'nupkg'; Path = $env:EMPCTL_MODULE_NUPKG }
        @{ Package = 'zip'; Path = $env:EMPCTL_MODULE_ZIP }
    ) {
        $Hash = (Get-FileHash $Path -Algorithm SHA256).Hash.ToLowerInvariant()
        Get-Content "$Path.sha256" | Should -BeExactly "$Hash  $(Split-Path $Path -Leaf)"
    }

    It 'installs from a folder repository with <Installer>, and runs' -ForEach @(
        @{ Installer = 'Install-PSResource'
           Install = "Register-PSResourceRepository -Name Feed -Uri '{0}' -Trusted; Install-PSResource -Name EmpCtl -Repository Feed -Scope CurrentUser -Quiet" }
        @{ Installer = 'Install-Module'
           Install = "Register-PSRepository -Name Feed -SourceLocation '{0}' -InstallationPolicy Trusted; Install-Module -Name EmpCtl -Repository Feed -Scope CurrentUser" }
    ) {
        $HomeFolder = Join-Path $TestDrive "home-$Installer"
        $Found = Invoke-FreshPowerShell $HomeFolder (($Install -f $Feed) + "`n" + $ImportAndRun)
        $Found.Version | Should -Be $Version
        $Found.Base | Should -BeLike "$HomeFolder/*"
        $Found.Commands | Should -Be @('Get-EmpSetting', 'Set-EmpSetting', 'Test-EmpSetting')
        $Found.State | Should -Be 'Enabled'
        $Found.Listed | Should -BeExactly @('EmpCom2Setting')
        $Found.InDesiredState | Should -BeTrue
        $Found.Programs | Should -Be @('bin/x64/empctl.exe', 'bin/x86/empctl.exe')
    }

    It 'the zip unpacked into a Modules folder imports by name, and runs' {
        $HomeFolder = Join-Path $TestDrive 'home-zip'
        $Modules = Join-Path $HomeFolder '.local/share/powershell/Modules'
        New-Item -ItemType Directory -Force -Path $Modules | Out-Null
        Expand-Archive -Path $env:EMPCTL_MODULE_ZIP -DestinationPath $Modules
        $Found = Invoke-FreshPowerShell $HomeFolder $ImportAndRun
        $Found.Version | Should -Be $Version
        $Found.Base | Should -Be (Join-Path $Modules 'EmpCtl')
        $Found.State | Should -Be 'Enabled'
        $Found.Listed | Should -BeExactly @('EmpCom2Setting')
        $Found.InDesiredState | Should -BeTrue
        $Found.Programs | Should -Be @('bin/x64/empctl.exe', 'bin/x86/empctl.exe')
    }
}

Describe 'The Windows programs' {
    It 'Windows <Windows> runs bin/<Folder>/empctl.exe, stripped, for machine <Machine>' -ForEach @(
        # A 32-bit PowerShell on 64-bit Windows still runs the 64-bit program.
        @{ Windows = '64-bit'; Is64 = $true; Folder = 'x64'; Machine = 0x8664 }
        @{ Windows = '32-bit'; Is64 = $false; Folder = 'x86'; Machine = 0x14c }
    ) {
        Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
        $Program = InModuleScope EmpCtl -Parameters @{ Is64 = $Is64 } {
            Get-EmpLocalProgram -OnWindows $true -Is64BitOperatingSystem $Is64
        }
        $Program | Should -Be ([System.IO.Path]::Combine($env:EMPCTL_MODULE, 'bin', $Folder, 'empctl.exe'))
        $Header = Read-PeHeader $Program
        $Header.Machine | Should -Be $Machine
        $Header.Symbols | Should -Be 0
    }

    It 'off Windows, the program is empctl on PATH' {
        Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
        InModuleScope EmpCtl { Get-EmpLocalProgram -OnWindows $false -Is64BitOperatingSystem $true } | Should -Be 'empctl'
    }
}

Describe 'The manifest and the help' {
    BeforeAll {
        $Manifest = Test-ModuleManifest (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1')
        Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
    }

    It 'names the project''s version, Windows PowerShell 5.1 and both editions' {
        $Manifest.Version.ToString() | Should -Be $Version
        $Manifest.PowerShellVersion.ToString() | Should -Be '5.1'
        $Manifest.CompatiblePSEditions | Should -Be @('Desktop', 'Core')
    }

    It 'links to the project and its licence there' {
        $Manifest.ProjectUri.OriginalString | Should -BeExactly $env:EMPCTL_PROJECT_URL
        $Manifest.LicenseUri.OriginalString | Should -BeExactly $env:EMPCTL_LICENSE_URL
        $env:EMPCTL_LICENSE_URL | Should -BeLike "$($env:EMPCTL_PROJECT_URL)/*"
    }

    It '<Command> has a description, examples and every parameter described' -ForEach @(
        @{ Command = 'Get-EmpSetting' }
        @{ Command = 'Set-EmpSetting' }
        @{ Command = 'Test-EmpSetting' }
    ) {
        $Help = Get-Help $Command -Full
        ($Help.Description | Out-String).Trim() | Should -Not -BeNullOrEmpty
        @($Help.Examples.Example).Count | Should -BeGreaterThan 1
        $Common = [System.Management.Automation.Cmdlet]::CommonParameters + [System.Management.Automation.Cmdlet]::OptionalCommonParameters
        foreach ($Parameter in (Get-Command $Command).Parameters.Keys | Where-Object { $_ -notin $Common }) {
            $Described = $Help.Parameters.Parameter | Where-Object Name -EQ $Parameter
            ($Described.Description | Out-String).Trim() | Should -Not -BeNullOrEmpty -Because "-$Parameter needs a description"
        }
    }
}

Describe 'The nupkg''s nuspec' {
    BeforeAll {
        Add-Type -AssemblyName System.IO.Compression.FileSystem
        $Archive = [System.IO.Compression.ZipFile]::OpenRead($env:EMPCTL_MODULE_NUPKG)
        try {
            $Entry = @($Archive.Entries | Where-Object FullName -EQ 'EmpCtl.nuspec')
            $Entry.Count | Should -Be 1
            $Reader = New-Object System.IO.StreamReader($Entry[0].Open())
            try { [xml] $Nuspec = $Reader.ReadToEnd() } finally { $Reader.Dispose() }
        } finally {
            $Archive.Dispose()
        }
        $Metadata = $Nuspec.package.metadata
    }

    It 'names the licence by its expression, and licenses.nuget.org''s page of it for older clients' {
        @($Metadata.ChildNodes | Where-Object LocalName -EQ 'license').Count | Should -Be 1
        $Metadata.license.type | Should -BeExactly 'expression'
        $Metadata.license.'#text' | Should -BeExactly $env:EMPCTL_LICENSE_EXPRESSION
        $Metadata.licenseUrl | Should -BeExactly "https://licenses.nuget.org/$($env:EMPCTL_LICENSE_EXPRESSION)"
    }

    It 'links to the project' {
        $Metadata.projectUrl | Should -BeExactly $env:EMPCTL_PROJECT_URL
    }
}

Describe 'The packaging script' {
    It 'says that it needs PowerShell 7 and PSResourceGet, which Windows PowerShell 5.1 lacks' {
        $Tokens = $null
        $Errors = $null
        $Script = [System.Management.Automation.Language.Parser]::ParseFile($env:EMPCTL_BUILD_PACKAGES, [ref] $Tokens, [ref] $Errors)
        $Errors | Should -BeNullOrEmpty
        $Script.ScriptRequirements.RequiredPSVersion.Major | Should -BeGreaterOrEqual 7
        $Script.ScriptRequirements.RequiredModules.Name | Should -Contain 'Microsoft.PowerShell.PSResourceGet'
    }
}

# The module laid out by the build's own step, signed with a throwaway
# certificate, packaged by the build's own script, then checked file by file
# with osslsigncode (pwsh on Linux verifies no Authenticode signature), and
# installed as the unsigned packages are.
Describe 'Signed packages' {
    BeforeAll {
        Add-Type -AssemblyName System.IO.Compression.FileSystem
        $Signer = New-TestSigner (Join-Path $TestDrive 'signing')

        # Lays the module out into FOLDER/EmpCtl with the build's step, signed.
        function Invoke-SignedLayout([string] $Folder) {
            $Module = Join-Path $Folder 'EmpCtl'
            $Printed = & $env:EMPCTL_CMAKE "-DFOLDER=$Module" "-DOSSLSIGNCODE=$env:EMPCTL_OSSLSIGNCODE" `
                "-DSIGN_PKCS12=$($Signer.Pkcs12)" "-DSIGN_PASSWORD_FILE=$($Signer.PasswordFile)" -P $env:EMPCTL_MODULE_STAGE_SCRIPT 2>&1
            if ($LASTEXITCODE -ne 0) { throw "the module's layout step ended with $LASTEXITCODE`: $Printed" }
            $Module
        }

        # Every PowerShell file under FOLDER, by its path there.
        function Get-ScriptFile([string] $Folder) {
            $Found = [ordered]@{}
            Get-ChildItem -LiteralPath $Folder -Recurse -File -Include '*.ps1', '*.psm1', '*.psd1', '*.ps1xml' |
                Sort-Object FullName | ForEach-Object {
                    $Found[$_.FullName.Substring($Folder.Length + 1).Replace('\', '/')] = $_.FullName
                }
            $Found
        }

        $Module = Invoke-SignedLayout (Join-Path $TestDrive 'layout-1')
        # A second later: the signing time is the release's, not the clock's.
        Start-Sleep -Seconds 1
        $Again = Invoke-SignedLayout (Join-Path $TestDrive 'layout-2')
        $Scripts = Get-ScriptFile $Module

        $Packages = Join-Path $TestDrive 'packages'
        $Nupkg = Join-Path $Packages "EmpCtl.$Version.nupkg"
        $Zip = Join-Path $Packages "EmpCtl-$Version.zip"
        New-Item -ItemType Directory -Path $Packages | Out-Null
        $Saved = $env:HOME
        try {
            $env:HOME = Join-Path $TestDrive 'home-packaging'
            $Printed = & $env:EMPCTL_PWSH -NoProfile -NonInteractive -File $env:EMPCTL_BUILD_PACKAGES -Module $Module `
                -Nupkg $Nupkg -Zip $Zip -Work (Join-Path $TestDrive 'package-work') `
                -LicenseExpression $env:EMPCTL_LICENSE_EXPRESSION 2>&1
            if ($LASTEXITCODE -ne 0) { throw "build-packages.ps1 ended with $LASTEXITCODE`: $Printed" }
        } finally {
            $env:HOME = $Saved
        }
        $Unpacked = @{}
        foreach ($Package in @{ nupkg = $Nupkg; zip = $Zip }.GetEnumerator()) {
            $Folder = Join-Path $TestDrive "unpacked-$($Package.Key)"
            [System.IO.Compression.ZipFile]::ExtractToDirectory($Package.Value, $Folder)
            $Unpacked[$Package.Key] = $Folder
        }
        # The zip holds the module's folder itself.
        $Unpacked['zip'] = Join-Path $Unpacked['zip'] 'EmpCtl'
    }

    It 'signs the module''s manifest, script module and format file, the same bytes each time' {
        @($Scripts.Keys) | Should -Be @('EmpCtl.format.ps1xml', 'EmpCtl.psd1', 'EmpCtl.psm1')
        foreach ($Name in $Scripts.Keys) {
            $Checked = Test-FileSignature $Signer $Scripts[$Name]
            $Checked.Verified | Should -BeTrue -Because "$Name must verify: $($Checked.Printed)"
            $Checked.Printed | Should -Match 'Message digest algorithm *: SHA256'
            (Get-FileHash (Join-Path $Again $Name)).Hash | Should -Be (Get-FileHash $Scripts[$Name]).Hash -Because "$Name signed again must not change"
        }
    }

    It 'the <Package> carries every PowerShell file as signed' -ForEach @(
        @{ Package = 'nupkg' }
        @{ Package = 'zip' }
    ) {
        $Carried = Get-ScriptFile $Unpacked[$Package]
        @($Carried.Keys) | Should -Be @($Scripts.Keys)
        foreach ($Name in $Carried.Keys) {
            (Get-FileHash $Carried[$Name]).Hash | Should -Be (Get-FileHash $Scripts[$Name]).Hash -Because "the $Package's $Name is the signed file"
            (Test-FileSignature $Signer $Carried[$Name]).Verified | Should -BeTrue -Because "the $Package's $Name must verify"
        }
    }

    It '<Name> with one byte changed after signing is refused' -ForEach @(
        @{ Name = 'EmpCtl.psd1' }
        @{ Name = 'EmpCtl.psm1' }
        @{ Name = 'EmpCtl.format.ps1xml' }
    ) {
        $Tampered = New-TamperedCopy $Scripts[$Name] (Join-Path $TestDrive 'tampered')
        $Checked = Test-FileSignature $Signer $Tampered
        $Checked.Verified | Should -BeFalse
        $Checked.Printed | Should -Match 'MISMATCH'
    }

    It 'the signed nupkg installs with <Installer>, and runs' -ForEach @(
        @{ Installer = 'Install-PSResource'
           Install = "Register-PSResourceRepository -Name Feed -Uri '{0}' -Trusted; Install-PSResource -Name EmpCtl -Repository Feed -Scope CurrentUser -Quiet" }
        @{ Installer = 'Install-Module'
           Install = "Register-PSRepository -Name Feed -SourceLocation '{0}' -InstallationPolicy Trusted; Install-Module -Name EmpCtl -Repository Feed -Scope CurrentUser" }
    ) {
        $SignedFeed = Join-Path $TestDrive 'signed-feed'
        New-Item -ItemType Directory -Force -Path $SignedFeed | Out-Null
        Copy-Item $Nupkg $SignedFeed
        $HomeFolder = Join-Path $TestDrive "home-signed-$Installer"
        $Found = Invoke-FreshPowerShell $HomeFolder (($Install -f $SignedFeed) + "`n" + $ImportAndRun)
        $Found.Version | Should -Be $Version
        $Found.Base | Should -BeLike "$HomeFolder/*"
        $Found.State | Should -Be 'Enabled'
        (Get-FileHash (Join-Path $Found.Base 'EmpCtl.psm1')).Hash | Should -Be (Get-FileHash $Scripts['EmpCtl.psm1']).Hash
    }
}
