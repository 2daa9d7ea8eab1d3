# The module and the compliance scripts must run in Windows PowerShell 5.1,
# which is not here: their files are scanned for what only PowerShell 7
# reads, over the syntax tree PowerShell 7's parser makes, and for text 5.1
# would read in the ANSI code page. The module's cmdlet calls are scanned
# for an -ErrorAction left to be inherited, which 5.1 refuses when it is
# Ignore. Each scan is tried on a snippet of each kind first, so that a scan
# that finds nothing cannot pass the module.
BeforeDiscovery {
    $ModuleFiles = @(Get-ChildItem -Path $env:EMPCTL_MODULE, $env:EMPCTL_COMPLIANCE -File | Where-Object Extension -In '.psm1', '.psd1', '.ps1', '.ps1xml' |
        ForEach-Object { @{ File = $_.Name; Path = $_.FullName } })
}

BeforeAll {
    $Variables7 = 'IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR'
    # Commands that write no error in the way a module of ours may call them:
    # the other streams' writers, and New-Object of a .NET type, which only
    # throws (it writes errors for -Property and COM objects).
    $WriteNoError = @{
        'Write-Warning' = @()
        'Write-Verbose' = @()
        'Write-Debug'   = @()
        'New-Object'    = @('Property', 'ComObject')
    }

    function Test-ParameterGiven($Command, [string] $Name, [string[]] $Aliases = @()) {
        foreach ($Element in $Command.CommandElements) {
            if ($Element -isnot [System.Management.Automation.Language.CommandParameterAst]) { continue }
            if ($Element.ParameterName -in $Aliases -or
                ($Element.ParameterName.Length -ge 2 -and $Name.StartsWith($Element.ParameterName, [StringComparison]::OrdinalIgnoreCase))) {
                return $true
            }
        }
        $false
    }

    function Get-ParameterValue($Command, [string] $Name, [string[]] $Aliases = @()) {
        $Elements = $Command.CommandElements
        for ($Index = 0; $Index -lt $Elements.Count; $Index++) {
            $Element = $Elements[$Index]
            if ($Element -isnot [System.Management.Automation.Language.CommandParameterAst]) { continue }
            if ($Element.ParameterName -in $Aliases -or
                ($Element.ParameterName.Length -ge 2 -and $Name.StartsWith($Element.ParameterName, [StringComparison]::OrdinalIgnoreCase))) {
                if ($null -ne $Element.Argument) { return $Element.Argument }
                if ($Index + 1 -lt $Elements.Count) { return $Elements[$Index + 1] }
            }
        }
        $null
    }

    function Find-InheritedErrorAction([string] $Path) {
        # Every command a function or class method calls that could write an
        # error must be given its -ErrorAction on its own command line (not
        # in a splat, and not the caller's $ErrorActionPreference handed
        # on), and must keep its errors: -ErrorVariable, a try around it, or
        # a plain Ignore. Simple functions of the file itself take no
        # -ErrorAction; the cmdlets they call are scanned in them.
        $Findings = New-Object System.Collections.Generic.List[string]
        $Tokens = $null
        $Errors = $null
        $Tree = [System.Management.Automation.Language.Parser]::ParseFile($Path, [ref] $Tokens, [ref] $Errors)
        foreach ($ParseError in $Errors) { $Findings.Add("parse error: $($ParseError.Message)") }
        $Simple = @{}
        foreach ($Function in $Tree.FindAll({ $args[0] -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true)) {
            # Advanced: [CmdletBinding()] or a [Parameter()] on a parameter.
            $Attributes = @()
            if ($null -ne $Function.Body.ParamBlock) {
                $Attributes = @($Function.Body.ParamBlock.Attributes) + @($Function.Body.ParamBlock.Parameters | ForEach-Object { $_.Attributes })
            }
            $Names = @($Attributes | ForEach-Object { ($_.TypeName.FullName -split '\.')[-1] -replace 'Attribute$', '' })
            if ('CmdletBinding' -notin $Names -and 'Parameter' -notin $Names) { $Simple[$Function.Name] = $true }
        }
        $Commands = $Tree.FindAll({ $args[0] -is [System.Management.Automation.Language.CommandAst] }, $true)
        foreach ($Command in $Commands) {
            $InBody = $false
            $InTry = $false
            for ($Parent = $Command.Parent; $null -ne $Parent; $Parent = $Parent.Parent) {
                if ($Parent -is [System.Management.Automation.Language.FunctionDefinitionAst] -or
                    $Parent -is [System.Management.Automation.Language.FunctionMemberAst]) { $InBody = $true }
                if ($Parent -is [System.Management.Automation.Language.TryStatementAst] -and $Parent.Body.Extent.StartOffset -le $Command.Extent.StartOffset -and
                    $Command.Extent.EndOffset -le $Parent.Body.Extent.EndOffset) { $InTry = $true }
            }
            if (-not $InBody) { continue }
            $Line = "line $($Command.Extent.StartLineNumber)"
            $Name = $Command.GetCommandName()
            if ($null -eq $Name) {
                $Findings.Add("${Line}: a command the scan cannot name")
                continue
            }
            if ($Simple.ContainsKey($Name)) { continue }
            if ($WriteNoError.ContainsKey($Name) -and
                @($WriteNoError[$Name] | Where-Object { Test-ParameterGiven $Command $_ }).Count -eq 0) { continue }
            $Action = Get-ParameterValue $Command 'ErrorAction' @('ea')
            if ($null -eq $Action) {
                $Findings.Add("${Line}: $Name has no -ErrorAction of its own")
                continue
            }
            if ($Action -is [System.Management.Automation.Language.VariableExpressionAst] -and
                $Action.VariablePath.UserPath -eq 'ErrorActionPreference') {
                $Findings.Add("${Line}: $Name is handed the caller's `$ErrorActionPreference")
                continue
            }
            $Ignored = $Action -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $Action.Value -eq 'Ignore'
            if (-not ($Ignored -or $InTry -or (Test-ParameterGiven $Command 'ErrorVariable' @('ev')))) {
                $Findings.Add("${Line}: $Name keeps its errors nowhere (no -ErrorVariable, no try)")
            }
        }
        $Findings.ToArray()
    }

    function Find-Windows51Incompatibility([string] $Path) {
        $Findings = New-Object System.Collections.Generic.List[string]
        $Bytes = [System.IO.File]::ReadAllBytes($Path)
        $Bom = $Bytes.Count -ge 3 -and $Bytes[0] -eq 0xEF -and $Bytes[1] -eq 0xBB -and $Bytes[2] -eq 0xBF
        if (-not $Bom -and @($Bytes | Where-Object { $_ -gt 0x7F }).Count -gt 0) {
            $Findings.Add('non-ASCII text without a byte order mark')
        }
        if ($Path -like '*.ps1xml') { return $Findings.ToArray() }

        $Tokens = $null
        $Errors = $null
        $Tree = [System.Management.Automation.Language.Parser]::ParseFile($Path, [ref] $Tokens, [ref] $Errors)
        foreach ($ParseError in $Errors) { $Findings.Add("parse error: $($ParseError.Message)") }
        $Nodes = $Tree.FindAll({ $true }, $true)
        foreach ($Node in $Nodes) {
            $What = switch ($Node) {
                { $_ -is [System.Management.Automation.Language.TernaryExpressionAst] } { 'ternary operator' }
                { $_ -is [System.Management.Automation.Language.PipelineChainAst] } { 'pipeline chain operator' }
                { $_ -is [System.Management.Automation.Language.BinaryExpressionAst] -and
                  $_.Operator -eq [System.Management.Automation.Language.TokenKind]::QuestionQuestion } { 'null-coalescing operator' }
                { $_ -is [System.Management.Automation.Language.AssignmentStatementAst] -and
                  $_.Operator -eq [System.Management.Automation.Language.TokenKind]::QuestionQuestionEquals } { 'null-coalescing assignment' }
                { ($_ -is [System.Management.Automation.Language.MemberExpressionAst] -or
                   $_ -is [System.Management.Automation.Language.IndexExpressionAst]) -and $_.NullConditional } { 'null-conditional access' }
                { $_ -is [System.Management.Automation.Language.ScriptBlockAst] -and $null -ne $_.CleanBlock } { 'clean block' }
                { $_ -is [System.Management.Automation.Language.CommandAst] -and
                  $_.GetCommandName() -in 'ForEach-Object', '%', 'foreach' -and
                  @($_.CommandElements | Where-Object { $_ -is [System.Management.Automation.Language.CommandParameterAst] -and
                      'parallel'.StartsWith($_.ParameterName, [StringComparison]::OrdinalIgnoreCase) -and $_.ParameterName.Length -ge 2 }).Count -gt 0 } { 'ForEach-Object -Parallel' }
                { $_ -is [System.Management.Automation.Language.VariableExpressionAst] -and
                  $_.VariablePath.UserPath -in $Variables7 } { "`$$($_.VariablePath.UserPath)" }
                default { $null }
            }
            if ($What) { $Findings.Add("line $($Node.Extent.StartLineNumber): $What") }
        }
        foreach ($Token in $Tokens) {
            if ($Token.Text -match '`u\{') { $Findings.Add("line $($Token.Extent.StartLineNumber): ``u{} escape") }
        }
        $Findings.ToArray()
    }
}

Describe 'The scan finds' {
    It '<Expected>' -ForEach @(
        @{ Code = '$a = $b ? 1 : 2'; Expected = 'line 1: ternary operator' }
        @{ Code = 'git status && git log'; Expected = 'line 1: pipeline chain operator' }
        @{ Code = 'git status || exit 1'; Expected = 'line 1: pipeline chain operator' }
        @{ Code = '$a = $b ?? 1'; Expected = 'line 1: null-coalescing operator' }
        @{ Code = '$a ??= 1'; Expected = 'line 1: null-coalescing assignment' }
        @{ Code = '${a}?.Length'; Expected = 'line 1: null-conditional access' }
        @{ Code = '${a}?[0]'; Expected = 'line 1: null-conditional access' }
        @{ Code = "function f { process { 1 } clean { 2 } }"; Expected = 'line 1: clean block' }
        @{ Code = "1..3 | ForEach-Object -Parallel { `$_ }"; Expected = 'line 1: ForEach-Object -Parallel' }
        @{ Code = "1..3 | % -Pa { `$_ }"; Expected = 'line 1: ForEach-Object -Parallel' }
        @{ Code = "if (`$IsWindows) { 1 }"; Expected = 'line 1: $IsWindows' }
        @{ Code = '"`u{2713}"'; Expected = 'line 1: `u{} escape' }
        @{ Code = "'caf$([char] 0xE9)'"; Expected = 'non-ASCII text without a byte order mark' }
    ) {
        $Path = Join-Path $TestDrive 'snippet.ps1'
        [System.IO.File]::WriteAllText($Path, $Code, (New-Object System.Text.UTF8Encoding $false))
        Find-Windows51Incompatibility $Path | Should -Contain $Expected
    }

    It 'nothing in 5.1 syntax, non-ASCII text after a byte order mark included' {
        $Path = Join-Path $TestDrive 'plain.ps1'
        $Code = "`$a = if (`$b) { 1 } else { 2 }; `$c = [pscustomobject]@{ N = 'caf$([char] 0xE9)' }; 1..3 | ForEach-Object -Process { `$_ }; `$c.N.Length"
        [System.IO.File]::WriteAllText($Path, $Code, (New-Object System.Text.UTF8Encoding $true))
        Find-Windows51Incompatibility $Path | Should -BeNullOrEmpty
    }
}

Describe 'The module and the compliance scripts in Windows PowerShell 5.1' {
    It 'the five compliance scripts are among the files scanned' -ForEach @{ Scanned = @($ModuleFiles | Where-Object { $_.Path -like "$env:EMPCTL_COMPLIANCE*.ps1" }).Count } {
        $Scanned | Should -Be 5
    }

    It '<File> has nothing only PowerShell 7 reads' -ForEach $ModuleFiles {
        Find-Windows51Incompatibility $Path | Should -BeNullOrEmpty
    }
}

Describe 'The cmdlet scan finds' {
    It '<Expected>' -ForEach @(
        @{ Code = "function f { [CmdletBinding()] param() Invoke-Command -ScriptBlock { 1 } }"; Expected = 'line 1: Invoke-Command has no -ErrorAction of its own' }
        @{ Code = "function f {`n  `$p = @{ ErrorAction = 'Stop' }`n  New-PSSession @p -ErrorVariable e`n}"; Expected = 'line 3: New-PSSession has no -ErrorAction of its own' }
        @{ Code = "function f { New-PSSession -ErrorAction `$ErrorActionPreference -ErrorVariable e }"; Expected = "line 1: New-PSSession is handed the caller's `$ErrorActionPreference" }
        @{ Code = "function f { Get-Item x -ErrorAction SilentlyContinue }"; Expected = 'line 1: Get-Item keeps its errors nowhere (no -ErrorVariable, no try)' }
        @{ Code = "function f { Get-Item x -ErrorAction Stop }"; Expected = 'line 1: Get-Item keeps its errors nowhere (no -ErrorVariable, no try)' }
        @{ Code = "class C { [void] M() { Get-Item x } }"; Expected = 'line 1: Get-Item has no -ErrorAction of its own' }
        @{ Code = "function g { [CmdletBinding()] param() }`nfunction f { g }"; Expected = 'line 2: g has no -ErrorAction of its own' }
        @{ Code = "function f { 1..2 | Select-Object -Last 1 }"; Expected = 'line 1: Select-Object has no -ErrorAction of its own' }
        @{ Code = "function f { New-Object -ComObject Shell.Application }"; Expected = 'line 1: New-Object has no -ErrorAction of its own' }
        @{ Code = "function f { & `$Program /s }"; Expected = 'line 1: a command the scan cannot name' }
    ) {
        $Path = Join-Path $TestDrive 'snippet.ps1'
        [System.IO.File]::WriteAllText($Path, $Code)
        Find-InheritedErrorAction $Path | Should -Contain $Expected
    }

    It 'nothing in calls that say what becomes of their errors' {
        $Path = Join-Path $TestDrive 'handled.ps1'
        $Code = @(
            'Set-StrictMode -Version 2.0'
            'function h { param($x) $x }'
            'function f {'
            '    [CmdletBinding()] param()'
            '    $List = New-Object System.Collections.Generic.List[string]'
            '    Invoke-Command -ScriptBlock { 1 } -ErrorAction $Action -ErrorVariable Failed'
            '    Remove-PSSession -Session $s -ErrorAction Ignore'
            '    try { Get-Item x -ErrorAction Stop } catch { h $_ }'
            '    Get-Item x -ea SilentlyContinue -ev Failed'
            '    Write-Warning "w"'
            '}'
        ) -join "`n"
        [System.IO.File]::WriteAllText($Path, $Code)
        Find-InheritedErrorAction $Path | Should -BeNullOrEmpty
    }
}

Describe 'The module''s cmdlet calls in Windows PowerShell 5.1' {
    It '<File> gives each cmdlet it calls its own -ErrorAction' -ForEach @($ModuleFiles | Where-Object { $_.File -like '*.psm1' }) {
        Find-InheritedErrorAction $Path | Should -BeNullOrEmpty
    }
}
