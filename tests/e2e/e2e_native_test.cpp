// The empctl program as a process against the ipmidev-sim daemon: stdout
// byte for byte, nothing on stderr, the exit status and the requests that
// reached the driver.
#include "case_name.h"
#include "device_socket.h"
#include "device_wire.h"
#include "e2e_cases.h"
#include "empctl_expected.h"
#include "process_runner.h"
#include "simulated_driver_native.h"
#include "temporary_folder_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// A launcher can make each program start take a second or more.
const int RUN_TIMEOUT_MS = GetNativeRunTimeout();

int ToNativeStatus(int ExitStatus) {
    return ExitStatus == -1 ? NATIVE_NO_DEVICE_STATUS : ExitStatus;
}

std::vector<std::string> SimArguments(const SimulatedDriver& Driver, const std::string& Folder) {
    return SimulatedDriverCommand(EMPCTL_SIM_PATH, Driver, Folder);
}

std::vector<std::string> EmpctlCommand(const std::vector<std::string>& Arguments) {
    std::vector<std::string> Command = {EMPCTL_PATH};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    return WithLauncher(Command);
}

void ExpectRun(const CommandRun& Run) {
    const ProcessResult Result = RunProcess(EmpctlCommand(Run.Arguments), RUN_TIMEOUT_MS);
    ASSERT_TRUE(Result.Started);
    EXPECT_FALSE(Result.TimedOut) << "empctl did not finish";
    EXPECT_FALSE(Result.Crashed) << "empctl crashed: " << Result.CrashReport;
    EXPECT_EQ(Result.Stdout, Run.Stdout);
    EXPECT_EQ(Result.Stderr, "");
    EXPECT_EQ(Result.ExitStatus, ToNativeStatus(Run.ExitStatus));
}

class EndToEndTable : public TemporaryFolderTest,
                      public testing::WithParamInterface<EndToEndCase> {};

TEST_P(EndToEndTable, RunsAgainstTheSimulatedDriver) {
    const EndToEndCase& Case = GetParam();
    RunningProcess Sim;
    const DaemonStart Start = StartDaemon(SimArguments(Case.Driver, Folder), RUN_TIMEOUT_MS, &Sim);
    ASSERT_TRUE(Start.Ready) << Start.Failure;

    for (const CommandRun& Run : Case.Runs) {
        SCOPED_TRACE(testing::PrintToString(Run.Arguments));
        ExpectRun(Run);
    }

    const ProcessResult Stopped = StopProcess(&Sim, SIGTERM, RUN_TIMEOUT_MS);
    EXPECT_FALSE(Stopped.TimedOut) << "ipmidev-sim did not stop";
    EXPECT_EQ(Stopped.ExitStatus, 0);
    EXPECT_EQ(Stopped.Stderr, "");
    EXPECT_EQ(ReadSimulatedWire(Folder), Case.Wire);
    EXPECT_EQ(ReadSimulatedSetting(Folder), Case.FinalSetting);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndTable, testing::ValuesIn(GetEndToEndCases()), CaseName());

// Other clients of the device, one saying nothing and one stopped half-way
// through a request, must not hold the tool up: it runs as it would alone.
class EndToEndBusyDevice : public TemporaryFolderTest {};

TEST_F(EndToEndBusyDevice, OtherClientsDoNotHoldTheToolUp) {
    RunningProcess Sim;
    const DaemonStart Start =
        StartDaemon(SimArguments(SimulatedDriver(), Folder), RUN_TIMEOUT_MS, &Sim);
    ASSERT_TRUE(Start.Ready) << Start.Failure;
    int Idle = -1;
    int Halfway = -1;
    ASSERT_EQ(ConnectDeviceSocket("IPMIDEV", &Idle), DEVICE_SOCKET_OPENED);
    ASSERT_EQ(ConnectDeviceSocket("IPMIDEV", &Halfway), DEVICE_SOCKET_OPENED);
    uint8_t Header[DEVICE_WIRE_HEADER_SIZE];
    PutWireRequest(Header, {DEVICE_WIRE_REQUEST_MAGIC, EXPECTED_IOCTL_READ, 3, 20});
    ASSERT_TRUE(SendDeviceBytes(Halfway, Header, sizeof(Header) / 2));

    const std::string Wrote = EXPECTED_WROTE;
    const std::vector<CommandRun> Runs = {
        {{"/d"}, Wrote + EXPECTED_DISABLED_CONFIRMATION, 0},
        {{"/s"}, EXPECTED_SHOWS_DISABLED, 0},
        {{"/r"}, Wrote + EXPECTED_ENABLED_CONFIRMATION, 0},
    };
    for (const CommandRun& Run : Runs) {
        SCOPED_TRACE(testing::PrintToString(Run.Arguments));
        ExpectRun(Run);
    }

    close(Idle);
    close(Halfway);
    const ProcessResult Stopped = StopProcess(&Sim, SIGTERM, RUN_TIMEOUT_MS);
    EXPECT_EQ(Stopped.ExitStatus, 0);
    EXPECT_EQ(ReadSimulatedWire(Folder),
              (std::vector<std::string>{EXPECTED_WIRE_WRITE_DISABLED, EXPECTED_WIRE_READ,
                                        EXPECTED_WIRE_READ, EXPECTED_WIRE_WRITE_ENABLED,
                                        EXPECTED_WIRE_READ}));
}

// No driver serves in this test's namespace.
TEST(EndToEndNoDriver, OnlyTheDeviceOptionsFail) {
    for (const CommandRun& Run : GetNoDriverRuns()) {
        SCOPED_TRACE(testing::PrintToString(Run.Arguments));
        ExpectRun(Run);
    }
}

// A driver process that misbehaves at the socket level: the tool must
// report a failed request, never hang and never crash.
enum class FakeDriverFault { CloseBeforeReading, CloseAfterRequest, GarbageReply, OversizedReply };

struct FakeDriver {
    int Listener = -1;
    std::thread Server;
    std::atomic<bool> Stop{false};
};

// The fake driver never waits for a client longer than a run may take.
bool WaitForClient(int Socket, short Events, void* /*Context*/) {
    pollfd Fd = {Socket, Events, 0};
    return poll(&Fd, 1, RUN_TIMEOUT_MS) > 0;
}

bool ReadFully(int Socket, void* Bytes, size_t Length) {
    return ReceiveDeviceBytes(Socket, Bytes, Length, WaitForClient, nullptr);
}

void ServeFaultily(FakeDriver* Driver, FakeDriverFault Fault) {
    while (!Driver->Stop) {
        pollfd Fd = {Driver->Listener, POLLIN, 0};
        if (poll(&Fd, 1, 50) <= 0) {
            continue;
        }
        const int Client = accept(Driver->Listener, nullptr, nullptr);
        if (Client < 0) {
            continue;
        }
        // Answer every request on this connection the same faulty way.
        for (;;) {
            if (Fault == FakeDriverFault::CloseBeforeReading) {
                break;
            }
            uint8_t HeaderBytes[DEVICE_WIRE_HEADER_SIZE];
            if (!ReadFully(Client, HeaderBytes, sizeof(HeaderBytes))) {
                break;
            }
            DeviceWireRequest Header;
            GetWireRequest(HeaderBytes, &Header);
            std::vector<uint8_t> Input(Header.InputLength);
            if (!ReadFully(Client, Input.data(), Input.size()) ||
                Fault == FakeDriverFault::CloseAfterRequest) {
                break;
            }
            const uint32_t Magic =
                Fault == FakeDriverFault::GarbageReply ? 0xDEADBEEFu : DEVICE_WIRE_REPLY_MAGIC;
            uint8_t Reply[DEVICE_WIRE_HEADER_SIZE + 64] = {};
            PutWireReply(Reply, {Magic, 1, 0, 64}); // more than the 20 bytes offered
            if (!SendDeviceBytes(Client, Reply, sizeof(Reply))) {
                break;
            }
        }
        close(Client);
    }
}

struct FaultCase {
    const char* Name;
    FakeDriverFault Fault;
    CommandRun Run;
};

void PrintTo(const FaultCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class EndToEndBrokenDriver : public testing::TestWithParam<FaultCase> {};

TEST_P(EndToEndBrokenDriver, ReportsAFailedRequest) {
    const FaultCase& Case = GetParam();
    FakeDriver Driver;
    ASSERT_EQ(ListenOnDeviceSocket("IPMIDEV", 0, 4, &Driver.Listener), DEVICE_SOCKET_OPENED)
        << std::strerror(errno);
    Driver.Server = std::thread(ServeFaultily, &Driver, Case.Fault);

    ExpectRun(Case.Run);

    Driver.Stop = true;
    Driver.Server.join();
    close(Driver.Listener);
}

// 0x1f: the connection broke under the request.
const std::string LOST_READ = ExpectedReadbackFailure(0x1F);
const std::string LOST_BOTH = ExpectedWriteFailure(0x1F) + ExpectedReadbackFailure(0x1F);

INSTANTIATE_TEST_SUITE_P(
    Faults, EndToEndBrokenDriver,
    testing::Values(
        FaultCase{
            "ShowClosedBeforeReading", FakeDriverFault::CloseBeforeReading, {{"/s"}, LOST_READ, 0}},
        FaultCase{
            "ShowClosedAfterRequest", FakeDriverFault::CloseAfterRequest, {{"/s"}, LOST_READ, 0}},
        FaultCase{"DisableClosedAfterRequest",
                  FakeDriverFault::CloseAfterRequest,
                  {{"/d"}, LOST_BOTH, 0}},
        FaultCase{"RestoreGarbageReply", FakeDriverFault::GarbageReply, {{"/r"}, LOST_BOTH, 0}},
        FaultCase{"ShowOversizedReply", FakeDriverFault::OversizedReply, {{"/s"}, LOST_READ, 0}}),
    CaseName());

} // namespace
