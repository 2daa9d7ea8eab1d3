# The module's reading of every text the tool prints, with LF and CR LF line
# ends, one line per string (as a native program's output arrives) or all in
# one string. The texts come from the tool's own test suite, so a changed
# message fails here.
BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'EmpCtlTestSupport.psm1') -Force
    $Texts = Get-ExpectedText
    function Fill([string] $Name, [int[]] $Values) { Format-ExpectedText $Texts[$Name] $Values }
    function Line([string] $Name, [int[]] $Values = @()) { Get-MessageLine $Texts[$Name] $Values }
    $Disabled = $Texts.SETTING_DISABLED
    $Enabled = $Texts.SETTING_ENABLED

    # How the output reaches the reader.
    $Deliveries = @(
        @{ Delivery = 'LF lines'; Split = $true; LineEnd = "`n" }
        @{ Delivery = 'CR LF lines'; Split = $true; LineEnd = "`r`n" }
        @{ Delivery = 'LF text'; Split = $false; LineEnd = "`n" }
        @{ Delivery = 'CR LF text'; Split = $false; LineEnd = "`r`n" }
    )
    function WithDeliveries([hashtable[]] $Cases) {
        foreach ($Case in $Cases) {
            foreach ($Delivery in $Deliveries) { $Case + $Delivery }
        }
    }

    # What /s printed -> State, the error to write, the line that says so.
    $ShowCases = WithDeliveries @(
        @{ Name = 'currently enabled'; Output = $Texts.SHOWS_ENABLED
           State = 'Enabled'; Failure = $null; Message = (Line SHOWS_ENABLED) }
        @{ Name = 'currently disabled'; Output = $Texts.SHOWS_DISABLED
           State = 'Disabled'; Failure = $null; Message = (Line SHOWS_DISABLED) }
        @{ Name = 'an unknown setting byte'; Output = (Fill FORMAT_SHOW_MISMATCH 0, 0x35)
           State = 'Unknown'; Failure = 'UnexpectedSetting'; Message = (Line FORMAT_SHOW_MISMATCH 0, 0x35) }
        @{ Name = 'a bad status with a known byte'; Output = (Fill FORMAT_SHOW_MISMATCH 0xc1, $Enabled)
           State = 'Unknown'; Failure = 'UnexpectedSetting'; Message = (Line FORMAT_SHOW_MISMATCH 0xc1, $Enabled) }
        @{ Name = 'a failed read'; Output = (Fill FORMAT_READBACK_FAILURE 0x1f)
           State = $null; Failure = 'ReadFailed'; Message = (Line FORMAT_READBACK_FAILURE 0x1f) }
        @{ Name = 'no driver'; Output = $Texts.NO_DEVICE
           State = $null; Failure = 'DriverUnavailable'; Message = (Line NO_DEVICE) }
        @{ Name = 'the usage text'; Output = $Texts.USAGE
           State = $null; Failure = $null; Message = $null }
        @{ Name = 'the invalid-options line and the usage text'; Output = $Texts.INVALID_OPTIONS + $Texts.USAGE
           State = $null; Failure = $null; Message = $null }
        @{ Name = 'what /d prints'; Output = $Texts.WROTE + $Texts.DISABLED_CONFIRMATION
           State = $null; Failure = $null; Message = $null }
    )

    # What /d or /r printed -> confirmed, the driver took the write, the error
    # to write, and the lines that say so (the failure lines in order).
    $ChangeCases = WithDeliveries @(
        @{ Name = 'disable confirmed'; Wanted = 'Disabled'; Output = $Texts.WROTE + $Texts.DISABLED_CONFIRMATION
           Confirmed = $true; Wrote = $true; Failure = $null; Lines = @(Line DISABLED_CONFIRMATION) }
        @{ Name = 'restore confirmed'; Wanted = 'Enabled'; Output = $Texts.WROTE + $Texts.ENABLED_CONFIRMATION
           Confirmed = $true; Wrote = $true; Failure = $null; Lines = @(Line ENABLED_CONFIRMATION) }
        @{ Name = 'the other confirmation'; Wanted = 'Disabled'; Output = $Texts.WROTE + $Texts.ENABLED_CONFIRMATION
           Confirmed = $false; Wrote = $true; Failure = 'NotVerified'; Lines = @() }
        @{ Name = 'a confirmation with a cut power-cycle notice'; Wanted = 'Disabled'
           Output = $Texts.WROTE + "`n`n" + (Line DISABLED_CONFIRMATION) + "`n`n" + $Texts.POWER_CYCLE_NOTICE.Substring(0, 26) + "`n"
           Confirmed = $false; Wrote = $true; Failure = 'NotVerified'; Lines = @() }
        @{ Name = 'a failed write that reads back as wanted'; Wanted = 'Disabled'
           Output = (Fill FORMAT_WRITE_FAILURE 0x1f) + $Texts.DISABLED_CONFIRMATION
           Confirmed = $true; Wrote = $false; Failure = $null; Lines = @(Line DISABLED_CONFIRMATION) }
        @{ Name = 'a write that does not verify'; Wanted = 'Disabled'
           Output = $Texts.WROTE + (Fill FORMAT_DISABLE_MISMATCH 0, $Enabled)
           Confirmed = $false; Wrote = $true; Failure = 'NotVerified'; Lines = @(Line FORMAT_DISABLE_MISMATCH 0, $Enabled) }
        @{ Name = 'a bad status on the read-back'; Wanted = 'Enabled'
           Output = $Texts.WROTE + (Fill FORMAT_RESTORE_MISMATCH 0xc1, $Enabled)
           Confirmed = $false; Wrote = $true; Failure = 'NotVerified'; Lines = @(Line FORMAT_RESTORE_MISMATCH 0xc1, $Enabled) }
        @{ Name = 'a failed write and a mismatch'; Wanted = 'Enabled'
           Output = (Fill FORMAT_WRITE_FAILURE 0x1f) + (Fill FORMAT_RESTORE_MISMATCH 0, $Disabled)
           Confirmed = $false; Wrote = $false; Failure = 'WriteFailed'
           Lines = @((Line FORMAT_WRITE_FAILURE 0x1f), (Line FORMAT_RESTORE_MISMATCH 0, $Disabled)) }
        @{ Name = 'a failed write and a failed read-back'; Wanted = 'Disabled'
           Output = (Fill FORMAT_WRITE_FAILURE 5) + (Fill FORMAT_READBACK_FAILURE 0x45d)
           Confirmed = $false; Wrote = $false; Failure = 'WriteFailed'
           Lines = @((Line FORMAT_WRITE_FAILURE 5), (Line FORMAT_READBACK_FAILURE 0x45d)) }
        @{ Name = 'a failed read-back'; Wanted = 'Enabled'
           Output = $Texts.WROTE + (Fill FORMAT_READBACK_FAILURE 0x1f)
           Confirmed = $false; Wrote = $true; Failure = 'ReadFailed'; Lines = @(Line FORMAT_READBACK_FAILURE 0x1f) }
        @{ Name = 'no driver'; Wanted = 'Enabled'; Output = $Texts.NO_DEVICE
           Confirmed = $false; Wrote = $false; Failure = 'DriverUnavailable'; Lines = @(Line NO_DEVICE) }
        @{ Name = 'the usage text'; Wanted = 'Disabled'; Output = $Texts.USAGE
           Confirmed = $false; Wrote = $false; Failure = $null; Lines = @() }
    )
}

BeforeAll {
    Import-Module (Join-Path $env:EMPCTL_MODULE 'EmpCtl.psd1') -Force
    function Deliver([string] $Output, [bool] $Split, [string] $LineEnd) {
        $Text = $Output -replace "`n", $LineEnd
        if (-not $Split) { return , @($Text) }
        # A native program's lines: split at LF, so a CR may stay behind.
        $Lines = $Text -split "`n"
        if ($Lines[-1] -eq '') { $Lines = $Lines[0..($Lines.Count - 2)] }
        , @($Lines)
    }
}

Describe 'What /s printed' {
    It '<Name>, <Delivery>' -ForEach $ShowCases {
        $Delivered = Deliver $Output $Split $LineEnd
        $Shown = InModuleScope EmpCtl -Parameters @{ Delivered = $Delivered } {
            Read-EmpShowOutput -Lines (ConvertTo-EmpLine $Delivered)
        }
        $Shown.State | Should -Be $State
        $Shown.Failure | Should -Be $Failure
        $Shown.Message | Should -BeExactly $Message
    }
}

Describe 'What /d and /r printed' {
    It '<Name>, <Delivery>' -ForEach $ChangeCases {
        $Delivered = Deliver $Output $Split $LineEnd
        $Change = InModuleScope EmpCtl -Parameters @{ Delivered = $Delivered; Wanted = $Wanted } {
            Read-EmpChangeOutput -Lines (ConvertTo-EmpLine $Delivered) -Wanted $Wanted
        }
        $Change.Confirmed | Should -Be $Confirmed
        $Change.Wrote | Should -Be $Wrote
        $Change.Failure | Should -Be $Failure
        if ($Lines.Count -gt 0) {
            @($Change.Message -split "`r?`n") | Should -BeExactly $Lines
        } else {
            $Change.Message | Should -BeNullOrEmpty
        }
    }
}
