// empctl-dsc as a process against the ipmidev-sim daemon, run as DSC runs it
// from the resource manifest the build puts beside it.
#include "case_name.h"
#include "dsc_e2e_cases.h"
#include "dsc_e2e_runs.h"
#include "process_runner.h"
#include "simulated_driver_native.h"
#include "temporary_folder_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// The stack Windows gives a program's main thread, so that a program that
// would run out of it there runs out of it here too.
const size_t WINDOWS_MAIN_STACK = size_t{1024} * 1024;
// Natively, with no launcher to slow it, a run whose input is held open
// answers within a second outright.
const int HELD_INPUT_LIMIT_MS = 1000;

DscRunHost NativeHost() {
    return {EMPCTL_DSC_MANIFEST,   false,
            GetNativeRunTimeout(), WithLauncher,
            WINDOWS_MAIN_STACK,    HasLauncher() ? 0 : HELD_INPUT_LIMIT_MS};
}

std::string ComputerName() {
    char Name[256] = {};
    gethostname(Name, sizeof(Name) - 1);
    return Name;
}

class DscEndToEndTable : public TemporaryFolderTest,
                         public testing::WithParamInterface<DscEndToEndCase> {};

TEST_P(DscEndToEndTable, RunsAsDscRunsIt) {
    const DscEndToEndCase& Case = GetParam();
    RunningProcess Sim;
    const DaemonStart Start = StartDaemon(
        SimulatedDriverCommand(EMPCTL_SIM_PATH, Case.Driver, Folder), GetNativeRunTimeout(), &Sim);
    ASSERT_TRUE(Start.Ready) << Start.Failure;

    ExpectDscProgramRuns(NativeHost(), Case.Runs);

    const ProcessResult Stopped = StopProcess(&Sim, SIGTERM, GetNativeRunTimeout());
    EXPECT_EQ(Stopped.ExitStatus, 0);
    EXPECT_EQ(Stopped.Stderr, "");
    EXPECT_EQ(ReadSimulatedWire(Folder), Case.Wire);
    EXPECT_EQ(ReadSimulatedSetting(Folder), Case.FinalSetting);
}

INSTANTIATE_TEST_SUITE_P(Cases, DscEndToEndTable,
                         testing::ValuesIn(GetDscEndToEndCases(ComputerName())), CaseName());

// No driver serves in this test's namespace.
TEST(DscEndToEndNoDriver, EveryOperationFailsToOpenIt) {
    ExpectDscProgramRuns(NativeHost(), GetDscNoDriverRuns());
}

} // namespace
