#include "dsc_e2e_cases.h"

#include "dsc_expected.h"

namespace {

SimulatedDriver WithSetting(uint8_t Setting) {
    SimulatedDriver Driver;
    Driver.Setting = Setting;
    return Driver;
}

DscProgramRun Method(const char* Name, int ExitCode, const std::string& Stdout,
                     const std::string& Stderr = "") {
    return {Name, {}, DscStdin::None, "", ExitCode, Stdout, Stderr};
}

DscProgramRun MethodWith(const char* Name, const std::string& Input, int ExitCode,
                         const std::string& Stdout, const std::string& Stderr = "") {
    return {Name, {}, DscStdin::Closed, Input, ExitCode, Stdout, Stderr};
}

// Standard input a pipe that Input is written to and that is then held
// open, never closed while the program runs.
DscProgramRun MethodHeldOpen(const char* Name, const std::string& Input, int ExitCode,
                             const std::string& Stdout, const std::string& Stderr = "") {
    return {Name, {}, DscStdin::HeldOpen, Input, ExitCode, Stdout, Stderr};
}

// An instance whose state holds Depth arrays, one inside another.
std::string NestedState(size_t Depth) {
    return "{\"state\":" + std::string(Depth, '[') + std::string(Depth, ']') + "}";
}

std::string ShowMismatch(unsigned Status, unsigned Setting) {
    return ExpectedDscError(ExpectedText(EXPECTED_FORMAT_SHOW_MISMATCH, Status, Setting));
}

} // namespace

std::vector<DscEndToEndCase> GetDscEndToEndCases(const std::string& System) {
    const std::string Enabled = ExpectedDscInstance(EXPECTED_DSC_ENABLED);
    const std::string Disabled = ExpectedDscInstance(EXPECTED_DSC_DISABLED);
    const std::string StateEnabled = ExpectedDscState(EXPECTED_DSC_ENABLED);
    const std::string StateDisabled = ExpectedDscState(EXPECTED_DSC_DISABLED);
    const std::string PowerCycle = ExpectedDscPowerCycleWarning();
    const int Success = EXPECTED_DSC_EXIT_SUCCESS;
    const int BadInput = EXPECTED_DSC_EXIT_INVALID_INPUT;
    const std::string Read = EXPECTED_WIRE_READ;
    const std::string WriteDisabled = EXPECTED_WIRE_WRITE_DISABLED;
    const std::string WriteEnabled = EXPECTED_WIRE_WRITE_ENABLED;

    std::vector<DscEndToEndCase> Cases;

    // Each operation in each state. An engine with no instance to give
    // sends none: get and export run without input.
    Cases.push_back({"GetEnabled", {}, {Method("get", Success, StateEnabled)}, {Read}, 0xB4});
    Cases.push_back({"GetDisabledWithAnInstance",
                     WithSetting(0x34),
                     {MethodWith("get", Enabled, Success, StateDisabled)},
                     {Read},
                     0x34});
    Cases.push_back({"ExportDisabled",
                     WithSetting(0x34),
                     {Method("export", Success, StateDisabled)},
                     {Read},
                     0x34});
    Cases.push_back(
        {"ExportFilteredOut", {}, {MethodWith("export", Disabled, Success, "")}, {Read}, 0xB4});
    Cases.push_back(
        {"TestInDesiredState",
         WithSetting(0x34),
         {MethodWith("test", Disabled, Success, ExpectedDscTest(EXPECTED_DSC_DISABLED, true))},
         {Read},
         0x34});
    Cases.push_back(
        {"TestDrift",
         {},
         {MethodWith("test", Disabled, Success, ExpectedDscTest(EXPECTED_DSC_ENABLED, false))},
         {Read},
         0xB4});

    // Set when already wanted sends only the read; a change each way sends
    // read, write, read-back, and a second set then changes nothing.
    Cases.push_back({"SetAlreadyDisabled",
                     WithSetting(0x34),
                     {MethodWith("set", Disabled, Success, StateDisabled)},
                     {Read},
                     0x34});
    Cases.push_back({"SetAlreadyEnabled",
                     {},
                     {MethodWith("set", Enabled, Success, StateEnabled)},
                     {Read},
                     0xB4});
    Cases.push_back(
        {"DisableThenConverged",
         {},
         {MethodWith("set", Disabled, Success, ExpectedDscChanged(EXPECTED_DSC_DISABLED, System),
                     PowerCycle),
          MethodWith("test", Disabled, Success, ExpectedDscTest(EXPECTED_DSC_DISABLED, true)),
          MethodWith("set", Disabled, Success, StateDisabled)},
         {Read, WriteDisabled, Read, Read, Read},
         0x34});
    Cases.push_back({"EnableThenGet",
                     WithSetting(0x34),
                     {MethodWith("set", Enabled, Success,
                                 ExpectedDscChanged(EXPECTED_DSC_ENABLED, System), PowerCycle),
                      Method("get", Success, StateEnabled)},
                     {Read, WriteEnabled, Read, Read},
                     0xB4});
    Cases.push_back({"SetCorrectsAnUnknownSetting",
                     WithSetting(0x35),
                     {MethodWith("set", Disabled, Success,
                                 ExpectedDscChanged(EXPECTED_DSC_DISABLED, System), PowerCycle)},
                     {Read, WriteDisabled, Read},
                     0x34});

    // Driver faults: each its own exit code, one error line, no state.
    Cases.push_back(
        {"UnknownSetting",
         WithSetting(0x35),
         {Method("get", EXPECTED_DSC_EXIT_UNEXPECTED_SETTING, "", ShowMismatch(0, 0x35)),
          MethodWith("test", Enabled, EXPECTED_DSC_EXIT_UNEXPECTED_SETTING, "",
                     ShowMismatch(0, 0x35)),
          Method("export", EXPECTED_DSC_EXIT_UNEXPECTED_SETTING, "", ShowMismatch(0, 0x35))},
         {Read, Read, Read},
         0x35});
    {
        SimulatedDriver Driver;
        Driver.Status = 0xC1;
        Cases.push_back(
            {"BadStatus",
             Driver,
             {Method("get", EXPECTED_DSC_EXIT_UNEXPECTED_SETTING, "", ShowMismatch(0xC1, 0xB4)),
              MethodWith(
                  "set", Disabled, EXPECTED_DSC_EXIT_NOT_VERIFIED, "",
                  ExpectedDscError(ExpectedReadBack(EXPECTED_SETTING_DISABLED, 0xC1, 0x34)))},
             {Read, Read, WriteDisabled, Read},
             0x34});
    }
    {
        SimulatedDriver Driver = WithSetting(0x34);
        Driver.ReadBytes = 2;
        Cases.push_back({"ShortReply",
                         Driver,
                         {MethodWith("test", Disabled, EXPECTED_DSC_EXIT_UNEXPECTED_SETTING, "",
                                     ShowMismatch(0, 0))},
                         {Read},
                         0x34});
    }
    {
        SimulatedDriver Driver;
        Driver.FailReads = true;
        Driver.ReadError = 0x1F;
        const std::string Failure = ExpectedDscError(ExpectedReadbackFailure(0x1F));
        // Set tries the change all the same: the driver takes the write, and
        // the failed read-back leaves it unconfirmed.
        Cases.push_back({"ReadFails",
                         Driver,
                         {Method("get", EXPECTED_DSC_EXIT_READ_FAILED, "", Failure),
                          MethodWith("set", Disabled, EXPECTED_DSC_EXIT_READ_FAILED, "", Failure)},
                         {Read, Read, WriteDisabled, Read},
                         0x34});
    }
    {
        SimulatedDriver Driver = WithSetting(0x34);
        Driver.FailWrites = true;
        Driver.WriteError = 0x1F;
        Cases.push_back(
            {"WriteFails",
             Driver,
             {MethodWith("set", Enabled, EXPECTED_DSC_EXIT_WRITE_FAILED, "",
                         ExpectedDscError(ExpectedWriteFailure(0x1F) +
                                          ExpectedReadBack(EXPECTED_SETTING_ENABLED, 0, 0x34)))},
             {Read, WriteEnabled, Read},
             0x34});
    }
    {
        SimulatedDriver Driver;
        Driver.KeepSetting = true;
        Cases.push_back(
            {"WriteNotVerified",
             Driver,
             {MethodWith("set", Disabled, EXPECTED_DSC_EXIT_NOT_VERIFIED, "",
                         ExpectedDscError(ExpectedReadBack(EXPECTED_SETTING_DISABLED, 0, 0xB4)))},
             {Read, WriteDisabled, Read},
             0xB4});
    }

    // Bad input: a clear error and its exit code, and nothing on the wire.
    const auto Refused = [&](const char* MethodName, const std::string& Input) {
        return MethodWith(MethodName, Input, BadInput, "", DSC_ANY_ERROR_LINE);
    };
    Cases.push_back(
        {"BadInputSendsNothing",
         {},
         {Refused("set", "{state: Disabled}"), Refused("set", "[" + Disabled + "]"),
          Refused("test", "{\"state\":\"Disabled\",\"port\":\"COM2\"}"),
          Refused("set", "{\"state\":\"disabled\"}"), Refused("set", "{\"state\":false}"),
          Refused("set", "{\"state\":\"Enabled\",\"state\":\"Disabled\"}"),
          Refused("get", "{\"_inDesiredState\":\"no\"}"), Refused("test", "{}"),
          Method("set", BadInput, "", DSC_ANY_ERROR_LINE),
          Refused("set", Disabled + std::string(70000, ' '))},
         {},
         0xB4});
    // Input at the limits: the deepest and the longest that are read, and
    // far deeper input, which must end as refused input and never as a
    // crash (the whole of it fits under the length limit).
    Cases.push_back(
        {"InputAtItsLimits",
         WithSetting(0x34),
         {Refused("get", NestedState(EXPECTED_DSC_INPUT_DEPTH_LIMIT - 1)),
          Refused("set", NestedState(EXPECTED_DSC_INPUT_DEPTH_LIMIT)),
          Refused("get", NestedState(20000)), Refused("set", NestedState(32000)),
          Refused("test",
                  "{\"state\":\"" + std::string(EXPECTED_DSC_INPUT_LIMIT - 12, 'D') + "\"}"),
          MethodWith("test",
                     Disabled + std::string(EXPECTED_DSC_INPUT_LIMIT - Disabled.size(), ' '),
                     Success, ExpectedDscTest(EXPECTED_DSC_DISABLED, true))},
         {Read},
         0x34});

    // Standard input held open by someone who never writes to it: get and
    // export answer as with no input, test and set say that they have no
    // state, each without waiting for an end that never comes (compared
    // with the run before it, with no input at all).
    const std::string NoState = DSC_ANY_ERROR_LINE;
    Cases.push_back(
        {"InputHeldOpenIsNoInput",
         {},
         {Method("get", Success, StateEnabled), MethodHeldOpen("get", "", Success, StateEnabled),
          Method("export", Success, StateEnabled),
          MethodHeldOpen("export", "", Success, StateEnabled),
          Method("test", BadInput, "", NoState), MethodHeldOpen("test", "", BadInput, "", NoState),
          Method("set", BadInput, "", NoState), MethodHeldOpen("set", "", BadInput, "", NoState)},
         {Read, Read, Read, Read},
         0xB4});
    // An instance that is never closed is refused: it may not be all.
    Cases.push_back({"InstanceNeverClosedIsRefused",
                     {},
                     {MethodHeldOpen("set", Disabled, BadInput, "", DSC_ANY_ERROR_LINE)},
                     {},
                     0xB4});

    // The command line is read before the input: none of these reads it.
    const auto BadCommandLine = [&](const std::vector<std::string>& Arguments) {
        return DscProgramRun{nullptr,
                             Arguments,
                             DscStdin::Closed,
                             Disabled,
                             EXPECTED_DSC_EXIT_INVALID_ARGUMENTS,
                             "",
                             DSC_ANY_ERROR_LINE};
    };
    Cases.push_back(
        {"BadCommandLinesSendNothing",
         {},
         {BadCommandLine({"apply"}), BadCommandLine({}), BadCommandLine({"set", "set"})},
         {},
         0xB4});
    return Cases;
}

std::vector<DscProgramRun> GetDscNoDriverRuns() {
    const std::string NoDevice = ExpectedDscError(EXPECTED_NO_DEVICE);
    const int Unavailable = EXPECTED_DSC_EXIT_DRIVER_UNAVAILABLE;
    return {
        Method("get", Unavailable, "", NoDevice),
        MethodWith("test", ExpectedDscInstance(EXPECTED_DSC_ENABLED), Unavailable, "", NoDevice),
        MethodWith("set", ExpectedDscInstance(EXPECTED_DSC_DISABLED), Unavailable, "", NoDevice),
        Method("export", Unavailable, "", NoDevice)};
}
