// empctl-dsc's operations against the double of the Windows calls: what
// each prints and ends with for every reply, which requests it sends, and
// that bad command lines and bad input never reach the device.
#include "case_name.h"
#include "dsc_expected.h"
#include "dsc_resource.h"
#include "win32_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string ENABLED = ExpectedDscInstance(EXPECTED_DSC_ENABLED);
const std::string DISABLED = ExpectedDscInstance(EXPECTED_DSC_DISABLED);
const Win32Reply WRITE_OK = ReplyWithSetting(0x00, 0x00);

DscInput GivenInput(const std::string& Text) {
    return {true, false, Text};
}

const DscInput NO_INPUT = {false, false, ""};

DscInput UnreadableInput() {
    DscInput Input = GivenInput("");
    Input.ReadFailed = true;
    return Input;
}

// Input that began but whose end never came.
DscInput UnclosedInput(const std::string& Text) {
    DscInput Input = GivenInput(Text);
    Input.NotClosed = true;
    return Input;
}

// Depth arrays one inside another, as the value of Name.
std::string Nested(const char* Name, size_t Depth) {
    return std::string("{\"") + Name + "\":" + std::string(Depth, '[') + std::string(Depth, ']') +
           "}";
}

// The requests a run sent, as "read" or "write XX".
std::vector<std::string> RecordedRequests() {
    const Win32DoubleRecord* Record = GetWin32DoubleRecord();
    std::vector<std::string> Requests;
    for (unsigned Index = 0; Index < Record->RequestCount && Index < WIN32_DOUBLE_MAX_REQUESTS;
         ++Index) {
        const Win32RequestRecord& Request = Record->Requests[Index];
        const std::vector<uint8_t> Input = RecordedInput(Request);
        if (Request.Code == EXPECTED_IOCTL_READ && Input == EXPECTED_READ_REQUEST) {
            Requests.push_back("read");
        } else if (Request.Code == EXPECTED_IOCTL_WRITE && Input.size() == 4 &&
                   Input == ExpectedWriteRequest(Input[3])) {
            char Text[16];
            std::snprintf(Text, sizeof(Text), "write %02x", Input[3]);
            Requests.push_back(Text);
        } else {
            Requests.push_back("unexpected request");
        }
    }
    return Requests;
}

struct OperationCase {
    const char* Name;
    DscOperation Operation;
    DscInput Input;
    std::deque<Win32Reply> Replies;
    int ExitCode;
    std::string Output;
    std::string Messages;
    std::vector<std::string> Requests;
};

void PrintTo(const OperationCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class DscOperationTable : public testing::TestWithParam<OperationCase> {};

TEST_P(DscOperationTable, ReadsOnlyWhatItMustAndWritesOnlyWhenTheSettingDiffers) {
    const OperationCase& Case = GetParam();
    Win32Script Script;
    Script.Replies = Case.Replies;
    StartWin32Script(Script);

    const DscRun Run = RunDscOperation(Case.Operation, Case.Input);

    EXPECT_EQ(Run.ExitCode, Case.ExitCode);
    EXPECT_EQ(Run.Output, Case.Output);
    EXPECT_EQ(Run.Messages, Case.Messages);
    EXPECT_EQ(GetWin32DoubleRecord()->OpenCount, 1u);
    EXPECT_EQ(RecordedRequests(), Case.Requests);
    EXPECT_EQ(CountUnusedReplies(), 0u);
}

const std::string SYSTEM = SCRIPTED_COMPUTER_NAME;

std::string ShowMismatch(unsigned Status, unsigned Setting) {
    return ExpectedDscError(ExpectedText(EXPECTED_FORMAT_SHOW_MISMATCH, Status, Setting));
}

std::string Confirmed(const char* State) {
    return ExpectedDscChanged(State, SYSTEM);
}

const std::string POWER_CYCLE = ExpectedDscPowerCycleWarning();

std::vector<OperationCase> BuildOperationCases() {
    const auto Read = [](uint8_t Setting) { return ReplyWithSetting(0x00, Setting); };
    return {
        // Reading: only status 0 with one of the two bytes is a state.
        {"GetEnabled",
         DscOperation::Get,
         NO_INPUT,
         {Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscState(EXPECTED_DSC_ENABLED),
         "",
         {"read"}},
        {"GetDisabledIgnoresTheWantedState",
         DscOperation::Get,
         GivenInput(ENABLED),
         {Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscState(EXPECTED_DSC_DISABLED),
         "",
         {"read"}},
        {"GetWithEmptyInput",
         DscOperation::Get,
         GivenInput(" \r\n"),
         {Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscState(EXPECTED_DSC_DISABLED),
         "",
         {"read"}},
        {"GetUnknownSetting",
         DscOperation::Get,
         NO_INPUT,
         {Read(0x35)},
         EXPECTED_DSC_EXIT_UNEXPECTED_SETTING,
         "",
         ShowMismatch(0x0, 0x35),
         {"read"}},
        {"GetStatusOutweighsAKnownByte",
         DscOperation::Get,
         NO_INPUT,
         {ReplyWithSetting(0xC1, 0xB4)},
         EXPECTED_DSC_EXIT_UNEXPECTED_SETTING,
         "",
         ShowMismatch(0xC1, 0xB4),
         {"read"}},
        {"GetShortReplyIsNoState",
         DscOperation::Get,
         NO_INPUT,
         {ReplyWithSetting(0x00, 0xB4, 2)},
         EXPECTED_DSC_EXIT_UNEXPECTED_SETTING,
         "",
         ShowMismatch(0x0, 0x0),
         {"read"}},
        {"GetReadFails",
         DscOperation::Get,
         NO_INPUT,
         {ReplyWithFailure(0x45D)},
         EXPECTED_DSC_EXIT_READ_FAILED,
         "",
         ExpectedDscError(ExpectedReadbackFailure(0x45D)),
         {"read"}},
        {"ExportEnabled",
         DscOperation::Export,
         NO_INPUT,
         {Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscState(EXPECTED_DSC_ENABLED),
         "",
         {"read"}},
        {"ExportMatchingFilter",
         DscOperation::Export,
         GivenInput(DISABLED),
         {Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscState(EXPECTED_DSC_DISABLED),
         "",
         {"read"}},
        {"ExportFilterLeavesTheOtherStateOut",
         DscOperation::Export,
         GivenInput(DISABLED),
         {Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         "",
         "",
         {"read"}},
        {"ExportUnknownSetting",
         DscOperation::Export,
         NO_INPUT,
         {Read(0x00)},
         EXPECTED_DSC_EXIT_UNEXPECTED_SETTING,
         "",
         ShowMismatch(0x0, 0x0),
         {"read"}},
        {"TestInDesiredState",
         DscOperation::Test,
         GivenInput(ENABLED),
         {Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscTest(EXPECTED_DSC_ENABLED, true),
         "",
         {"read"}},
        {"TestDrift",
         DscOperation::Test,
         GivenInput(DISABLED),
         {Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscTest(EXPECTED_DSC_ENABLED, false),
         "",
         {"read"}},
        {"TestTheOtherWay",
         DscOperation::Test,
         GivenInput(ENABLED),
         {Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscTest(EXPECTED_DSC_DISABLED, false),
         "",
         {"read"}},
        {"TestUnknownSettingIsNoState",
         DscOperation::Test,
         GivenInput(DISABLED),
         {Read(0xB5)},
         EXPECTED_DSC_EXIT_UNEXPECTED_SETTING,
         "",
         ShowMismatch(0x0, 0xB5),
         {"read"}},
        {"TestReadFails",
         DscOperation::Test,
         GivenInput(DISABLED),
         {ReplyWithFailure(0x1F)},
         EXPECTED_DSC_EXIT_READ_FAILED,
         "",
         ExpectedDscError(ExpectedReadbackFailure(0x1F)),
         {"read"}},

        // Set: read first; write once only when the setting differs; confirm
        // only by a read-back that shows it.
        {"SetAlreadyDisabledWritesNothing",
         DscOperation::Set,
         GivenInput(DISABLED),
         {Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscState(EXPECTED_DSC_DISABLED),
         "",
         {"read"}},
        {"SetAlreadyEnabledWritesNothing",
         DscOperation::Set,
         GivenInput(ENABLED),
         {Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         ExpectedDscState(EXPECTED_DSC_ENABLED),
         "",
         {"read"}},
        {"SetDisables",
         DscOperation::Set,
         GivenInput(DISABLED),
         {Read(0xB4), WRITE_OK, Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         Confirmed(EXPECTED_DSC_DISABLED),
         POWER_CYCLE,
         {"read", "write 34", "read"}},
        {"SetEnables",
         DscOperation::Set,
         GivenInput(ENABLED),
         {Read(0x34), WRITE_OK, Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         Confirmed(EXPECTED_DSC_ENABLED),
         POWER_CYCLE,
         {"read", "write b4", "read"}},
        {"SetCorrectsAnUnknownSetting",
         DscOperation::Set,
         GivenInput(ENABLED),
         {Read(0x35), WRITE_OK, Read(0xB4)},
         EXPECTED_DSC_EXIT_SUCCESS,
         Confirmed(EXPECTED_DSC_ENABLED),
         POWER_CYCLE,
         {"read", "write b4", "read"}},
        {"SetWritesWhenTheStatusIsAnError",
         DscOperation::Set,
         GivenInput(DISABLED),
         {ReplyWithSetting(0xC1, 0x34), WRITE_OK, Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         Confirmed(EXPECTED_DSC_DISABLED),
         POWER_CYCLE,
         {"read", "write 34", "read"}},
        // A failed first read is no state: the change is tried, and the
        // read-back decides.
        {"SetAfterAFailedRead",
         DscOperation::Set,
         GivenInput(DISABLED),
         {ReplyWithFailure(0x1F), WRITE_OK, Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         Confirmed(EXPECTED_DSC_DISABLED),
         POWER_CYCLE,
         {"read", "write 34", "read"}},
        {"SetAfterAFailedReadReadBackFails",
         DscOperation::Set,
         GivenInput(DISABLED),
         {ReplyWithFailure(0x1F), WRITE_OK, ReplyWithFailure(0x1F)},
         EXPECTED_DSC_EXIT_READ_FAILED,
         "",
         ExpectedDscError(ExpectedReadbackFailure(0x1F)),
         {"read", "write 34", "read"}},
        {"SetNotVerified",
         DscOperation::Set,
         GivenInput(DISABLED),
         {Read(0xB4), WRITE_OK, Read(0xB4)},
         EXPECTED_DSC_EXIT_NOT_VERIFIED,
         "",
         ExpectedDscError(ExpectedReadBack(EXPECTED_SETTING_DISABLED, 0x0, 0xB4)),
         {"read", "write 34", "read"}},
        {"SetReadBackStatusOutweighsAMatch",
         DscOperation::Set,
         GivenInput(ENABLED),
         {Read(0x34), WRITE_OK, ReplyWithSetting(0xC1, 0xB4)},
         EXPECTED_DSC_EXIT_NOT_VERIFIED,
         "",
         ExpectedDscError(ExpectedReadBack(EXPECTED_SETTING_ENABLED, 0xC1, 0xB4)),
         {"read", "write b4", "read"}},
        // The write's reply carried the target; an empty read-back must not
        // be taken for a confirmation.
        {"SetEmptyReadBackIsNotAConfirmation",
         DscOperation::Set,
         GivenInput(DISABLED),
         {Read(0xB4), ReplyWithSetting(0x00, 0x34), ReplyWithSetting(0x00, 0x34, 0)},
         EXPECTED_DSC_EXIT_NOT_VERIFIED,
         "",
         ExpectedDscError(ExpectedReadBack(EXPECTED_SETTING_DISABLED, 0x0, 0x0)),
         {"read", "write 34", "read"}},
        {"SetReadBackFails",
         DscOperation::Set,
         GivenInput(ENABLED),
         {Read(0x34), WRITE_OK, ReplyWithFailure(0x45D)},
         EXPECTED_DSC_EXIT_READ_FAILED,
         "",
         ExpectedDscError(ExpectedReadbackFailure(0x45D)),
         {"read", "write b4", "read"}},
        {"SetWriteFailsAndReadsBackUnchanged",
         DscOperation::Set,
         GivenInput(ENABLED),
         {Read(0x34), ReplyWithFailure(0x1F), Read(0x34)},
         EXPECTED_DSC_EXIT_WRITE_FAILED,
         "",
         ExpectedDscError(ExpectedWriteFailure(0x1F) +
                          ExpectedReadBack(EXPECTED_SETTING_ENABLED, 0x0, 0x34)),
         {"read", "write b4", "read"}},
        {"SetBothFail",
         DscOperation::Set,
         GivenInput(DISABLED),
         {Read(0xB4), ReplyWithFailure(0xFFFFFFFFu), ReplyWithFailure(0x0)},
         EXPECTED_DSC_EXIT_WRITE_FAILED,
         "",
         ExpectedDscError(ExpectedWriteFailure(0xFFFFFFFFu) + ExpectedReadbackFailure(0x0)),
         {"read", "write 34", "read"}},
        // Whether the setting took is the read-back's to say: a write that
        // failed but reads back as wanted is a change, with a warning.
        {"SetWriteFailsButReadsBackAsWanted",
         DscOperation::Set,
         GivenInput(DISABLED),
         {Read(0xB4), ReplyWithFailure(0x1F), Read(0x34)},
         EXPECTED_DSC_EXIT_SUCCESS,
         Confirmed(EXPECTED_DSC_DISABLED),
         ExpectedDscMessage("warn", WithoutLineEnd(ExpectedWriteFailure(0x1F))) + POWER_CYCLE,
         {"read", "write 34", "read"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Operations, DscOperationTable, testing::ValuesIn(BuildOperationCases()),
                         CaseName());

// Bad input ends the run before the device is opened.
struct InputCase {
    const char* Name;
    DscOperation Operation;
    DscInput Input;
    std::string Message;
};

void PrintTo(const InputCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class DscInputTable : public testing::TestWithParam<InputCase> {};

TEST_P(DscInputTable, IsRefusedBeforeTheDeviceIsOpened) {
    const InputCase& Case = GetParam();
    StartWin32Script(Win32Script());

    const DscRun Run = RunDscOperation(Case.Operation, Case.Input);

    EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_INVALID_INPUT);
    EXPECT_EQ(Run.Output, "");
    EXPECT_EQ(Run.Messages, ExpectedDscMessage("error", Case.Message));
    EXPECT_EQ(GetWin32DoubleRecord()->OpenCount, 0u);
    EXPECT_EQ(GetWin32DoubleRecord()->RequestCount, 0u);
}

const std::string STATE_VALUES = "\"Enabled\" or \"Disabled\"";
const std::string TOO_DEEP = "The input nests arrays and objects more than " +
                             std::to_string(EXPECTED_DSC_INPUT_DEPTH_LIMIT) + " deep.";

// Objects one inside another, Depth of them, each the value of "x".
std::string DeepObjects(size_t Depth) {
    std::string Text;
    for (size_t Level = 0; Level < Depth; ++Level) {
        Text += "{\"x\":";
    }
    return Text + "null" + std::string(Depth, '}');
}

std::vector<InputCase> BuildInputCases() {
    const std::string NoState =
        "The input has no state: test and set need the wanted state, " + STATE_VALUES + ".";
    const std::string Unknown = "'; an instance has only state (and the read-only "
                                "_inDesiredState and _restartRequired).";
    return {
        {"NotJson", DscOperation::Get, GivenInput("{state: Enabled}"),
         "The input is not valid JSON (at byte 2)."},
        {"TwoInstances", DscOperation::Set, GivenInput(ENABLED + "\n" + ENABLED),
         "The input is not valid JSON (at byte 21)."},
        {"CutShort", DscOperation::Test, GivenInput("{\"state\":\"Enabled\""),
         "The input is not valid JSON (at byte 19)."},
        {"NotUtf8", DscOperation::Set, GivenInput("{\"state\":\"Enabled\xff\"}"),
         "The input is not valid JSON (at byte 18)."},
        // Valid JSON, but no double holds the number.
        {"NumberOutOfRange", DscOperation::Set, GivenInput("{\"state\":1e400}"),
         "The input holds a number too large to read."},
        {"AnArray", DscOperation::Set, GivenInput("[" + ENABLED + "]"),
         "The input must be a JSON object, not an array."},
        {"AString", DscOperation::Get, GivenInput("\"Enabled\""),
         "The input must be a JSON object, not a string."},
        {"Null", DscOperation::Export, GivenInput("null"),
         "The input must be a JSON object, not null."},
        {"UnknownProperty", DscOperation::Set,
         GivenInput("{\"state\":\"Disabled\",\"port\":\"COM2\"}"),
         "The input has an unknown property 'port" + Unknown},
        {"LongUnknownPropertyIsCutShort", DscOperation::Get,
         GivenInput("{\"" + std::string(100, 'x') + "\":1}"),
         "The input has an unknown property '" + std::string(40, 'x') + "..." + Unknown},
        {"StateInLowerCase", DscOperation::Set, GivenInput("{\"state\":\"disabled\"}"),
         "The property 'state' must be " + STATE_VALUES + ", not \"disabled\"."},
        {"StateNotAString", DscOperation::Test, GivenInput("{\"state\":1}"),
         "The property 'state' must be " + STATE_VALUES + ", not 1."},
        {"StateNull", DscOperation::Set, GivenInput("{\"state\":null}"),
         "The property 'state' must be " + STATE_VALUES + ", not null."},
        {"StateEmpty", DscOperation::Get, GivenInput("{\"state\":\"\"}"),
         "The property 'state' must be " + STATE_VALUES + ", not \"\"."},
        // A parser that kept the first of two names would read another
        // instance out of this than one that kept the last.
        {"StateTwice", DscOperation::Set,
         GivenInput("{\"state\":\"Disabled\",\"state\":\"Enabled\"}"),
         "The input names the property 'state' more than once."},
        {"StateTwiceWithTheSameValue", DscOperation::Set,
         GivenInput("{\"state\":\"Enabled\",\"state\":\"Enabled\"}"),
         "The input names the property 'state' more than once."},
        {"NameTwiceInANestedObject", DscOperation::Get,
         GivenInput("{\"_restartRequired\":[{\"system\":\"a\",\"system\":\"b\"}]}"),
         "The input names the property 'system' more than once."},
        {"InDesiredStateNotABoolean", DscOperation::Test,
         GivenInput("{\"state\":\"Enabled\",\"_inDesiredState\":\"yes\"}"),
         "The property '_inDesiredState' must be true, false or null, not a string."},
        {"RestartRequiredNotAnArray", DscOperation::Set,
         GivenInput("{\"state\":\"Enabled\",\"_restartRequired\":true}"),
         "The property '_restartRequired' must be an array of objects such as "
         "{\"system\":\"NAME\"}."},
        {"RestartRequiredItemWithMore", DscOperation::Set,
         GivenInput("{\"state\":\"Enabled\",\"_restartRequired\":[{\"system\":\"a\",\"x\":1}]}"),
         "The property '_restartRequired' must be an array of objects such as "
         "{\"system\":\"NAME\"}."},
        {"TestWithoutInput", DscOperation::Test, NO_INPUT, NoState},
        {"SetWithEmptyInput", DscOperation::Set, GivenInput(""), NoState},
        {"SetWithAnEmptyObject", DscOperation::Set, GivenInput("{}"), NoState},
        {"SetWithOnlyReadOnlyProperties", DscOperation::Set,
         GivenInput("{\"_inDesiredState\":true}"), NoState},
        {"InputUnreadable", DscOperation::Get, UnreadableInput(),
         "Standard input could not be read."},
        {"InputTooLong", DscOperation::Get,
         GivenInput(ENABLED + std::string(65536 - ENABLED.size() + 1, ' ')),
         "The input is longer than 65536 bytes."},
        {"InputNeverClosed", DscOperation::Set, UnclosedInput(DISABLED),
         "Standard input began but was not closed within 5 seconds; give the instance whole "
         "and close it."},
        // Nesting: the deepest input that is read is refused for what it
        // holds, named by its type; one level more, or far more, is refused
        // as too deep, wherever it sits.
        {"DeepestStateReadIsNamedByItsType", DscOperation::Set,
         GivenInput(Nested("state", EXPECTED_DSC_INPUT_DEPTH_LIMIT - 1)),
         "The property 'state' must be " + STATE_VALUES + ", not an array."},
        {"StateOneLevelTooDeep", DscOperation::Set,
         GivenInput(Nested("state", EXPECTED_DSC_INPUT_DEPTH_LIMIT)), TOO_DEEP},
        {"State20000Deep", DscOperation::Get, GivenInput(Nested("state", 20000)), TOO_DEEP},
        {"State32000Deep", DscOperation::Test, GivenInput(Nested("state", 32000)), TOO_DEEP},
        {"UnknownProperty30000Deep", DscOperation::Get, GivenInput(Nested("x", 30000)), TOO_DEEP},
        {"DeepArraysInRestartRequired", DscOperation::Set,
         GivenInput("{\"state\":\"Enabled\",\"_restartRequired\":" + std::string(40, '[') +
                    std::string(40, ']') + "}"),
         TOO_DEEP},
        {"DeepObjectsAsTheInput", DscOperation::Get, GivenInput(DeepObjects(5000)), TOO_DEEP},
        // A refused value is never shown whole: a long string by its first
        // letters, an array or object by its type, however large.
        {"LongStateIsCutShort", DscOperation::Set,
         GivenInput("{\"state\":\"" + std::string(60000, 'E') + "\"}"),
         "The property 'state' must be " + STATE_VALUES + ", not \"" + std::string(39, 'E') +
             "...."},
        {"LargeObjectAsStateIsNamed", DscOperation::Set,
         GivenInput("{\"state\":{\"a\":\"" + std::string(60000, 'x') + "\"}}"),
         "The property 'state' must be " + STATE_VALUES + ", not an object."},
    };
}

INSTANTIATE_TEST_SUITE_P(Inputs, DscInputTable, testing::ValuesIn(BuildInputCases()), CaseName());

// The read-only properties a caller may pass back from an earlier result
// are accepted and change nothing.
TEST(DscInput, ReadOnlyPropertiesAreAcceptedAndIgnored) {
    Win32Script Script;
    Script.Replies = {ReplyWithSetting(0x00, 0x34)};
    StartWin32Script(Script);
    const DscRun Run = RunDscOperation(
        DscOperation::Set, GivenInput("{\"state\":\"Disabled\",\"_inDesiredState\":false,"
                                      "\"_restartRequired\":[{\"system\":\"x\"}]}"));
    EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_SUCCESS);
    EXPECT_EQ(Run.Output, ExpectedDscState(EXPECTED_DSC_DISABLED));
    EXPECT_EQ(RecordedRequests(), std::vector<std::string>{"read"});
}

TEST(DscInput, AnInputAtTheLimitIsRead) {
    Win32Script Script;
    Script.Replies = {ReplyWithSetting(0x00, 0xB4)};
    StartWin32Script(Script);
    const DscRun Run = RunDscOperation(
        DscOperation::Test, GivenInput(ENABLED + std::string(65536 - ENABLED.size(), '\n')));
    EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_SUCCESS);
    EXPECT_EQ(Run.Output, ExpectedDscTest(EXPECTED_DSC_ENABLED, true));
}

// The deepest input that is read at all, in a place where it is allowed:
// accepted, and nothing walks it too deep.
TEST(DscInput, TheDeepestInstanceIsRead) {
    Win32Script Script;
    Script.Replies = {ReplyWithSetting(0x00, 0xB4)};
    StartWin32Script(Script);
    // The object, the array and one object in it: three levels, the most an
    // instance needs.
    const DscRun Run = RunDscOperation(
        DscOperation::Test,
        GivenInput("{\"state\":\"Enabled\",\"_restartRequired\":[{\"system\":\"x\"}]}"));
    EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_SUCCESS);
    EXPECT_EQ(Run.Output, ExpectedDscTest(EXPECTED_DSC_ENABLED, true));
}

TEST(DscInput, AByteOrderMarkIsWhiteSpace) {
    Win32Script Script;
    Script.Replies = {ReplyWithSetting(0x00, 0xB4)};
    StartWin32Script(Script);
    const DscRun Run = RunDscOperation(DscOperation::Test, GivenInput("\xEF\xBB\xBF" + ENABLED));
    EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_SUCCESS);
    EXPECT_EQ(Run.Output, ExpectedDscTest(EXPECTED_DSC_ENABLED, true));
}

TEST(DscDevice, NoDriverEndsEveryOperation) {
    for (const DscOperation Operation :
         {DscOperation::Get, DscOperation::Test, DscOperation::Set, DscOperation::Export}) {
        Win32Script Script;
        Script.OpenSucceeds = false;
        StartWin32Script(Script);
        const DscRun Run = RunDscOperation(Operation, GivenInput(ENABLED));
        EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_DRIVER_UNAVAILABLE);
        EXPECT_EQ(Run.Output, "");
        EXPECT_EQ(Run.Messages, ExpectedDscError(EXPECTED_NO_DEVICE));
        EXPECT_EQ(GetWin32DoubleRecord()->RequestCount, 0u);
    }
}

TEST(DscDevice, OpensTheDeviceAsEmpctlDoes) {
    Win32Script Script;
    Script.Replies = {ReplyWithSetting(0x00, 0xB4)};
    StartWin32Script(Script);
    RunDscOperation(DscOperation::Get, NO_INPUT);
    const Win32DoubleRecord* Record = GetWin32DoubleRecord();
    ASSERT_EQ(Record->OpenCount, 1u);
    EXPECT_STREQ(Record->Opens[0].Path, EXPECTED_DEVICE_PATH);
    EXPECT_EQ(Record->Opens[0].DesiredAccess, EXPECTED_OPEN_ACCESS);
    EXPECT_EQ(Record->Opens[0].ShareMode, EXPECTED_OPEN_SHARE_MODE);
    EXPECT_EQ(Record->Opens[0].CreationDisposition, EXPECTED_OPEN_DISPOSITION);
    ASSERT_EQ(Record->RequestCount, 1u);
    EXPECT_EQ(Record->Requests[0].OutputLength, EXPECTED_RESPONSE_LENGTH);
    EXPECT_FALSE(Record->Requests[0].OverlappedGiven);
}

// A confirmed change names the computer; one whose name cannot be had is
// still reported as a change that needs its power cycled.
TEST(DscDevice, ChangeNamesTheComputer) {
    struct NameCase {
        bool Fails;
        std::string Name;
        std::string Shown;
    };
    for (const NameCase& Case : std::vector<NameCase>{{false, "WEB-07", "WEB-07"},
                                                      {false,
                                                       "R\xE4"
                                                       "CK",
                                                       "R\\ufffdCK"},
                                                      {true, "", "localhost"}}) {
        SCOPED_TRACE(Case.Shown);
        Win32Script Script;
        Script.ComputerName = Case.Name;
        Script.ComputerNameFails = Case.Fails;
        Script.Replies = {ReplyWithSetting(0x00, 0xB4), WRITE_OK, ReplyWithSetting(0x00, 0x34)};
        StartWin32Script(Script);
        const DscRun Run = RunDscOperation(DscOperation::Set, GivenInput(DISABLED));
        EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_SUCCESS);
        EXPECT_EQ(Run.Output, ExpectedDscChanged(EXPECTED_DSC_DISABLED, Case.Shown));
    }
}

struct CommandLineCase {
    const char* Name;
    std::vector<const char*> Arguments; // after the program's name
    bool Found;
    DscOperation Operation;
    std::string Message;
};

void PrintTo(const CommandLineCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class DscCommandLineTable : public testing::TestWithParam<CommandLineCase> {};

TEST_P(DscCommandLineTable, NamesOneOperation) {
    const CommandLineCase& Case = GetParam();
    std::vector<const char*> Arguments = {"empctl-dsc"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    DscOperation Operation = DscOperation::Get;
    DscRun Run = {-1, "", ""};
    EXPECT_EQ(
        FindDscOperation(static_cast<int>(Arguments.size()), Arguments.data(), &Operation, &Run),
        Case.Found);
    if (Case.Found) {
        EXPECT_EQ(Operation, Case.Operation);
    } else {
        EXPECT_EQ(Run.ExitCode, EXPECTED_DSC_EXIT_INVALID_ARGUMENTS);
        EXPECT_EQ(Run.Output, "");
        EXPECT_EQ(Run.Messages, ExpectedDscMessage("error", Case.Message));
    }
}

const std::string GIVE_ONE =
    "Give one operation: get, test, set or export, with the instance as JSON on standard input.";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, DscCommandLineTable,
    testing::Values(CommandLineCase{"Get", {"get"}, true, DscOperation::Get, ""},
                    CommandLineCase{"Test", {"test"}, true, DscOperation::Test, ""},
                    CommandLineCase{"Set", {"set"}, true, DscOperation::Set, ""},
                    CommandLineCase{"Export", {"export"}, true, DscOperation::Export, ""},
                    CommandLineCase{"None", {}, false, DscOperation::Get, GIVE_ONE},
                    CommandLineCase{"Two", {"get", "set"}, false, DscOperation::Get, GIVE_ONE},
                    CommandLineCase{"UpperCase",
                                    {"SET"},
                                    false,
                                    DscOperation::Get,
                                    "Unknown operation 'SET': use get, test, set or export."},
                    CommandLineCase{"Prefix",
                                    {"se"},
                                    false,
                                    DscOperation::Get,
                                    "Unknown operation 'se': use get, test, set or export."},
                    CommandLineCase{"Empty",
                                    {""},
                                    false,
                                    DscOperation::Get,
                                    "Unknown operation '': use get, test, set or export."},
                    CommandLineCase{"WhatIf",
                                    {"whatif"},
                                    false,
                                    DscOperation::Get,
                                    "Unknown operation 'whatif': use get, test, set or export."}),
    CaseName());

} // namespace
