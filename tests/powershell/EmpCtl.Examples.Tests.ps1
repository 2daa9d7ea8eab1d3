# The desired-state examples name only what the DSC resource has: its type,
# as the manifest exports it, and properties the class declares as
# configurable, each with a value its ValidateSet accepts, spelled as
# declared. Each check is tried on a copy of the example with one mistake
# first, so that a check that finds nothing cannot pass an example.
#
# pwsh on Linux cannot parse a Configuration block (it has no DSC schema
# store), so the PowerShell example is read from the tokens its parser
# returns; the playbook is read with PyYAML, as YAML 1.1 (a bare Yes is
# true there, as it is for Ansible).
BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Examples = Join-Path $env:EMPCTL_EXAMPLES 'desired-state'
    $ConfigurationFile = Join-Path $Examples 'EmpCom2Disabled.ps1'
    $PlaybookFile = Join-Path $Examples 'emp-com2-disabled.win_dsc.yml'
    $Manifest = Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1'
    $Exported = @((Import-PowerShellDataFile $Manifest).DscResourcesToExport)
    $Schemas = @{}
    foreach ($Name in $Exported) {
        $Schemas[$Name] = @(Get-DscResourceSchema (Get-ModuleClass -Manifest $Manifest -Name $Name))
    }

    # What is wrong with an instance of resource Type that sets Properties.
    function Find-InstanceProblem([string] $Type, [System.Collections.IDictionary] $Properties) {
        if ($Exported -cnotcontains $Type) {
            return "no DSC resource $Type in EmpCtl (it exports $($Exported -join ', '))"
        }
        $Schema = $Schemas[$Type]
        foreach ($Name in $Properties.Keys) {
            $Value = $Properties[$Name]
            $Property = $Schema | Where-Object { $_.Name -ceq $Name }
            if (-not $Property) {
                "${Type}: no property $Name"
            } elseif ($Property.Kind -eq 'NotConfigurable') {
                "${Type}: $Name is not configurable"
            } elseif ($Value -isnot [string]) {
                "${Type}: $Name is $(if ($null -eq $Value) { 'null' } else { $Value.GetType().Name }), not a string"
            } elseif ($null -ne $Property.Values -and $Property.Values -cnotcontains $Value) {
                "${Type}: $Name '$Value' is not one of $($Property.Values -join ', ')"
            }
        }
        foreach ($Property in $Schema | Where-Object Kind -In 'Key', 'Mandatory') {
            if (@($Properties.Keys) -cnotcontains $Property.Name) { "${Type}: no $($Property.Name)" }
        }
    }

    # The DSC resources a configuration script declares, read from its
    # tokens: a resource block is TYPE NAME { PROPERTY = 'value' ... }. Also
    # the modules it imports and the commands it runs after the block.
    function Read-ConfigurationScript([string] $Path) {
        $Tokens = $null
        $Errors = $null
        $null = [System.Management.Automation.Language.Parser]::ParseFile($Path, [ref] $Tokens, [ref] $Errors)
        $Tokens = @($Tokens | Where-Object { $_.Kind -notin 'NewLine', 'Comment', 'LineContinuation' })
        $Read = [pscustomobject]@{
            Name      = $null
            Imports   = New-Object System.Collections.Generic.List[string]
            Resources = New-Object System.Collections.Generic.List[object]
            Commands  = New-Object System.Collections.Generic.List[string]
        }
        $End = -1
        for ($Index = 0; $Index -lt $Tokens.Count; $Index++) {
            $Token = $Tokens[$Index]
            if ($Token.Kind -eq 'Configuration' -and $null -eq $Read.Name) {
                $Read.Name = $Tokens[$Index + 1].Text
                $End = Find-ClosingBrace $Tokens ($Index + 2)
                continue
            }
            $IsCommand = $Token.TokenFlags.HasFlag([System.Management.Automation.Language.TokenFlags]::CommandName)
            if (-not $IsCommand) { continue }
            if ($Index -gt $End) {
                # A command after the configuration, with its parameters.
                $Words = @($Token.Text)
                for ($Next = $Index + 1; $Next -lt $Tokens.Count -and $Tokens[$Next].Extent.StartLineNumber -eq $Token.Extent.StartLineNumber; $Next++) {
                    if ($Tokens[$Next].Kind -eq 'Parameter') { $Words += $Tokens[$Next].Text }
                }
                $Read.Commands.Add($Words -join ' ')
            } elseif ($Token.Text -eq 'Import-DscResource') {
                for ($Next = $Index + 1; $Next + 1 -lt $Tokens.Count -and $Tokens[$Next].Kind -eq 'Parameter'; $Next += 2) {
                    if ($Tokens[$Next].Text -eq '-ModuleName') { $Read.Imports.Add((Get-TokenValue $Tokens[$Next + 1])) }
                }
            } elseif ($Token.Text -ne 'Node' -and $Tokens[$Index + 2].Kind -eq 'LCurly') {
                $Close = Find-ClosingBrace $Tokens ($Index + 2)
                $Properties = [ordered]@{}
                for ($Next = $Index + 3; $Next -lt $Close; $Next += 3) {
                    if ($Tokens[$Next + 1].Text -ne '=') { throw "$Path line $($Tokens[$Next].Extent.StartLineNumber): '$($Tokens[$Next].Text)' is not PROPERTY = value" }
                    $Properties[$Tokens[$Next].Text] = Get-TokenValue $Tokens[$Next + 2]
                }
                $Read.Resources.Add([pscustomobject]@{ Type = $Token.Text; Name = $Tokens[$Index + 1].Text; Properties = $Properties })
                $Index = $Close
            }
        }
        $Read
    }

    function Find-ClosingBrace($Tokens, [int] $Open) {
        $Depth = 0
        for ($Index = $Open; $Index -lt $Tokens.Count; $Index++) {
            if ($Tokens[$Index].Kind -in 'LCurly', 'AtCurly') { $Depth++ }
            if ($Tokens[$Index].Kind -eq 'RCurly') { $Depth--; if ($Depth -eq 0) { return $Index } }
        }
        throw "no closing brace for the one at line $($Tokens[$Open].Extent.StartLineNumber)"
    }

    # A string's value; anything else (a variable, a number) as its token,
    # which the checks report.
    function Get-TokenValue($Token) {
        if ($Token -is [System.Management.Automation.Language.StringToken]) { return $Token.Value }
        $Token
    }

    function Find-ConfigurationProblem([string] $Path) {
        $Read = Read-ConfigurationScript $Path
        if (-not $Read.Name) { return 'no Configuration block' }
        if ($Read.Imports -cnotcontains 'EmpCtl') { 'no Import-DscResource -ModuleName EmpCtl' }
        if ($Read.Resources.Count -eq 0) { 'no resource' }
        foreach ($Resource in $Read.Resources) { Find-InstanceProblem $Resource.Type $Resource.Properties }
        if (-not ($Read.Commands | Where-Object { $_ -like "$($Read.Name) -OutputPath*" })) { "configuration $($Read.Name) not compiled with -OutputPath" }
        if (-not ($Read.Commands | Where-Object { $_ -like 'Start-DscConfiguration *-Wait*' -and $_ -like '*-Verbose*' })) {
            'no Start-DscConfiguration -Wait -Verbose'
        }
    }

    function Read-Yaml([string] $Path) {
        $Json = & $env:EMPCTL_PYTHON -c 'import json, sys, yaml; json.dump(yaml.safe_load(open(sys.argv[1], encoding="utf-8")), sys.stdout)' $Path
        if ($LASTEXITCODE -ne 0) { throw "PyYAML could not read $Path" }
        ($Json -join "`n") | ConvertFrom-Json -AsHashtable -NoEnumerate
    }

    # The win_dsc tasks of a playbook: resource_name is the type; every other
    # key but win_dsc's own options is a property.
    function Find-PlaybookProblem([string] $Path) {
        $Options = 'resource_name', 'module_version', 'PsDscRunAsCredential_username', 'PsDscRunAsCredential_password'
        $Tasks = @(foreach ($Play in (Read-Yaml $Path)) { $Play.tasks })
        $Dsc = @($Tasks | Where-Object { $_.Contains('ansible.windows.win_dsc') })
        if ($Dsc.Count -eq 0) { return 'no ansible.windows.win_dsc task' }
        foreach ($Task in $Dsc) {
            $Arguments = $Task['ansible.windows.win_dsc']
            $Properties = [ordered]@{}
            foreach ($Key in $Arguments.Keys | Where-Object { $_ -notin $Options }) { $Properties[$Key] = $Arguments[$Key] }
            Find-InstanceProblem $Arguments.resource_name $Properties
            $Registered = $Task.register
            $Reported = @($Tasks | Where-Object { $_.Contains('when') -and "$($_.when)" -match "\b$([regex]::Escape($Registered))\.reboot_required\b" })
            if (-not $Registered -or $Reported.Count -eq 0) { "task '$($Task.name)': no later task reports its reboot_required" }
        }
    }

    # Copies an example with Old replaced by New.
    function Copy-WithMistake([string] $Path, [string] $Old, [string] $New) {
        $Text = [System.IO.File]::ReadAllText($Path)
        if (-not $Text.Contains($Old)) { throw "'$Old' is not in $Path" }
        $Copy = Join-Path $TestDrive ([guid]::NewGuid().ToString('n') + [System.IO.Path]::GetExtension($Path))
        [System.IO.File]::WriteAllText($Copy, $Text.Replace($Old, $New))
        $Copy
    }
}

Describe 'The examples' {
    It 'EmpCom2Disabled.ps1 sets EMP on COM2 Disabled with what the resource has, compiles and applies it' {
        Find-ConfigurationProblem $ConfigurationFile | Should -BeNullOrEmpty
        $Read = Read-ConfigurationScript $ConfigurationFile
        $Read.Resources.Count | Should -Be 1
        $Read.Resources[0].Type | Should -BeExactly 'EmpCom2Setting'
        $Read.Resources[0].Properties.State | Should -BeExactly 'Disabled'
    }

    It 'emp-com2-disabled.win_dsc.yml sets EMP on COM2 Disabled with what the resource has, and reports a needed power cycle' {
        Find-PlaybookProblem $PlaybookFile | Should -BeNullOrEmpty
        $Task = @((Read-Yaml $PlaybookFile)[0].tasks | Where-Object { $_.Contains('ansible.windows.win_dsc') })
        $Task.Count | Should -Be 1
        $Task[0]['ansible.windows.win_dsc'].resource_name | Should -BeExactly 'EmpCom2Setting'
        $Task[0]['ansible.windows.win_dsc'].State | Should -BeExactly 'Disabled'
    }
}

Describe 'The checks find' {
    It 'in the configuration: <Expected>' -ForEach @(
        @{ Old = "State            = 'Disabled'"; New = "Stat = 'Disabled'"; Expected = 'EmpCom2Setting: no property Stat' }
        @{ Old = "State            = 'Disabled'"; New = "State = 'Off'"; Expected = "EmpCom2Setting: State 'Off' is not one of Enabled, Disabled" }
        @{ Old = "State            = 'Disabled'"; New = "State = 'disabled'"; Expected = "EmpCom2Setting: State 'disabled' is not one of Enabled, Disabled" }
        @{ Old = "State            = 'Disabled'"; New = "State = `$Wanted"; Expected = 'EmpCom2Setting: State is VariableToken, not a string' }
        @{ Old = "State            = 'Disabled'"; New = "Reasons = 'none'"; Expected = 'EmpCom2Setting: Reasons is not configurable' }
        @{ Old = "State            = 'Disabled'"; New = ''; Expected = 'EmpCom2Setting: no State' }
        @{ Old = "IsSingleInstance = 'Yes'"; New = "IsSingleInstance = 'No'"; Expected = "EmpCom2Setting: IsSingleInstance 'No' is not one of Yes" }
        @{ Old = 'EmpCom2Setting Com2'; New = 'EmpCom2Settings Com2'; Expected = 'no DSC resource EmpCom2Settings in EmpCtl (it exports EmpCom2Setting)' }
        @{ Old = 'Import-DscResource -ModuleName EmpCtl'; New = 'Import-DscResource -ModuleName EmpCtrl'; Expected = 'no Import-DscResource -ModuleName EmpCtl' }
        @{ Old = 'Start-DscConfiguration -Path $Output -Wait -Verbose'; New = 'Start-DscConfiguration -Path $Output -Verbose'; Expected = 'no Start-DscConfiguration -Wait -Verbose' }
    ) {
        Find-ConfigurationProblem (Copy-WithMistake $ConfigurationFile $Old $New) | Should -Contain $Expected
    }

    It 'in the playbook: <Expected>' -ForEach @(
        @{ Old = 'State: Disabled'; New = 'Stat: Disabled'; Expected = 'EmpCom2Setting: no property Stat' }
        @{ Old = 'State: Disabled'; New = 'State: Absent'; Expected = "EmpCom2Setting: State 'Absent' is not one of Enabled, Disabled" }
        @{ Old = 'State: Disabled'; New = 'state: Disabled'; Expected = 'EmpCom2Setting: no property state' }
        @{ Old = "IsSingleInstance: 'Yes'"; New = 'IsSingleInstance: Yes'; Expected = 'EmpCom2Setting: IsSingleInstance is Boolean, not a string' }
        @{ Old = 'resource_name: EmpCom2Setting'; New = 'resource_name: EmpCom2Settings'; Expected = 'no DSC resource EmpCom2Settings in EmpCtl (it exports EmpCom2Setting)' }
        @{ Old = 'when: emp_com2.reboot_required'; New = 'when: emp_com2.changed'; Expected = "task 'Disable EMP on COM2': no later task reports its reboot_required" }
    ) {
        Find-PlaybookProblem (Copy-WithMistake $PlaybookFile $Old $New) | Should -Contain $Expected
    }
}
