# The module and the compliance scripts must run in Windows PowerShell 5.1,
# which is not here: their files are scanned for what only PowerShell 7
# reads, over the syntax tree PowerShell 7's parser makes, and for text 5.1
# would read in the ANSI code page. The scan is tried on a snippet of each
# kind first, so that a scan that finds nothing cannot pass the module.
BeforeDiscovery {
    $ModuleFiles = @(Get-ChildItem -Path $env:EMPCTL_MODULE, $env:EMPCTL_COMPLIANCE -File | Where-Object Extension -In '.psm1', '.psd1', '.ps1', '.ps1xml' |
        ForEach-Object { @{ File = $_.Name; Path = $_.FullName } })
}

BeforeAll {
    $Variables7 = 'IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR'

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
