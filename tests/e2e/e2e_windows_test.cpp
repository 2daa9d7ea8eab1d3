// The Windows program as a process against the simulated kernel driver:
// stdout byte for byte (CR LF line ends), nothing on stderr, the exit code
// and the requests that reached the driver. The driver takes its state and
// scripted faults from its service key's Parameters, set here before each
// case, and records every request there.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "case_name.h"
#include "e2e_cases.h"
#include "empctl_expected.h"
#include "process_runner.h"
#include "simulated_driver_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const int RUN_TIMEOUT_MS = 60000;

std::string EmpctlPath() {
    return FolderOfThisProgram() + "\\empctl.exe";
}

ProcessResult RunEmpctl(const std::vector<std::string>& Arguments) {
    std::vector<std::string> Command = {EmpctlPath()};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    return RunProcess(Command, RUN_TIMEOUT_MS);
}

void ExpectRun(const CommandRun& Expected) {
    const ProcessResult Run = RunEmpctl(Expected.Arguments);
    ASSERT_TRUE(Run.Started) << "empctl.exe did not start";
    EXPECT_FALSE(Run.TimedOut) << "empctl.exe did not finish";
    EXPECT_FALSE(Run.Crashed) << "empctl.exe crashed: " << Run.CrashReport;
    EXPECT_EQ(Run.Stdout, WithCrLf(Expected.Stdout));
    EXPECT_EQ(Run.Stderr, "");
    EXPECT_EQ(Run.ExitStatus, static_cast<DWORD>(Expected.ExitStatus));
}

// What cmd.exe prints for "empctl.exe ARGUMENT & echo !ERRORLEVEL!": the
// program's output, then the ERRORLEVEL it left, read after it ended.
std::string RunUnderCmd(const std::string& Argument) {
    char Folder[MAX_PATH];
    const UINT Length = GetSystemDirectoryA(Folder, MAX_PATH);
    const std::string Cmd = std::string(Folder, Length) + "\\cmd.exe";
    // cmd takes the words after /c as its own command line; none may need
    // quoting, or cmd would strip the quotes differently.
    const std::string Program = EmpctlPath();
    EXPECT_EQ(Program.find_first_of(" \t\"&^"), std::string::npos) << Program;
    const ProcessResult Run = RunProcess(
        {Cmd, "/v:on", "/c", Program, Argument, "&", "echo", "!ERRORLEVEL!"}, RUN_TIMEOUT_MS);
    EXPECT_TRUE(Run.Started) << "cmd.exe did not start";
    EXPECT_FALSE(Run.TimedOut) << "cmd.exe did not finish";
    return Run.Stdout;
}

class WindowsEndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(WindowsEndToEnd, RunsAgainstTheSimulatedKernelDriver) {
    const EndToEndCase& Case = GetParam();
    // A test before this one may have left it stopped or still starting.
    ASSERT_TRUE(ControlDriverService(true)) << "the driver is not running";
    ScriptDriver(Case.Driver);
    for (const CommandRun& Run : Case.Runs) {
        SCOPED_TRACE(testing::PrintToString(Run.Arguments));
        ExpectRun(Run);
    }
    EXPECT_EQ(ReadRequestLog(), Case.Wire);
    EXPECT_EQ(ReadStoredSetting(), Case.FinalSetting);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsEndToEnd, testing::ValuesIn(GetEndToEndCases()), CaseName());

// With the driver stopped there is no device: only the options that need it
// fail, with exit code -1 (0xFFFFFFFF), which cmd.exe reports as ERRORLEVEL
// -1; with the driver back, the same command line ends with 0.
TEST(WindowsEndToEndNoDriver, OnlyTheDeviceOptionsFail) {
    ScriptDriver(SimulatedDriver{});
    ASSERT_TRUE(ControlDriverService(false)) << "the driver did not stop";
    for (const CommandRun& Run : GetNoDriverRuns()) {
        SCOPED_TRACE(testing::PrintToString(Run.Arguments));
        ExpectRun(Run);
    }
    EXPECT_EQ(RunUnderCmd("/s"), WithCrLf(std::string(EXPECTED_NO_DEVICE) + "-1\n"));
    EXPECT_EQ(RunUnderCmd("/?"), WithCrLf(std::string(EXPECTED_USAGE) + "0\n"));

    ASSERT_TRUE(ControlDriverService(true)) << "the driver did not start again";
    EXPECT_EQ(RunUnderCmd("/s"), WithCrLf(std::string(EXPECTED_SHOWS_ENABLED) + "0\n"));
    EXPECT_EQ(ReadRequestLog(), std::vector<std::string>{EXPECTED_WIRE_READ});
    EXPECT_EQ(ReadStoredSetting(), 0xB4u);
}

} // namespace
