// Each row of the show and change operations' message and failure tables.
#include "case_name.h"
#include "emp_operations.h"
#include "empctl_expected.h"
#include "ipmi_channel.h"
#include "win32_script.h"

#include <gtest/gtest.h>

namespace {

// Every operation here runs against a device opened through the default script's successful open.
// The open is made outside the capture, so only the operation's own output is returned for the
// tables to compare.
std::string RunScripted(const std::deque<Win32Reply>& Replies,
                        const std::function<void()>& Operation) {
    Win32Script Script;
    Script.Replies = Replies;
    StartWin32Script(Script);
    EXPECT_TRUE(OpenIpmiDevice());
    return CaptureConsole(Operation);
}

struct ShowCase {
    const char* Name;
    Win32Reply Reply;
    std::string Expected;
};

// gtest names parameters through PrintTo; printing only the name keeps raw reply bytes out of
// failure messages.
void PrintTo(const ShowCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class ShowEmpSettingTable : public testing::TestWithParam<ShowCase> {};

TEST_P(ShowEmpSettingTable, PrintsTheOutcome) {
    const ShowCase& Case = GetParam();
    EXPECT_EQ(RunScripted({Case.Reply}, ShowEmpSetting), Case.Expected);

    // ASSERT rather than EXPECT, so a missing request stops the test before Requests[0] is read.
    ASSERT_EQ(GetWin32DoubleRecord()->RequestCount, 1u);
    EXPECT_EQ(GetWin32DoubleRecord()->Requests[0].Code, EXPECTED_IOCTL_READ);
}

// A show that reads a status or setting it cannot report as disabled or enabled prints both values
// through this format.
std::string ShowMismatch(unsigned Status, unsigned Setting) {
    return ExpectedText(EXPECTED_FORMAT_SHOW_MISMATCH, Status, Setting);
}

// ReplyWithSetting claims 20 bytes unless told otherwise. NothingReturned claims 0, so although
// Bytes[2] holds 0x34 the show sees status 0 and setting 0. SettingNotReturned claims 2, which
// stops short of offset 2, and JustEnoughReturned claims 3 and so reaches it. A nonzero status is
// reported as a mismatch even beside a known setting, and a failure prints the reply's error code,
// 0 included.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShowEmpSettingTable,
    testing::Values(
        ShowCase{"Disabled", ReplyWithSetting(0x00, 0x34), EXPECTED_SHOWS_DISABLED},
        ShowCase{"Enabled", ReplyWithSetting(0x00, 0xB4), EXPECTED_SHOWS_ENABLED},
        ShowCase{"UnknownSetting", ReplyWithSetting(0x00, 0x35), ShowMismatch(0x0, 0x35)},
        ShowCase{"SingleDigitSetting", ReplyWithSetting(0x00, 0x04), ShowMismatch(0x0, 0x4)},
        ShowCase{"StatusOutweighsEnabled", ReplyWithSetting(0xC1, 0xB4), ShowMismatch(0xC1, 0xB4)},
        ShowCase{"StatusOutweighsDisabled", ReplyWithSetting(0x01, 0x34), ShowMismatch(0x1, 0x34)},
        ShowCase{"AllOnes", ReplyWithSetting(0xFF, 0xFF), ShowMismatch(0xFF, 0xFF)},
        ShowCase{"NothingReturned", ReplyWithSetting(0x00, 0x34, 0), ShowMismatch(0x0, 0x0)},
        ShowCase{"SettingNotReturned", ReplyWithSetting(0x00, 0xB4, 2), ShowMismatch(0x0, 0x0)},
        ShowCase{"JustEnoughReturned", ReplyWithSetting(0x00, 0xB4, 3), EXPECTED_SHOWS_ENABLED},
        ShowCase{"ReadFailsWithOne", ReplyWithFailure(1), ExpectedReadbackFailure(0x1)},
        ShowCase{"ReadFailsWithZero", ReplyWithFailure(0), ExpectedReadbackFailure(0x0)},
        ShowCase{"ReadFailsWithAllBits", ReplyWithFailure(0xFFFFFFFFu),
                 ExpectedReadbackFailure(0xFFFFFFFFu)},
        ShowCase{"ReadFailsWithMixedDigits", ReplyWithFailure(0x45D),
                 ExpectedReadbackFailure(0x45D)}),
    CaseName());

// Target is what ChangeEmpSetting is asked to set; WriteReply and ReadReply answer its two
// requests in that order.
struct ChangeCase {
    const char* Name;
    uint8_t Target;
    Win32Reply WriteReply;
    Win32Reply ReadReply;
    std::string Expected;
};

void PrintTo(const ChangeCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class ChangeEmpSettingTable : public testing::TestWithParam<ChangeCase> {};

// Both replies are always queued, so a run that skipped the read-back would leave one unused and
// fail the final check.
TEST_P(ChangeEmpSettingTable, WritesReadsBackAndPrintsTheOutcome) {
    const ChangeCase& Case = GetParam();
    EXPECT_EQ(
        RunScripted({Case.WriteReply, Case.ReadReply}, [&] { ChangeEmpSetting(Case.Target); }),
        Case.Expected);

    // One write, then one read-back, whatever the outcome: no retry.
    const Win32DoubleRecord* Record = GetWin32DoubleRecord();
    ASSERT_EQ(Record->RequestCount, 2u);
    EXPECT_EQ(Record->Requests[0].Code, EXPECTED_IOCTL_WRITE);
    EXPECT_EQ(RecordedInput(Record->Requests[0]),
              (std::vector<uint8_t>{0x01, 0x01, 0x00, Case.Target}));
    EXPECT_EQ(Record->Requests[1].Code, EXPECTED_IOCTL_READ);
    EXPECT_EQ(CountUnusedReplies(), 0u);
}

// A successful write whose setting byte is 0, matching neither 0x34 nor 0xB4, so any confirmation
// printed must come from the read-back.
const Win32Reply WRITE_OK = ReplyWithSetting(0x00, 0x00);

std::string DisableMismatch(unsigned Status, unsigned Setting) {
    return ExpectedText(EXPECTED_FORMAT_DISABLE_MISMATCH, Status, Setting);
}

std::string RestoreMismatch(unsigned Status, unsigned Setting) {
    return ExpectedText(EXPECTED_FORMAT_RESTORE_MISMATCH, Status, Setting);
}

// Printed after a successful write, before the read-back's outcome; a failed write prints
// ExpectedWriteFailure in its place.
const std::string WROTE = EXPECTED_WROTE;

// A failed write does not stop the read-back: DisableWriteFailsButReadBackConfirms prints the
// write failure and then the confirmation. The mismatch text follows the target, RestoreMismatch
// for 0xB4 and DisableMismatch for 0x34, whatever the read-back returned.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ChangeEmpSettingTable,
    testing::Values(ChangeCase{"DisableConfirmed", 0x34, WRITE_OK, ReplyWithSetting(0x00, 0x34),
                               WROTE + EXPECTED_DISABLED_CONFIRMATION},
                    ChangeCase{"RestoreConfirmed", 0xB4, WRITE_OK, ReplyWithSetting(0x00, 0xB4),
                               WROTE + EXPECTED_ENABLED_CONFIRMATION},
                    ChangeCase{"DisableWriteFailsButReadBackConfirms", 0x34, ReplyWithFailure(0x1F),
                               ReplyWithSetting(0x00, 0x34),
                               ExpectedWriteFailure(0x1F) + EXPECTED_DISABLED_CONFIRMATION},
                    ChangeCase{"RestoreReadsBackTheOtherSetting", 0xB4, WRITE_OK,
                               ReplyWithSetting(0x00, 0x34), WROTE + RestoreMismatch(0x0, 0x34)},
                    ChangeCase{"DisableReadsBackTheOtherSetting", 0x34, WRITE_OK,
                               ReplyWithSetting(0x00, 0xB4), WROTE + DisableMismatch(0x0, 0xB4)},
                    ChangeCase{"DisableStatusOutweighsMatch", 0x34, WRITE_OK,
                               ReplyWithSetting(0xC1, 0x34), WROTE + DisableMismatch(0xC1, 0x34)},
                    ChangeCase{"RestoreUnknownSetting", 0xB4, WRITE_OK,
                               ReplyWithSetting(0x00, 0x05), WROTE + RestoreMismatch(0x0, 0x5)},
                    ChangeCase{"RestoreReadBackFails", 0xB4, WRITE_OK, ReplyWithFailure(0x45D),
                               WROTE + ExpectedReadbackFailure(0x45D)},
                    ChangeCase{"DisableBothFail", 0x34, ReplyWithFailure(0xFFFFFFFFu),
                               ReplyWithFailure(0),
                               ExpectedWriteFailure(0xFFFFFFFFu) + ExpectedReadbackFailure(0x0)},
                    ChangeCase{"RestoreWriteFailsReadBackMismatches", 0xB4, ReplyWithFailure(1),
                               ReplyWithSetting(0x00, 0x34),
                               ExpectedWriteFailure(0x1) + RestoreMismatch(0x0, 0x34)},
                    // The write's reply carried the target; a read-back that returns
                    // nothing must not be taken for a confirmation.
                    ChangeCase{"DisableEmptyReadBackAfterMatchingWriteReply", 0x34,
                               ReplyWithSetting(0x00, 0x34), ReplyWithSetting(0x00, 0x34, 0),
                               WROTE + DisableMismatch(0x0, 0x0)},
                    ChangeCase{"RestoreShortReadBackAfterMatchingWriteReply", 0xB4,
                               ReplyWithSetting(0x00, 0xB4), ReplyWithSetting(0x00, 0xB4, 2),
                               WROTE + RestoreMismatch(0x0, 0x0)}),
    CaseName());

// Printing may change the thread's last error, as the C runtime's console
// writes may on Windows, and the capture always does. So after a failed
// request the code must be taken before anything is printed: the text must
// carry the driver's code, never the capture's.
struct LastErrorCase {
    const char* Name;
    // Held as a function so one test can drive the show and both change operations.
    std::function<void()> Operation;
    std::deque<Win32Reply> Replies;
    std::string Expected;
};

void PrintTo(const LastErrorCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class FailureCodeTable : public testing::TestWithParam<LastErrorCase> {};

// Each case queues exactly the replies its operation consumes, so the closing count also proves
// that no request was skipped.
TEST_P(FailureCodeTable, PrintsTheDriversCodeNotOneAPrintLeft) {
    const LastErrorCase& Case = GetParam();
    EXPECT_EQ(RunScripted(Case.Replies, Case.Operation), Case.Expected);
    // The capture did run over the last error, so the code printed could
    // only have been taken before.
    EXPECT_EQ(GetLastError(), CONSOLE_CAPTURE_LAST_ERROR);
    EXPECT_EQ(CountUnusedReplies(), 0u);
}

// These wrappers give ChangeEmpSetting a fixed target, so it fits the std::function field without
// a lambda in each row.
void Disable() {
    ChangeEmpSetting(EXPECTED_SETTING_DISABLED);
}

void Restore() {
    ChangeEmpSetting(EXPECTED_SETTING_ENABLED);
}

// Codes such as 0x1F and 0x45D appear both on writes and on read-backs, and RestoreBothFail gives
// the two requests different codes, so a code carried over from the other request would show in
// the text.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureCodeTable,
    testing::Values(LastErrorCase{"ShowReadFails",
                                  ShowEmpSetting,
                                  {ReplyWithFailure(0x45D)},
                                  ExpectedReadbackFailure(0x45D)},
                    LastErrorCase{"DisableWriteFails",
                                  Disable,
                                  {ReplyWithFailure(0x1F), ReplyWithSetting(0x00, 0x34)},
                                  ExpectedWriteFailure(0x1F) + EXPECTED_DISABLED_CONFIRMATION},
                    LastErrorCase{"RestoreWriteFails",
                                  Restore,
                                  {ReplyWithFailure(0x5), ReplyWithSetting(0x00, 0x34)},
                                  ExpectedWriteFailure(0x5) + RestoreMismatch(0x0, 0x34)},
                    LastErrorCase{"DisableReadBackFailsAfterWrite",
                                  Disable,
                                  {WRITE_OK, ReplyWithFailure(0x1F)},
                                  WROTE + ExpectedReadbackFailure(0x1F)},
                    LastErrorCase{"RestoreReadBackFailsAfterWrite",
                                  Restore,
                                  {WRITE_OK, ReplyWithFailure(0x0)},
                                  WROTE + ExpectedReadbackFailure(0x0)},
                    LastErrorCase{"RestoreBothFail",
                                  Restore,
                                  {ReplyWithFailure(0x45D), ReplyWithFailure(0xFFFFFFFFu)},
                                  ExpectedWriteFailure(0x45D) +
                                      ExpectedReadbackFailure(0xFFFFFFFFu)}),
    CaseName());

} // namespace
