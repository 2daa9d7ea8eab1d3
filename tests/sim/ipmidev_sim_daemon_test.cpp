// Runs the built daemon and talks to it over the raw wire protocol, as the
// stand-in device calls do.
#include "case_name.h"
#include "device_socket.h"
#include "device_wire.h"
#include "empctl_expected.h"
#include "process_runner.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef IPMIDEV_SIM_PATH
#error "IPMIDEV_SIM_PATH must name the daemon under test"
#endif

namespace {

// Caps each whole daemon run started through RunDaemon or StartDaemon. Divided by 1000 in
// ConnectToDevice, it also gives every test socket a 10 s send and receive time-out.
const int TEST_TIMEOUT_MS = 10000;
// A stop signal must end the daemon well within this.
const int TEST_STOP_MS = 3000;
// Request codes come from the shared expected-values header, so these tests and the other checks
// of the same exchange cannot drift apart.
const uint32_t TEST_READ = EXPECTED_IOCTL_READ;
const uint32_t TEST_WRITE = EXPECTED_IOCTL_WRITE;
// The error code the scenarios expect on every request the daemon refuses as malformed.
const uint32_t TEST_INVALID_PARAMETER = 87;

// One decoded reply. Result is 1 on success and 0 on failure in every expectation below, and Bytes
// holds exactly the BytesReturned count from the header.
struct WireReply {
    uint32_t Result;
    uint32_t ErrorCode;
    std::vector<uint8_t> Bytes;
};

// Everything a test starts, so that a failed assertion still cleans up and
// no daemon is left running.
struct TestWorkspace {
    std::string Folder;
    std::list<RunningProcess> Daemons; // a list, so that pointers into it stay valid
    // Sockets still open. CloseTracked removes an entry before closing it, so TearDown closes only
    // what a test left open and never closes a descriptor twice.
    std::vector<int> Fds;
};

// Uses the steady clock, so a wall-clock change during a test cannot distort the elapsed times
// that the busy and stop tests compare against TEST_STOP_MS.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Removes only the first matching entry. That is enough because ConnectToDevice records each
// descriptor once.
void ForgetFd(TestWorkspace* Work, int Fd) {
    for (size_t Index = 0; Index < Work->Fds.size(); ++Index) {
        if (Work->Fds[Index] == Fd) {
            Work->Fds.erase(Work->Fds.begin() + static_cast<std::ptrdiff_t>(Index));
            return;
        }
    }
}

// Forgets before closing, so a later socket that reuses the same number is not closed again by
// TearDown.
void CloseTracked(TestWorkspace* Work, int Fd) {
    ForgetFd(Work, Fd);
    close(Fd);
}

// The daemon's path from the build comes first, and the test's arguments follow unchanged,
// including empty strings such as "--log" "".
std::vector<std::string> DaemonCommand(const std::vector<std::string>& Args) {
    std::vector<std::string> Command = {IPMIDEV_SIM_PATH};
    Command.insert(Command.end(), Args.begin(), Args.end());
    return Command;
}

// A daemon that is expected to refuse its start and end by itself.
ProcessResult RunDaemon(const std::vector<std::string>& Args) {
    // Blocks until the process ends or TEST_TIMEOUT_MS passes; ExitedWith reports the second case
    // as a failure.
    return RunProcess(DaemonCommand(Args), TEST_TIMEOUT_MS);
}

// Sends Signal and allows only TEST_STOP_MS, not the longer start time-out, for the daemon to end.
ProcessResult StopDaemon(RunningProcess* Daemon, int Signal) {
    return StopProcess(Daemon, Signal, TEST_STOP_MS);
}

::testing::AssertionResult ExitedWith(const ProcessResult& Exit, int Code) {
    // Checked in this order so the message names the first thing that went wrong. A run that never
    // started has no meaningful exit status to compare.
    if (!Exit.Started) {
        return ::testing::AssertionFailure() << "never started";
    }
    if (Exit.TimedOut) {
        return ::testing::AssertionFailure() << "still running at the deadline";
    }
    // The SIGKILL test expects 128 + SIGKILL here, so a status above 128 means death by signal.
    // The daemon's stderr is attached to help diagnose a wrong exit.
    if (Exit.ExitStatus != Code) {
        return ::testing::AssertionFailure()
               << "exit status " << Exit.ExitStatus << " (over 128: ended by signal), expected "
               << Code << "; stderr: " << Exit.Stderr;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsOneErrorLine(const std::string& Text) {
    // "ipmidev-sim: " is 13 characters long.
    const std::string Prefix = "ipmidev-sim: ";
    // Requires the prefix, at least one character after it, a trailing newline, and no earlier
    // newline. For example, "ipmidev-sim: x\n" (15 bytes, above 14) passes, "ipmidev-sim: \n" (14
    // bytes) fails, and two lines fail because find('\n') stops at the first one.
    if (Text.compare(0, Prefix.size(), Prefix) != 0 || Text.size() <= Prefix.size() + 1 ||
        Text.back() != '\n' || Text.find('\n') != Text.size() - 1) {
        return ::testing::AssertionFailure() << "not one 'ipmidev-sim: ' line: [" << Text << "]";
    }
    return ::testing::AssertionSuccess();
}

// Starts the daemon with a clean signal state, as a user's shell would,
// unless IgnoreInterrupt asks for the SIGINT-ignored start that a shell
// gives background jobs, and waits until it serves.
::testing::AssertionResult StartServing(TestWorkspace* Work, const std::vector<std::string>& Args,
                                        RunningProcess** Daemon, bool IgnoreInterrupt = false) {
    // The slot is added before the start is tried, so TearDown finishes even a daemon whose start
    // failed. Because the container is a list, *Daemon stays valid as later daemons are added.
    Work->Daemons.emplace_back();
    *Daemon = &Work->Daemons.back();
    ProcessOptions Options;
    // Defaults to false, the clean signal state. Only the SIGINT stop case sets it.
    Options.IgnoreInterrupt = IgnoreInterrupt;
    const DaemonStart Start = StartDaemon(DaemonCommand(Args), TEST_TIMEOUT_MS, *Daemon, Options);
    if (!Start.Ready) {
        return ::testing::AssertionFailure() << Start.Failure;
    }
    // A daemon that started but printed anything other than the agreed ready line as its first
    // line counts as not serving.
    if (Start.FirstLine != DEVICE_WIRE_READY_LINE) {
        return ::testing::AssertionFailure() << "ready line was [" << Start.FirstLine << "]";
    }
    return ::testing::AssertionSuccess();
}

// Returns -1 without recording anything when the device socket cannot be opened. Callers assert on
// Fd < 0.
int ConnectToDevice(TestWorkspace* Work) {
    int Fd = -1;
    if (ConnectDeviceSocket("IPMIDEV", &Fd) != DEVICE_SOCKET_OPENED) {
        return -1;
    }
    // A daemon that stops answering fails the transfer instead of hanging it.
    timeval Timeout = {TEST_TIMEOUT_MS / 1000, 0};
    // Return values are not checked. A socket without the time-outs still works and would only
    // hang instead of failing.
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
    setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof(Timeout));
    // Recorded so that an assertion that leaves the test early still has TearDown close the
    // socket.
    Work->Fds.push_back(Fd);
    return Fd;
}

// InputLength is written to the header separately from Input, so bad clients can claim 4097 or
// 0xFFFFFFFF input bytes while sending none.
std::vector<uint8_t> RequestBytes(uint32_t Magic, uint32_t Code, uint32_t InputLength,
                                  uint32_t OutputLength, const std::vector<uint8_t>& Input) {
    // The buffer is the header plus the bytes actually supplied. For an empty Input it is the
    // header alone.
    std::vector<uint8_t> Bytes(DEVICE_WIRE_HEADER_SIZE + Input.size());
    PutWireRequest(Bytes.data(), {Magic, Code, InputLength, OutputLength});
    std::copy(Input.begin(), Input.end(), Bytes.begin() + DEVICE_WIRE_HEADER_SIZE);
    return Bytes;
}

std::vector<uint8_t> Request(uint32_t Code, const std::vector<uint8_t>& Input,
                             uint32_t OutputLength) {
    // The well-formed case: the request magic and a header length equal to the input's real size.
    return RequestBytes(DEVICE_WIRE_REQUEST_MAGIC, Code, static_cast<uint32_t>(Input.size()),
                        OutputLength, Input);
}

// Hands the buffer to the shared device send helper. For the empty buffer of the NothingSent
// client, Bytes.data() may be null with a size of 0.
bool SendBytes(int Fd, const std::vector<uint8_t>& Bytes) {
    return SendDeviceBytes(Fd, Bytes.data(), Bytes.size());
}

::testing::AssertionResult ReceiveReply(int Fd, uint32_t OutputLength, WireReply* Reply) {
    // The header is read whole before anything else, so a short or closed connection fails here
    // with "no reply header".
    uint8_t HeaderBytes[DEVICE_WIRE_HEADER_SIZE];
    if (!ReceiveDeviceBytes(Fd, HeaderBytes, sizeof(HeaderBytes))) {
        return ::testing::AssertionFailure() << "no reply header";
    }
    DeviceWireReply Header;
    GetWireReply(HeaderBytes, &Header);
    if (Header.Magic != DEVICE_WIRE_REPLY_MAGIC) {
        return ::testing::AssertionFailure() << "bad reply magic " << std::hex << Header.Magic;
    }
    // Result and ErrorCode are stored before the length check, so a caller that ignores a failed
    // assertion still sees them.
    Reply->Result = Header.Result;
    Reply->ErrorCode = Header.ErrorCode;
    const uint32_t Count = Header.BytesReturned;
    // A count above what the request allowed fails before any buffer is sized from it. A corrupt
    // count cannot make the test allocate or wait for an arbitrary body.
    if (Count > OutputLength) {
        return ::testing::AssertionFailure()
               << Count << " bytes returned for an output of " << OutputLength;
    }
    // Resizes to exactly Count, so comparisons against ExpectedReplyPrefix also check the length.
    // Zero bytes skip the read entirely.
    Reply->Bytes.assign(Count, 0);
    if (Count > 0 && !ReceiveDeviceBytes(Fd, Reply->Bytes.data(), Count)) {
        return ::testing::AssertionFailure() << "reply body cut short";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Exchange(int Fd, uint32_t Code, const std::vector<uint8_t>& Input,
                                    uint32_t OutputLength, WireReply* Reply) {
    // Builds the request with the real input length. OutputLength is used both in the header and
    // as the ceiling that ReceiveReply enforces.
    if (!SendBytes(Fd, Request(Code, Input, OutputLength))) {
        return ::testing::AssertionFailure() << "cannot send the request";
    }
    return ReceiveReply(Fd, OutputLength, Reply);
}

// True when the daemon closes the connection without replying.
bool DaemonHungUp(int Fd) {
    // Any byte that arrives means the daemon sent something instead of closing. A receive time-out
    // (-1 with another errno) also counts as no hang-up.
    uint8_t Byte = 0;
    const ssize_t Got = recv(Fd, &Byte, 1, 0);
    // 0 is an orderly close. ECONNRESET is accepted because a close with unread client data can
    // reach the test as a reset.
    return Got == 0 || (Got < 0 && errno == ECONNRESET);
}

::testing::AssertionResult ReadsSetting(TestWorkspace* Work, uint8_t Expected) {
    // Uses its own connection each time, so it can check the setting while other test connections
    // sit idle, busy or half-sent.
    const int Fd = ConnectToDevice(Work);
    if (Fd < 0) {
        return ::testing::AssertionFailure() << "cannot connect";
    }
    WireReply Reply;
    ::testing::AssertionResult Result = Exchange(Fd, TEST_READ, EXPECTED_READ_REQUEST, 20, &Reply);
    // Closed before the result is examined, so every return path leaves no socket open.
    CloseTracked(Work, Fd);
    if (!Result) {
        return Result;
    }
    // Requires at least three bytes so that index 2 is in range. A read configured with
    // --read-bytes below 3 cannot be checked through this helper.
    if (Reply.Result != 1 || Reply.Bytes.size() < 3) {
        return ::testing::AssertionFailure() << "read failed with error " << Reply.ErrorCode;
    }
    // Byte 2 of the reply is where every ExpectedReplyPrefix(status, setting, n) expectation in
    // this file places the setting.
    if (Reply.Bytes[2] != Expected) {
        return ::testing::AssertionFailure()
               << "setting " << std::hex << int(Reply.Bytes[2]) << ", expected " << int(Expected);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WritesSetting(TestWorkspace* Work, uint8_t Setting) {
    // Mirrors ReadsSetting with a write of Setting on a fresh connection. It checks only that the
    // write succeeded, not what the reply body holds.
    const int Fd = ConnectToDevice(Work);
    if (Fd < 0) {
        return ::testing::AssertionFailure() << "cannot connect";
    }
    WireReply Reply;
    ::testing::AssertionResult Result =
        Exchange(Fd, TEST_WRITE, ExpectedWriteRequest(Setting), 20, &Reply);
    CloseTracked(Work, Fd);
    // A transport failure is returned as it stands. Reply.Result is looked at only when a whole
    // reply was received.
    if (Result && Reply.Result != 1) {
        return ::testing::AssertionFailure() << "write failed with error " << Reply.ErrorCode;
    }
    return Result;
}

// stat follows symlinks, so a link whose target is missing counts as absent.
bool FileExists(const std::string& Path) {
    struct stat Info;
    return stat(Path.c_str(), &Info) == 0;
}

// Lists names only, in directory_iterator's unspecified order. The comparisons against several
// entries sort first; single-entry comparisons need no sorting. A missing folder throws.
std::vector<std::string> FolderEntries(const std::string& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        Names.push_back(Entry.path().filename().string());
    }
    return Names;
}

class IpmidevSimDaemonTest : public ::testing::Test {
protected:
    // Each test gets its own folder, so state files, logs and links from one case cannot reach
    // another.
    void SetUp() override {
        Work.Folder = MakeTemporaryFolder("ipmidev-sim-test");
        ASSERT_FALSE(Work.Folder.empty()) << std::strerror(errno);
    }

    // Sockets are closed before the daemons are finished, and the folder is removed last, after no
    // daemon can still be writing into it.
    void TearDown() override {
        for (int Fd : Work.Fds) {
            close(Fd);
        }
        for (RunningProcess& Daemon : Work.Daemons) {
            FinishProcess(&Daemon, 0);
        }
        // Runs even after a failed assertion, together with the loops above, so no file, socket or
        // daemon outlives its test.
        RemoveFolder(Work.Folder);
    }

    std::string PathIn(const std::string& Name) const { return Work.Folder + "/" + Name; }
    // "@NAME" in a case table stands for PathIn(NAME).
    std::string ExpandPath(const std::string& Text) const {
        // Only a leading '@' is expanded. Any other text, including the empty string, passes
        // through unchanged.
        return Text.compare(0, 1, "@") == 0 ? PathIn(Text.substr(1)) : Text;
    }

    TestWorkspace Work;
};

TEST_F(IpmidevSimDaemonTest, ReadyLineIsTheOnlyOutput) {
    RunningProcess* Daemon = nullptr;
    // No arguments: the default start, whose setting reads 0xB4.
    ASSERT_TRUE(StartServing(&Work, {}, &Daemon));
    ASSERT_TRUE(ReadsSetting(&Work, 0xB4));
    // SIGTERM must give exit 0 with both captured streams empty. Serving a read produced no output
    // either.
    const ProcessResult Exit = StopDaemon(Daemon, SIGTERM);
    EXPECT_TRUE(ExitedWith(Exit, 0));
    EXPECT_EQ(Exit.Stdout, "");
    EXPECT_EQ(Exit.Stderr, "");
}

// One connection carries a script of requests; each reply is checked whole.
struct ScenarioStep {
    // Steps are sent in order on one connection, so later steps see any setting that earlier
    // successful writes left behind.
    uint32_t Code;
    std::vector<uint8_t> Input;
    uint32_t OutputLength;
    // Result, ErrorCode and Bytes are compared exactly, so an expected failure also requires an
    // empty body.
    uint32_t Result;
    uint32_t ErrorCode;
    std::vector<uint8_t> Bytes;
};

struct Scenario {
    // Used by CaseName() in the instantiation, so each Name must be unique and usable as a test
    // name.
    const char* Name;
    std::vector<std::string> Args;
    std::vector<ScenarioStep> Steps;
};

// A read that must succeed with the given body, requesting 20 output bytes.
ScenarioStep ReadOk(std::vector<uint8_t> Bytes) {
    return {TEST_READ, EXPECTED_READ_REQUEST, 20, 1, 0, std::move(Bytes)};
}

// A write of Setting that must succeed. Bytes is the reply body, which under --keep-setting still
// shows the old setting.
ScenarioStep WriteOk(uint8_t Setting, std::vector<uint8_t> Bytes) {
    return {TEST_WRITE, ExpectedWriteRequest(Setting), 20, 1, 0, std::move(Bytes)};
}

// Any failing request: Result 0, the given ErrorCode, and no bytes.
ScenarioStep Fails(uint32_t Code, std::vector<uint8_t> Input, uint32_t OutputLength,
                   uint32_t ErrorCode) {
    return {Code, std::move(Input), OutputLength, 0, ErrorCode, {}};
}

std::vector<Scenario> Scenarios() {
    // Reading the table: Defaults shows the starting setting 0xB4 replaced by a write of 0x34.
    // LastFlagWins reads 0x22, not 0x11. UnambiguousPrefixes shortens --setting, --read-bytes and
    // --keep-setting, so the read returns 4 bytes and the write returns the kept 0x21.
    // ReadBytesShortensReadsOnly leaves write replies at 20. FailWriteStoresNothing and
    // KeepSetting show the setting still 0xB4 afterwards. MalformedRequests ends with a good read,
    // proving that refusals keep the connection and the setting. OutputLengths shows replies
    // capped at the smaller of the request's output length and 20.
    return {
        {"Defaults",
         {},
         {ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 20)),
          WriteOk(0x34, ExpectedReplyPrefix(0x00, 0x34, 20)),
          ReadOk(ExpectedReplyPrefix(0x00, 0x34, 20))}},
        {"SettingAndStatus",
         {"--setting", "0x07", "--status", "5A"},
         {ReadOk(ExpectedReplyPrefix(0x5A, 0x07, 20)),
          WriteOk(0xE1, ExpectedReplyPrefix(0x5A, 0xE1, 20))}},
        {"SettingZero", {"--setting", "0"}, {ReadOk(ExpectedReplyPrefix(0x00, 0x00, 20))}},
        {"SettingTop",
         {"--setting", "ff", "--status", "0XFF"},
         {ReadOk(ExpectedReplyPrefix(0xFF, 0xFF, 20))}},
        {"LastFlagWins",
         {"--setting", "11", "--setting", "22"},
         {ReadOk(ExpectedReplyPrefix(0, 0x22, 20))}},
        // getopt_long's own forms: a value joined with '=', an unambiguous
        // prefix of a name, and "--" ending the options.
        {"JoinedValue",
         {"--setting=b4", "--status=5a"},
         {ReadOk(ExpectedReplyPrefix(0x5A, 0xB4, 20))}},
        {"UnambiguousPrefixes",
         {"--sett", "21", "--read-b", "4", "--keep"},
         {ReadOk(ExpectedReplyPrefix(0x00, 0x21, 4)),
          WriteOk(0x34, ExpectedReplyPrefix(0x00, 0x21, 20))}},
        {"EndOfOptions", {"--setting", "07", "--"}, {ReadOk(ExpectedReplyPrefix(0x00, 0x07, 20))}},
        {"ReadBytesShortensReadsOnly",
         {"--read-bytes", "5"},
         {ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 5)),
          WriteOk(0x34, ExpectedReplyPrefix(0x00, 0x34, 20))}},
        {"ReadBytesZero", {"--read-bytes", "0"}, {ReadOk({})}},
        {"ReadBytesTwenty", {"--read-bytes", "20"}, {ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 20))}},
        {"FailRead",
         {"--fail-read", "0x1f"},
         {Fails(TEST_READ, EXPECTED_READ_REQUEST, 20, 0x1F),
          WriteOk(0x34, ExpectedReplyPrefix(0x00, 0x34, 20))}},
        {"FailReadTopCode",
         {"--fail-read", "ffffffff"},
         {Fails(TEST_READ, EXPECTED_READ_REQUEST, 20, 0xFFFFFFFF)}},
        {"FailReadCodeZero",
         {"--fail-read", "0"},
         {Fails(TEST_READ, EXPECTED_READ_REQUEST, 20, 0)}},
        {"FailWriteStoresNothing",
         {"--fail-write", "5"},
         {Fails(TEST_WRITE, ExpectedWriteRequest(0x34), 20, 5),
          ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 20))}},
        {"FailWriteCodeZero",
         {"--fail-write", "0x0"},
         {Fails(TEST_WRITE, ExpectedWriteRequest(0x34), 20, 0),
          ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 20))}},
        {"KeepSetting",
         {"--keep-setting"},
         {WriteOk(0x34, ExpectedReplyPrefix(0x00, 0xB4, 20)),
          ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 20))}},
        {"MalformedRequests",
         {},
         {Fails(0x12345678, EXPECTED_READ_REQUEST, 20, TEST_INVALID_PARAMETER),
          Fails(TEST_READ, {}, 20, TEST_INVALID_PARAMETER),
          Fails(TEST_READ, {0x01, 0x01, 0x00}, 20, TEST_INVALID_PARAMETER),
          Fails(TEST_WRITE, {0x01, 0x01, 0x01, 0x34}, 20, TEST_INVALID_PARAMETER),
          Fails(TEST_WRITE, ExpectedWriteRequest(0x34), 2, TEST_INVALID_PARAMETER),
          Fails(TEST_READ, EXPECTED_READ_REQUEST, 0, TEST_INVALID_PARAMETER),
          ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 20))}},
        // The daemon keeps one input buffer for the connection: a short
        // request after a full one finds the full one's last byte behind it.
        {"ShortRequestsAfterFullOnes",
         {},
         {ReadOk(ExpectedReplyPrefix(0x00, 0xB4, 20)),
          Fails(TEST_READ, {0x01, 0x01}, 20, TEST_INVALID_PARAMETER),
          WriteOk(0x34, ExpectedReplyPrefix(0x00, 0x34, 20)),
          Fails(TEST_WRITE, {0x01, 0x01, 0x00}, 20, TEST_INVALID_PARAMETER),
          ReadOk(ExpectedReplyPrefix(0x00, 0x34, 20))}},
        {"OutputLengths",
         {},
         {{TEST_READ, EXPECTED_READ_REQUEST, 3, 1, 0, ExpectedReplyPrefix(0x00, 0xB4, 3)},
          {TEST_READ, EXPECTED_READ_REQUEST, DEVICE_WIRE_MAX_OUTPUT, 1, 0,
           ExpectedReplyPrefix(0x00, 0xB4, 20)},
          {TEST_WRITE, ExpectedWriteRequest(0x01), 7, 1, 0, ExpectedReplyPrefix(0x00, 0x01, 7)}}},
    };
}

// Reuses the base fixture's workspace and cleanup for each scenario.
class IpmidevSimScenarioTest : public IpmidevSimDaemonTest,
                               public ::testing::WithParamInterface<Scenario> {};

TEST_P(IpmidevSimScenarioTest, AnswersEachStep) {
    const Scenario& Case = GetParam();
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, Case.Args, &Daemon));
    const int Fd = ConnectToDevice(&Work);
    ASSERT_GE(Fd, 0);
    // SCOPED_TRACE adds the step index to every failure message inside the loop.
    for (size_t Index = 0; Index < Case.Steps.size(); ++Index) {
        SCOPED_TRACE("step " + std::to_string(Index));
        const ScenarioStep& Step = Case.Steps[Index];
        WireReply Reply;
        // ASSERT, because after a broken exchange the stream is out of step and later steps would
        // only report noise.
        ASSERT_TRUE(Exchange(Fd, Step.Code, Step.Input, Step.OutputLength, &Reply));
        // EXPECT, so that one step can report a wrong result, error code and body together.
        EXPECT_EQ(Reply.Result, Step.Result);
        EXPECT_EQ(Reply.ErrorCode, Step.ErrorCode);
        EXPECT_EQ(Reply.Bytes, Step.Bytes);
    }
    // Closing the client before SIGTERM makes the stop the plain no-client case.
    CloseTracked(&Work, Fd);
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));
}

// ValuesIn copies the vector that Scenarios() builds once, when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Scenarios, IpmidevSimScenarioTest, ::testing::ValuesIn(Scenarios()),
                         CaseName());

// The log line format follows from the literals below: the code as 8 lowercase hex digits, each
// input byte as 2 lowercase hex digits separated by spaces, then "out=" and the output length in
// decimal. An empty input gives "00000000 out=0".
TEST_F(IpmidevSimDaemonTest, LogRecordsEachRequestAsItArrives) {
    const std::string Log = PathIn("requests.log");
    // The earlier content must survive, so the daemon has to append to an existing log rather than
    // replace it.
    WriteWholeFile(Log, "earlier run\n");
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, {"--log", Log}, &Daemon));
    const int Fd = ConnectToDevice(&Work);
    ASSERT_GE(Fd, 0);

    // Pairs each request with the exact line it must add to the log.
    struct LoggedRequest {
        uint32_t Code;
        std::vector<uint8_t> Input;
        uint32_t OutputLength;
        const char* Line;
    };
    // Unknown codes and lengths the daemon refuses are logged too, so a line is written for every
    // whole request, whatever its reply.
    const std::vector<LoggedRequest> Requests = {
        {TEST_WRITE, ExpectedWriteRequest(0x34), 20, EXPECTED_WIRE_WRITE_DISABLED},
        {TEST_READ, EXPECTED_READ_REQUEST, 20, EXPECTED_WIRE_READ},
        {0x00000000, {}, 0, "00000000 out=0"},
        {0xFFFFFFFF, {0xAB, 0x00, 0xFF, 0x10, 0x0A}, 4096, "ffffffff ab 00 ff 10 0a out=4096"},
        {TEST_READ, EXPECTED_READ_REQUEST, 2, "810c4c08 01 01 01 out=2"},
    };
    // The log is expected to grow one line per request on top of the old content.
    std::string Expected = "earlier run\n";
    for (const LoggedRequest& Logged : Requests) {
        SCOPED_TRACE(Logged.Line);
        WireReply Reply;
        ASSERT_TRUE(Exchange(Fd, Logged.Code, Logged.Input, Logged.OutputLength, &Reply));
        // Expected grows before the comparison, so the file is checked after each exchange.
        Expected += std::string(Logged.Line) + "\n";
        // The line must be there once the reply is, with the daemon still up.
        EXPECT_EQ(ReadWholeFile(Log), Expected);
    }
    CloseTracked(&Work, Fd);
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));
    // Stopping the daemon adds nothing to the log and removes nothing from it.
    EXPECT_EQ(ReadWholeFile(Log), Expected);
}

// With no state file present, the daemon writes the starting setting as two lowercase hex digits
// and a newline before it serves: 7 becomes "07\n".
TEST_F(IpmidevSimDaemonTest, StateFileIsCreatedFromStartingSetting) {
    const std::string State = PathIn("setting");
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, {"--setting", "7", "--state", State}, &Daemon));
    EXPECT_EQ(ReadWholeFile(State), "07\n");
    EXPECT_TRUE(ReadsSetting(&Work, 0x07));
}

class IpmidevSimStateLoadTest : public IpmidevSimDaemonTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(IpmidevSimStateLoadTest, SavedSettingWinsOverFlag) {
    const std::string State = PathIn("setting");
    // Each parameter is one accepted spelling of 0x3C: either case, an optional 0x or 0X, and an
    // optional trailing "\n" or "\r\n".
    WriteWholeFile(State, GetParam());
    RunningProcess* Daemon = nullptr;
    // --setting 11 is passed only to show that a loaded file overrides it.
    ASSERT_TRUE(StartServing(&Work, {"--setting", "11", "--state", State}, &Daemon));
    EXPECT_TRUE(ReadsSetting(&Work, 0x3C));
}

INSTANTIATE_TEST_SUITE_P(Contents, IpmidevSimStateLoadTest,
                         ::testing::Values("3c\n", "0x3c\n", "3C\n", "0X3c\n", "3c", "3c\r\n"));

// Saved values are written as two lowercase hex digits and a newline, as when the file is first
// created.
TEST_F(IpmidevSimDaemonTest, StateFileHoldsEverySuccessfulWrite) {
    const std::string State = PathIn("setting");
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, {"--state", State}, &Daemon));
    int Fd = ConnectToDevice(&Work);
    ASSERT_GE(Fd, 0);
    WireReply Reply;
    ASSERT_TRUE(Exchange(Fd, TEST_WRITE, ExpectedWriteRequest(0x5A), 20, &Reply));
    ASSERT_EQ(Reply.Result, 1u);
    // Saved before the reply went out, and the temp file is gone.
    EXPECT_EQ(ReadWholeFile(State), "5a\n");
    // The only entry left in the test folder is the state file itself, so nothing that a save
    // writes first is left behind.
    EXPECT_EQ(FolderEntries(Work.Folder), std::vector<std::string>{"setting"});

    // Refused writes leave the file alone.
    ASSERT_TRUE(Exchange(Fd, TEST_WRITE, {0x01, 0x01, 0x01, 0x77}, 20, &Reply));
    EXPECT_EQ(Reply.Result, 0u);
    ASSERT_TRUE(Exchange(Fd, TEST_WRITE, ExpectedWriteRequest(0x77), 2, &Reply));
    EXPECT_EQ(Reply.Result, 0u);
    EXPECT_EQ(ReadWholeFile(State), "5a\n");

    // A kill straight after the reply must not lose the write.
    EXPECT_EQ(StopDaemon(Daemon, SIGKILL).ExitStatus, 128 + SIGKILL);
    CloseTracked(&Work, Fd);
    // Reuses the Daemon pointer for a new list element. --setting 11 would show through only if
    // the killed daemon had not saved 0x5A.
    ASSERT_TRUE(StartServing(&Work, {"--setting", "11", "--state", State}, &Daemon));
    EXPECT_TRUE(ReadsSetting(&Work, 0x5A));
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));
    // A clean stop after loading leaves the saved value exactly as it was.
    EXPECT_EQ(ReadWholeFile(State), "5a\n");
}

TEST_F(IpmidevSimDaemonTest, StateFileUntouchedByWritesThatStoreNothing) {
    const std::string State = PathIn("setting");
    // The 0x-prefixed spelling must survive byte for byte, so the daemon does not rewrite an
    // existing file at start, on a kept write, or on a failing write.
    WriteWholeFile(State, "0x5a\n");
    const std::vector<std::vector<std::string>> Runs = {
        {"--keep-setting", "--state", State},
        {"--fail-write", "1f", "--state", State},
    };
    // One run per option that stops a write from changing the setting. Each run starts its own
    // daemon on the same file.
    for (const std::vector<std::string>& Args : Runs) {
        SCOPED_TRACE(Args[0]);
        RunningProcess* Daemon = nullptr;
        ASSERT_TRUE(StartServing(&Work, Args, &Daemon));
        const int Fd = ConnectToDevice(&Work);
        ASSERT_GE(Fd, 0);
        WireReply Reply;
        // Under --keep-setting this write succeeds, and under --fail-write it fails. Neither may
        // change the setting or the file.
        ASSERT_TRUE(Exchange(Fd, TEST_WRITE, ExpectedWriteRequest(0x77), 20, &Reply));
        CloseTracked(&Work, Fd);
        EXPECT_TRUE(ReadsSetting(&Work, 0x5A));
        EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));
        EXPECT_EQ(ReadWholeFile(State), "0x5a\n");
    }
}

// The daemon starts with the state file in place, and then the folder is removed under it, so the
// next save cannot succeed.
TEST_F(IpmidevSimDaemonTest, WriteThatCannotBeSavedFailsAndIsUndone) {
    const std::string Sub = PathIn("sub");
    ASSERT_EQ(mkdir(Sub.c_str(), 0755), 0);
    const std::string State = Sub + "/setting";
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, {"--state", State}, &Daemon));
    std::filesystem::remove_all(Sub);

    const int Fd = ConnectToDevice(&Work);
    ASSERT_GE(Fd, 0);
    WireReply Reply;
    ASSERT_TRUE(Exchange(Fd, TEST_WRITE, ExpectedWriteRequest(0x34), 20, &Reply));
    // The write must fail with error code 1117 and no body, although the same request normally
    // succeeds.
    EXPECT_EQ(Reply.Result, 0u);
    EXPECT_EQ(Reply.ErrorCode, 1117u);
    EXPECT_TRUE(Reply.Bytes.empty());
    CloseTracked(&Work, Fd);
    // The failed save is undone in memory as well: a fresh connection still reads the default
    // 0xB4.
    EXPECT_TRUE(ReadsSetting(&Work, 0xB4));
    const ProcessResult Exit = StopDaemon(Daemon, SIGTERM);
    EXPECT_TRUE(ExitedWith(Exit, 0));
    // The failed save is reported as exactly one prefixed line on stderr, and the daemon still
    // serves and exits 0 on SIGTERM.
    EXPECT_TRUE(IsOneErrorLine(Exit.Stderr));
}

// A state file content that must stop the daemon from starting. Name labels the test case.
struct CorruptState {
    const char* Name;
    std::string Content;
};

class IpmidevSimCorruptStateTest : public IpmidevSimDaemonTest,
                                   public ::testing::WithParamInterface<CorruptState> {};

TEST_P(IpmidevSimCorruptStateTest, RefusesToStart) {
    const std::string State = PathIn("setting");
    // The content is written before the daemon starts, so it meets the bad file while loading.
    WriteWholeFile(State, GetParam().Content);
    const ProcessResult Exit = RunDaemon({"--state", State});
    // Exit code 1 is used for files the daemon cannot use, and 2 for a bad command line (see
    // ExitsTwoWithOneLine).
    EXPECT_TRUE(ExitedWith(Exit, 1));
    EXPECT_EQ(Exit.Stdout, "");
    EXPECT_TRUE(IsOneErrorLine(Exit.Stderr));
    // Refusing to start must not rewrite or truncate the bad file.
    EXPECT_EQ(ReadWholeFile(State), GetParam().Content);
}

// Among these, LeadingBlank is refused although a trailing "\r\n" is accepted, and Oversized is
// refused even though its value would be 0xB4 after the leading zeros.
INSTANTIATE_TEST_SUITE_P(
    Contents, IpmidevSimCorruptStateTest,
    ::testing::Values(CorruptState{"Empty", ""}, CorruptState{"BlankLine", "\n"},
                      CorruptState{"NotHex", "zz\n"}, CorruptState{"TooBig", "100\n"},
                      CorruptState{"PrefixOnly", "0x\n"}, CorruptState{"Negative", "-1\n"},
                      CorruptState{"TwoValues", "b4 b4\n"}, CorruptState{"LeadingBlank", " b4\n"},
                      CorruptState{"EmbeddedNul", std::string("b4\0", 3)},
                      CorruptState{"Oversized", std::string(40, '0') + "b4\n"},
                      CorruptState{"Binary", std::string("\xb4", 1)}),
    CaseName());

TEST_F(IpmidevSimDaemonTest, StateFileThatIsAFolderRefusesToStart) {
    const std::string State = PathIn("setting");
    // A folder at the state path must be refused with exit 1, not treated as a missing file to
    // create.
    ASSERT_EQ(mkdir(State.c_str(), 0755), 0);
    const ProcessResult Exit = RunDaemon({"--state", State});
    EXPECT_TRUE(ExitedWith(Exit, 1));
    EXPECT_EQ(Exit.Stdout, "");
    EXPECT_TRUE(IsOneErrorLine(Exit.Stderr));
}

// The error_code overload does not throw, so a path that is not a link or does not exist yields an
// empty string. Callers treat empty as not a link.
std::string LinkTarget(const std::string& Path) {
    std::error_code Error;
    return std::filesystem::read_symlink(Path, Error).string();
}

// A --state symlink stays a link, and the file it leads to, through any
// number of links, relative or absolute, holds the setting.
struct StateLink {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links; // link name, what it points to
    const char* Target;                                     // the file, under the test folder
    const char* TargetContent;                              // null: missing at start
    uint8_t Expected;                                       // read at start
};

class IpmidevSimStateLinkTest : public IpmidevSimDaemonTest,
                                public ::testing::WithParamInterface<StateLink> {};

TEST_P(IpmidevSimStateLinkTest, SavesUpdateTheLinkedFile) {
    const StateLink& Case = GetParam();
    // Every case's target lies under "data", so this folder is made first and later listed to
    // catch leftover files.
    ASSERT_EQ(mkdir(PathIn("data").c_str(), 0755), 0);
    // With a null TargetContent the target is left missing, and the daemon must create it through
    // the dangling link from --setting 21.
    if (Case.TargetContent != nullptr) {
        WriteWholeFile(PathIn(Case.Target), Case.TargetContent);
    }
    for (const auto& Link : Case.Links) {
        // ExpandPath turns "@data/setting" into an absolute target. Other targets stay relative to
        // the link's own folder.
        ASSERT_EQ(symlink(ExpandPath(Link.second).c_str(), PathIn(Link.first).c_str()), 0)
            << std::strerror(errno);
    }
    // The first link named is the one passed as --state. In Chain it leads to "middle", which
    // leads to the file.
    const std::string State = PathIn(Case.Links.front().first);
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, {"--setting", "21", "--state", State}, &Daemon));
    EXPECT_TRUE(ReadsSetting(&Work, Case.Expected));
    // This save must go through every link to the final file, not replace the link passed as
    // --state.
    EXPECT_TRUE(WritesSetting(&Work, 0x5A));
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));

    for (const auto& Link : Case.Links) {
        // Every link in the chain must still be a link after the save.
        EXPECT_FALSE(LinkTarget(PathIn(Link.first)).empty()) << Link.first << " is no link now";
    }
    EXPECT_EQ(ReadWholeFile(PathIn(Case.Target)), "5a\n");
    std::vector<std::string> DataFiles = FolderEntries(PathIn("data"));
    // "data" must hold only the target, so nothing written during a save stays beside it.
    EXPECT_EQ(DataFiles, std::vector<std::string>{"setting"}) << "a temp file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Links, IpmidevSimStateLinkTest,
    ::testing::Values(
        StateLink{"Relative", {{"setting", "data/setting"}}, "data/setting", "34\n", 0x34},
        StateLink{"Absolute", {{"setting", "@data/setting"}}, "data/setting", "34\n", 0x34},
        StateLink{"Chain",
                  {{"setting", "middle"}, {"middle", "data/setting"}},
                  "data/setting",
                  "34\n",
                  0x34},
        StateLink{"Dangling", {{"setting", "data/setting"}}, "data/setting", nullptr, 0x21}),
    CaseName());

// Whoever can write the state file's folder may put a symlink where the
// daemon's temp file goes; what it points to must never be written.
TEST_F(IpmidevSimDaemonTest, TempFileSymlinkIsNeverFollowed) {
    const std::string State = PathIn("setting");
    const std::string Victim = PathIn("victim");
    // The temp name the daemon is expected to use is the state path plus ".tmp".
    const std::string Temp = State + ".tmp";
    WriteWholeFile(Victim, "precious\n");
    // The planted link points at a file whose content must stay "precious\n".
    ASSERT_EQ(symlink(Victim.c_str(), Temp.c_str()), 0);

    // Once when the state file is first made, once on a write.
    RunningProcess* Daemon = nullptr;
    // The state file does not exist yet, so the daemon must create it with the default "b4\n", the
    // first save past the planted link.
    ASSERT_TRUE(StartServing(&Work, {"--state", State}, &Daemon));
    EXPECT_EQ(ReadWholeFile(State), "b4\n");
    EXPECT_EQ(ReadWholeFile(Victim), "precious\n");
    // symlink fails if Temp still exists, so this ASSERT also requires the daemon to have removed
    // the first planted link by the time it serves.
    ASSERT_EQ(symlink(Victim.c_str(), Temp.c_str()), 0);
    EXPECT_TRUE(WritesSetting(&Work, 0x34));
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));

    EXPECT_EQ(ReadWholeFile(Victim), "precious\n");
    EXPECT_EQ(ReadWholeFile(State), "34\n");
    // The state file must end up a regular file holding "34\n", not a link to the victim, and no
    // temp file may remain.
    EXPECT_TRUE(LinkTarget(State).empty());
    EXPECT_FALSE(FileExists(Temp));
}

// A path that cannot be used fails the start before anything is created,
// whichever of the two files it is.
struct BadPaths {
    const char* Name;
    std::vector<std::string> Args; // "@name": a path in the test folder
};

class IpmidevSimBadPathTest : public IpmidevSimDaemonTest,
                              public ::testing::WithParamInterface<BadPaths> {};

// The four fixtures: an empty regular file, a folder, a link to itself, and a relative link into a
// folder that does not exist.
TEST_P(IpmidevSimBadPathTest, RefusesToStartAndCreatesNothing) {
    WriteWholeFile(PathIn("file"), "");
    ASSERT_EQ(mkdir(PathIn("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("loop", PathIn("loop").c_str()), 0);
    ASSERT_EQ(symlink("missing/state", PathIn("far").c_str()), 0);
    std::vector<std::string> Args;
    // "@" arguments become paths in the test folder. Each case pairs one unusable path with a
    // usable one for the other file.
    for (const std::string& Arg : GetParam().Args) {
        Args.push_back(ExpandPath(Arg));
    }
    const ProcessResult Exit = RunDaemon(Args);
    EXPECT_TRUE(ExitedWith(Exit, 1));
    EXPECT_EQ(Exit.Stdout, "");
    EXPECT_TRUE(IsOneErrorLine(Exit.Stderr));
    std::vector<std::string> Entries = FolderEntries(Work.Folder);
    std::sort(Entries.begin(), Entries.end());
    // Only the four fixtures may remain. Neither the usable "state" or "log" nor anything under a
    // bad path may have been created.
    EXPECT_EQ(Entries, (std::vector<std::string>{"far", "file", "folder", "loop"}));
}

// The order of --state and --log differs between the log cases and the state cases, so the check
// cannot depend on which option comes first.
INSTANTIATE_TEST_SUITE_P(
    Paths, IpmidevSimBadPathTest,
    ::testing::Values(
        BadPaths{"LogInMissingFolder", {"--state", "@state", "--log", "@missing/x.log"}},
        BadPaths{"LogUnderAFile", {"--state", "@state", "--log", "@file/x.log"}},
        BadPaths{"LogIsAFolder", {"--state", "@state", "--log", "@folder"}},
        BadPaths{"StateInMissingFolder", {"--log", "@log", "--state", "@missing/state"}},
        BadPaths{"StateUnderAFile", {"--log", "@log", "--state", "@file/state"}},
        BadPaths{"StateLinkLoop", {"--log", "@log", "--state", "@loop"}},
        BadPaths{"StateLinkIntoMissingFolder", {"--log", "@log", "--state", "@far"}}),
    CaseName());

// The options named at the start of the help's option lines ("  -h, --help  ...").
std::vector<std::string> OptionsInHelp(const std::string& Help) {
    // Only lines starting with two spaces and a dash count as option lines. All other text in the
    // help is skipped.
    std::vector<std::string> Names;
    size_t Start = 0;
    while (Start < Help.size()) {
        size_t End = Help.find('\n', Start);
        End = End == std::string::npos ? Help.size() : End;
        const std::string Line = Help.substr(Start, End - Start);
        Start = End + 1;
        if (Line.compare(0, 3, "  -") != 0) {
            continue;
        }
        // Takes the text from column 2 up to the first double space. For "  -h, --help  show",
        // this gives "-h, --help". With no double space, npos - 2 stays huge and substr keeps the
        // rest of the line.
        std::string Named = Line.substr(2, Line.find("  ", 2) - 2);
        // Comma starts at 0, so the body always runs once. It splits on ", " and keeps each name
        // up to its first space, so "--setting HEX" yields "--setting".
        for (size_t Comma = 0; Comma != std::string::npos;) {
            Comma = Named.find(", ");
            const std::string Name = Named.substr(0, Comma);
            Names.push_back(Name.substr(0, Name.find(' ')));
            Named = Comma == std::string::npos ? "" : Named.substr(Comma + 2);
        }
    }
    // Sorted, so the comparison ignores the order in which the help lists its options.
    std::sort(Names.begin(), Names.end());
    return Names;
}

TEST_F(IpmidevSimDaemonTest, HelpListsEveryOption) {
    // --help prints to stdout and exits 0, and it needs no state or log path.
    const ProcessResult Long = RunDaemon({"--help"});
    ASSERT_TRUE(ExitedWith(Long, 0));
    EXPECT_EQ(Long.Stderr, "");
    const ProcessResult Short = RunDaemon({"-h"});
    ASSERT_TRUE(ExitedWith(Short, 0));
    // -h must print exactly the same text as --help.
    EXPECT_EQ(Short.Stdout, Long.Stdout);
    std::vector<std::string> Accepted = {
        "--setting",      "--status", "--read-bytes", "--fail-read", "--fail-write",
        "--keep-setting", "--log",    "--state",      "-h",          "--help"};
    std::sort(Accepted.begin(), Accepted.end());
    // The comparison is exact, so the help may neither leave out an accepted option nor list an
    // extra one.
    EXPECT_EQ(OptionsInHelp(Long.Stdout), Accepted) << Long.Stdout;
}

// Clients that break off or speak something else; each is followed by a
// good client, which must still be served.
struct BadClient {
    const char* Name;
    std::vector<uint8_t> Bytes;
    // When true, the test requires the daemon to close first. When false, the test closes the
    // connection itself without waiting for the daemon.
    bool DaemonHangsUp; // the daemon, not the client, ends the connection
    const char* Logged; // what the bad client leaves in the log; null: varies
};

// Joins Times copies of Bytes back to back. With a Times of 0 or less the result is empty.
std::vector<uint8_t> Concatenated(const std::vector<uint8_t>& Bytes, int Times) {
    std::vector<uint8_t> All;
    for (int Index = 0; Index < Times; ++Index) {
        All.insert(All.end(), Bytes.begin(), Bytes.end());
    }
    return All;
}

std::vector<BadClient> BadClients() {
    // A whole, valid read request, from which the truncated clients below take their prefixes.
    const std::vector<uint8_t> Read = Request(TEST_READ, EXPECTED_READ_REQUEST, 20);
    // The first six clients break the protocol and are cut off with nothing logged. The log test
    // accepts out=4096, so 4097 is just over the limit. The next four stop partway and are never
    // logged, because only whole requests are logged. LeavesBeforeReplies sends 64 whole reads, so
    // some may be logged before it goes.
    return {
        {"BadMagic", RequestBytes(0x12345678, TEST_READ, 3, 20, EXPECTED_READ_REQUEST), true, ""},
        {"ReplyMagic",
         RequestBytes(DEVICE_WIRE_REPLY_MAGIC, TEST_READ, 3, 20, EXPECTED_READ_REQUEST), true, ""},
        {"InputTooLong", RequestBytes(DEVICE_WIRE_REQUEST_MAGIC, TEST_READ, 4097, 20, {}), true,
         ""},
        {"OutputTooLong",
         RequestBytes(DEVICE_WIRE_REQUEST_MAGIC, TEST_READ, 3, 4097, EXPECTED_READ_REQUEST), true,
         ""},
        {"HugeLengths",
         RequestBytes(DEVICE_WIRE_REQUEST_MAGIC, TEST_READ, 0xFFFFFFFF, 0xFFFFFFFF, {}), true, ""},
        {"Text",
         {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'},
         true,
         ""},
        {"NothingSent", {}, false, ""},
        {"HalfHeader", std::vector<uint8_t>(Read.begin(), Read.begin() + 8), false, ""},
        {"HeaderOnly", std::vector<uint8_t>(Read.begin(), Read.begin() + 16), false, ""},
        {"InputCutShort", std::vector<uint8_t>(Read.begin(), Read.end() - 1), false, ""},
        // Gone before the replies: sending them must not raise SIGPIPE.
        {"LeavesBeforeReplies", Concatenated(Read, 64), false, nullptr},
    };
}

class IpmidevSimBadClientTest : public IpmidevSimDaemonTest,
                                public ::testing::WithParamInterface<BadClient> {};

TEST_P(IpmidevSimBadClientTest, NextClientIsServed) {
    const BadClient& Case = GetParam();
    const std::string Log = PathIn("requests.log");
    RunningProcess* Daemon = nullptr;
    // Each case gets a fresh log, so its contents come only from the bad client and the one good
    // read.
    ASSERT_TRUE(StartServing(&Work, {"--log", Log}, &Daemon));
    const int Bad = ConnectToDevice(&Work);
    ASSERT_GE(Bad, 0);
    // ASSERT on sending: a client that could not send its bytes would not test anything.
    ASSERT_TRUE(SendBytes(Bad, Case.Bytes));
    if (Case.DaemonHangsUp) {
        EXPECT_TRUE(DaemonHungUp(Bad));
    }
    // The bad client is gone before the good one connects, so the good one must not inherit
    // anything from it.
    CloseTracked(&Work, Bad);

    // The good client must get the default 0xB4, so nothing the bad client sent changed the
    // setting.
    EXPECT_TRUE(ReadsSetting(&Work, 0xB4));
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));
    // Only whole requests are logged.
    const std::string Logged = ReadWholeFile(Log);
    const std::string GoodLine = std::string(EXPECTED_WIRE_READ) + "\n";
    // When Logged is known, the log must be exactly that followed by the good read's line.
    if (Case.Logged != nullptr) {
        EXPECT_EQ(Logged, Case.Logged + GoodLine);
    } else {
        // Otherwise only the tail is checked. The size guard keeps the substr offset from
        // underflowing on a short log.
        ASSERT_GE(Logged.size(), GoodLine.size());
        EXPECT_EQ(Logged.substr(Logged.size() - GoodLine.size()), GoodLine);
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, IpmidevSimBadClientTest, ::testing::ValuesIn(BadClients()),
                         CaseName());

// How far a client has got when another one comes: none of these may make
// the other wait. Each sends the rest later and must be answered then.
struct BusyClient {
    const char* Name;
    // How many bytes of the full write request the busy client sends before the other client
    // arrives.
    size_t BytesSent; // of a write request of 0x61
    bool LeavesReplyUnread;
};

class IpmidevSimBusyTest : public IpmidevSimDaemonTest,
                           public ::testing::WithParamInterface<BusyClient> {};

TEST_P(IpmidevSimBusyTest, OtherClientsAreServedMeanwhile) {
    const BusyClient& Case = GetParam();
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, {}, &Daemon));
    // Writing 0x61 makes it possible to tell whether the busy client's request has been applied.
    const std::vector<uint8_t> Write = Request(TEST_WRITE, ExpectedWriteRequest(0x61), 20);
    const int Busy = ConnectToDevice(&Work);
    ASSERT_GE(Busy, 0);
    // Sends only the first BytesSent bytes. With BytesSent 0 the client is merely connected.
    ASSERT_TRUE(SendBytes(
        Busy, std::vector<uint8_t>(Write.begin(),
                                   Write.begin() + static_cast<ptrdiff_t>(Case.BytesSent))));

    // Served at once, with the busy client still there; a daemon that waited
    // for it would leave this exchange to the socket's time-out.
    const int64_t Start = NowMs();
    // ReplyUnread sends the whole write, so the setting is already 0x61. The partial clients have
    // changed nothing, so the setting is still 0xB4.
    EXPECT_TRUE(ReadsSetting(&Work, Case.LeavesReplyUnread ? 0x61 : 0xB4));
    // TEST_STOP_MS is well below the 10 s socket time-out, so a daemon blocked on the busy client
    // would fail this check.
    EXPECT_LT(NowMs() - Start, TEST_STOP_MS);

    WireReply Reply;
    // Partial clients now send the rest of the request. ReplyUnread's whole request is already in,
    // and its reply is still waiting to be read.
    if (!Case.LeavesReplyUnread) {
        ASSERT_TRUE(SendBytes(
            Busy, std::vector<uint8_t>(Write.begin() + static_cast<ptrdiff_t>(Case.BytesSent),
                                       Write.end())));
    }
    ASSERT_TRUE(ReceiveReply(Busy, 20, &Reply));
    EXPECT_EQ(Reply.Result, 1u);
    EXPECT_EQ(Reply.Bytes, ExpectedReplyPrefix(0x00, 0x61, 20));
    // The same connection keeps working after the delayed request, and it reads back the 0x61 it
    // wrote.
    ASSERT_TRUE(Exchange(Busy, TEST_READ, EXPECTED_READ_REQUEST, 20, &Reply));
    EXPECT_EQ(Reply.Bytes, ExpectedReplyPrefix(0x00, 0x61, 20));
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));
}

INSTANTIATE_TEST_SUITE_P(
    Clients, IpmidevSimBusyTest,
    ::testing::Values(BusyClient{"ConnectedOnly", 0, false}, BusyClient{"HalfHeader", 8, false},
                      BusyClient{"HeaderOnly", DEVICE_WIRE_HEADER_SIZE, false},
                      BusyClient{"InputCutShort", DEVICE_WIRE_HEADER_SIZE + 3, false},
                      BusyClient{"ReplyUnread", DEVICE_WIRE_HEADER_SIZE + 4, true}),
    CaseName());

// The daemon holds this many connections at most.
const int TEST_MAX_CLIENTS = 64;

// The daemon is filled with connections to its limit, then one more arrives. The daemon must drop
// the connection that has been silent longest instead of refusing the newcomer.
TEST_F(IpmidevSimDaemonTest, IdlestConnectionMakesRoomWhenAllAreTaken) {
    RunningProcess* Daemon = nullptr;
    ASSERT_TRUE(StartServing(&Work, {}, &Daemon));
    std::vector<int> Idle;
    // Every connection is recorded in Work.Fds, so TearDown closes all 64 even on failure.
    for (int Index = 0; Index < TEST_MAX_CLIENTS; ++Index) {
        Idle.push_back(ConnectToDevice(&Work));
        ASSERT_GE(Idle.back(), 0);
    }
    // The first but one has spoken since, so the first is the idlest.
    WireReply Reply;
    ASSERT_TRUE(Exchange(Idle[1], TEST_READ, EXPECTED_READ_REQUEST, 20, &Reply));
    // After Idle[0] has also spoken, Idle[2], the earliest connection never used, is the one
    // silent longest.
    ASSERT_TRUE(Exchange(Idle[0], TEST_READ, EXPECTED_READ_REQUEST, 20, &Reply));

    // This is the connection over the limit. It must be served, and Idle[2] is the one expected to
    // be closed.
    EXPECT_TRUE(ReadsSetting(&Work, 0xB4));
    EXPECT_TRUE(DaemonHungUp(Idle[2]));
    // Idle[1], recently active, must still be served after the eviction.
    ASSERT_TRUE(Exchange(Idle[1], TEST_READ, EXPECTED_READ_REQUEST, 20, &Reply));
    EXPECT_EQ(Reply.Result, 1u);
    EXPECT_TRUE(ExitedWith(StopDaemon(Daemon, SIGTERM), 0));
}

// How the client side stands when the stop signal comes.
enum ClientAtStop { TEST_NO_CLIENT, TEST_IDLE_CLIENT, TEST_CLIENT_MID_REQUEST };

struct StopCase {
    const char* Name;
    // Either SIGTERM or SIGINT. Each must give exit 0 within TEST_STOP_MS.
    int Signal;
    ClientAtStop Client;
    // Passed as IgnoreInterrupt, so the daemon inherits SIGINT as ignored, the way a shell starts
    // a background job.
    bool StartedWithSigintIgnored;
};

class IpmidevSimStopTest : public IpmidevSimDaemonTest,
                           public ::testing::WithParamInterface<StopCase> {};

TEST_P(IpmidevSimStopTest, ExitsZeroPromptly) {
    const StopCase& Case = GetParam();
    RunningProcess* Daemon = nullptr;
    // The fourth argument decides whether the daemon starts with SIGINT ignored.
    ASSERT_TRUE(StartServing(&Work, {}, &Daemon, Case.StartedWithSigintIgnored));
    int Fd = -1;
    if (Case.Client != TEST_NO_CLIENT) {
        Fd = ConnectToDevice(&Work);
        ASSERT_GE(Fd, 0);
        // A served request proves the daemon is inside the connection.
        WireReply Reply;
        ASSERT_TRUE(Exchange(Fd, TEST_READ, EXPECTED_READ_REQUEST, 20, &Reply));
        // Ten bytes of a second request leave the daemon holding a partial request when the signal
        // arrives.
        if (Case.Client == TEST_CLIENT_MID_REQUEST) {
            const std::vector<uint8_t> Read = Request(TEST_READ, EXPECTED_READ_REQUEST, 20);
            ASSERT_TRUE(SendBytes(Fd, std::vector<uint8_t>(Read.begin(), Read.begin() + 10)));
        }
    }
    const int64_t Start = NowMs();
    // The timer covers only the signal and the exit.
    const ProcessResult Exit = StopDaemon(Daemon, Case.Signal);
    EXPECT_TRUE(ExitedWith(Exit, 0));
    EXPECT_LT(NowMs() - Start, TEST_STOP_MS);
    // A stop is not an error, so nothing may be written to stderr, even with a partial request
    // pending.
    EXPECT_EQ(Exit.Stderr, "");
    if (Fd >= 0) {
        // Any client still connected must see the daemon close the connection, not a hang until
        // time-out.
        EXPECT_TRUE(DaemonHungUp(Fd));
    }
}

// IntAfterShellIgnoredIt requires SIGINT to stop the daemon even though it started with SIGINT
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Signals, IpmidevSimStopTest,
    ::testing::Values(StopCase{"TermNoClient", SIGTERM, TEST_NO_CLIENT, false},
                      StopCase{"TermIdleClient", SIGTERM, TEST_IDLE_CLIENT, false},
                      StopCase{"TermMidRequest", SIGTERM, TEST_CLIENT_MID_REQUEST, false},
                      StopCase{"IntNoClient", SIGINT, TEST_NO_CLIENT, false},
                      StopCase{"IntIdleClient", SIGINT, TEST_IDLE_CLIENT, false},
                      StopCase{"IntAfterShellIgnoredIt", SIGINT, TEST_IDLE_CLIENT, true}),
    CaseName());

// Extra arguments appended after valid --state and --log paths. Name labels the case.
struct BadFlags {
    const char* Name;
    std::vector<std::string> Args;
};

class IpmidevSimBadFlagsTest : public IpmidevSimDaemonTest,
                               public ::testing::WithParamInterface<BadFlags> {};

// Every bad command line is refused before anything is created or bound.
TEST_P(IpmidevSimBadFlagsTest, ExitsTwoWithOneLine) {
    const std::string State = PathIn("state");
    const std::string Log = PathIn("log");
    // Valid paths come first, so any refusal is caused by the appended arguments, and the checks
    // below prove that neither file was made.
    std::vector<std::string> Args = {"--state", State, "--log", Log};
    Args.insert(Args.end(), GetParam().Args.begin(), GetParam().Args.end());
    const ProcessResult Exit = RunDaemon(Args);
    // Exit 2 is reserved for command-line errors, apart from the exit 1 that unusable files get.
    EXPECT_TRUE(ExitedWith(Exit, 2));
    EXPECT_EQ(Exit.Stdout, "");
    EXPECT_TRUE(IsOneErrorLine(Exit.Stderr));
    // Both files are absent afterwards, so the command line is checked before either file is
    // created.
    EXPECT_FALSE(FileExists(State));
    EXPECT_FALSE(FileExists(Log));
}

// Limits taken from these cases: --setting and --status accept hex up to ff, with an optional 0x
// and no sign or blanks. --read-bytes accepts decimal 0 to 20 only. Fail codes accept hex up to
// ffffffff. "-0" is refused for both decimal and hex values. "--s" and "--fail" match more than
// one option, so they are ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Flags, IpmidevSimBadFlagsTest,
    ::testing::Values(
        BadFlags{"UnknownFlag", {"--verbose"}}, BadFlags{"SingleDash", {"-x"}},
        BadFlags{"JoinedEmptyValue", {"--setting="}}, BadFlags{"AmbiguousPrefix", {"--s", "1"}},
        BadFlags{"AmbiguousFailPrefix", {"--fail", "1"}},
        BadFlags{"ValueForKeepSetting", {"--keep-setting=yes"}},
        BadFlags{"ValueForHelp", {"--help=yes"}}, BadFlags{"Positional", {"extra"}},
        BadFlags{"PositionalAfterEndOfOptions", {"--", "--setting"}},
        BadFlags{"PositionalAfterFlag", {"--keep-setting", "yes"}},
        BadFlags{"SettingMissing", {"--setting"}},
        BadFlags{"SettingFollowedByFlag", {"--setting", "--keep-setting"}},
        BadFlags{"SettingEmpty", {"--setting", ""}},
        BadFlags{"SettingTooBig", {"--setting", "100"}},
        BadFlags{"SettingNotHex", {"--setting", "g1"}},
        BadFlags{"SettingPrefixOnly", {"--setting", "0x"}},
        BadFlags{"SettingNegative", {"--setting", "-1"}},
        BadFlags{"SettingBlank", {"--setting", " b4"}},
        BadFlags{"SettingTrailingBlank", {"--setting", "b4 "}},
        BadFlags{"SettingPlus", {"--setting", "+b4"}},
        BadFlags{"SettingSignAfterPrefix", {"--setting", "0x-1"}},
        BadFlags{"SettingPrefixTwice", {"--setting", "0x0x1"}},
        BadFlags{"StatusTooBig", {"--status", "0x1ff"}}, BadFlags{"StatusMissing", {"--status"}},
        BadFlags{"ReadBytesTooBig", {"--read-bytes", "21"}},
        BadFlags{"ReadBytesHex", {"--read-bytes", "0x5"}},
        BadFlags{"ReadBytesNegative", {"--read-bytes", "-1"}},
        BadFlags{"ReadBytesMinusZero", {"--read-bytes", "-0"}},
        BadFlags{"ReadBytesPlus", {"--read-bytes", "+5"}},
        BadFlags{"ReadBytesBlank", {"--read-bytes", " 5"}},
        BadFlags{"ReadBytesEmpty", {"--read-bytes", ""}},
        BadFlags{"ReadBytesHuge", {"--read-bytes", "99999999999999999999"}},
        BadFlags{"FailReadTooBig", {"--fail-read", "100000000"}},
        BadFlags{"FailReadNotHex", {"--fail-read", "ERROR"}},
        BadFlags{"FailReadMissing", {"--fail-read"}},
        BadFlags{"FailReadMinusZero", {"--fail-read", "-0"}},
        BadFlags{"FailWriteTooBig", {"--fail-write", "0x1ffffffff"}},
        BadFlags{"FailWriteMissing", {"--fail-write"}}, BadFlags{"LogMissing", {"--log"}},
        BadFlags{"LogEmpty", {"--log", ""}},
        BadFlags{"LogFollowedByFlag", {"--log", "--keep-setting"}},
        BadFlags{"StateMissing", {"--state"}}, BadFlags{"NewlineInValue", {"--setting", "b\n4"}}),
    CaseName());

// The first daemon holds the device socket. The second must give up with exit 1 and one error
// line.
TEST_F(IpmidevSimDaemonTest, SecondDaemonIsRefusedWhileTheFirstServes) {
    RunningProcess* First = nullptr;
    ASSERT_TRUE(StartServing(&Work, {"--setting", "21"}, &First));
    const std::string State = PathIn("state");
    // The second daemon gets its own state path, so the check below shows that it quit before
    // creating any file.
    const ProcessResult Exit = RunDaemon({"--state", State});
    EXPECT_TRUE(ExitedWith(Exit, 1));
    EXPECT_EQ(Exit.Stdout, "");
    EXPECT_TRUE(IsOneErrorLine(Exit.Stderr));
    // The loser must not have touched the state the winner owns.
    EXPECT_FALSE(FileExists(State));
    // The first daemon is unaffected and still serves its 0x21.
    EXPECT_TRUE(ReadsSetting(&Work, 0x21));
}

} // namespace
