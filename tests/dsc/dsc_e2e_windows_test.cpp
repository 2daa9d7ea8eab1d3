// empctl-dsc.exe under Wine against the simulated kernel driver, run as DSC
// runs it from the resource manifest the build puts beside it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "case_name.h"
#include "dsc_e2e_cases.h"
#include "dsc_e2e_runs.h"
#include "simulated_driver_windows.h"

#include <gtest/gtest.h>

namespace {

const int RUN_TIMEOUT_MS = 60000;

std::vector<std::string> AsItStands(const std::vector<std::string>& Command) {
    return Command;
}

DscRunHost WindowsHost() {
    return {FolderOfThisProgram() + "\\empctl.dsc.resource.json",
            true,
            RUN_TIMEOUT_MS,
            AsItStands,
            0,
            0};
}

std::string ComputerName() {
    char Name[256] = {};
    DWORD Size = sizeof(Name);
    return GetComputerNameA(Name, &Size) ? std::string(Name, Size) : "";
}

class DscWindowsEndToEnd : public testing::TestWithParam<DscEndToEndCase> {};

TEST_P(DscWindowsEndToEnd, RunsAsDscRunsIt) {
    const DscEndToEndCase& Case = GetParam();
    // A test before this one may have left it stopped or still starting.
    ASSERT_TRUE(ControlDriverService(true)) << "the driver is not running";
    ScriptDriver(Case.Driver);
    ExpectDscProgramRuns(WindowsHost(), Case.Runs);
    EXPECT_EQ(ReadRequestLog(), Case.Wire);
    EXPECT_EQ(ReadStoredSetting(), Case.FinalSetting);
}

INSTANTIATE_TEST_SUITE_P(Cases, DscWindowsEndToEnd,
                         testing::ValuesIn(GetDscEndToEndCases(ComputerName())), CaseName());

TEST(DscWindowsEndToEndNoDriver, EveryOperationFailsToOpenIt) {
    ScriptDriver(SimulatedDriver{});
    ASSERT_TRUE(ControlDriverService(false)) << "the driver did not stop";
    ExpectDscProgramRuns(WindowsHost(), GetDscNoDriverRuns());
    EXPECT_TRUE(ControlDriverService(true)) << "the driver did not start again";
    EXPECT_EQ(ReadRequestLog(), std::vector<std::string>{});
}

} // namespace
