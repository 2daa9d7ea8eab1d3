#include "dsc_resource.h"

#include "dsc_instance.h"
#include "dsc_standard_input.h"
#include "emp_messages.h"
#include "ipmi_channel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__GNUC__)
#define DSC_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define DSC_PRINTF_FORMAT
#endif

struct DscOperationName {
    const char* Name;
    DscOperation Operation;
};

static const DscOperationName DSC_OPERATIONS[] = {
    {"get", DscOperation::Get},
    {"test", DscOperation::Test},
    {"set", DscOperation::Set},
    {"export", DscOperation::Export},
};

#define DSC_OPERATION_LIST "get, test, set or export"
// GetComputerNameA's longest answer is far shorter.
#define DSC_COMPUTER_NAME_SIZE 256u

static std::string FormatEmpMessage(const char* Format, ...) DSC_PRINTF_FORMAT;

// One of the tool's own messages, filled in and without its line end.
static std::string FormatEmpMessage(const char* Format, ...) { // NOLINT(cert-dcl50-cpp)
    char Text[256] = "";
    va_list Arguments;
    va_start(Arguments, Format);
    std::vsnprintf(Text, sizeof(Text), Format, Arguments);
    va_end(Arguments);
    std::string Message(Text);
    while (!Message.empty() && Message.back() == '\n') {
        Message.pop_back();
    }
    return Message;
}

static DscRun Fail(int ExitCode, const std::string& Text) {
    return {ExitCode, "", FormatDscMessage("error", Text)};
}

bool FindDscOperation(int ArgumentCount, const char* const* Arguments, DscOperation* Operation,
                      DscRun* Run) {
    if (ArgumentCount != 2) {
        *Run = Fail(DSC_EXIT_INVALID_ARGUMENTS, "Give one operation: " DSC_OPERATION_LIST
                                                ", with the instance as JSON on standard input.");
        return false;
    }
    for (const DscOperationName& Known : DSC_OPERATIONS) {
        if (std::strcmp(Arguments[1], Known.Name) == 0) {
            *Operation = Known.Operation;
            return true;
        }
    }
    *Run = Fail(DSC_EXIT_INVALID_ARGUMENTS, std::string("Unknown operation '") + Arguments[1] +
                                                "': use " DSC_OPERATION_LIST ".");
    return false;
}

static bool IsKnownEmpSetting(uint8_t Setting) {
    return Setting == EMP_SETTING_ENABLED || Setting == EMP_SETTING_DISABLED;
}

// Reads the setting for get, test and export: only a reply with IPMI
// status 0 and one of the two known bytes is a state.
static bool ReadDscState(uint8_t* Setting, DscRun* Run) {
    if (!ReadEmpSetting()) {
        const unsigned Error = static_cast<unsigned>(GetLastError());
        *Run = Fail(DSC_EXIT_READ_FAILED, FormatEmpMessage(EMP_MESSAGE_READBACK_FAILURE, Error));
        return false;
    }
    const IpmiSettingResponse* Response = GetIpmiSettingResponse();
    if (Response->Status != IPMI_STATUS_SUCCESS || !IsKnownEmpSetting(Response->Setting)) {
        *Run =
            Fail(DSC_EXIT_UNEXPECTED_SETTING,
                 FormatEmpMessage(EMP_MESSAGE_SHOW_MISMATCH, Response->Status, Response->Setting));
        return false;
    }
    *Setting = Response->Setting;
    return true;
}

static std::string GetDscComputerName() {
    char Name[DSC_COMPUTER_NAME_SIZE];
    DWORD Size = sizeof(Name);
    if (GetComputerNameA(Name, &Size) && Size < sizeof(Name)) {
        return std::string(Name, Size);
    }
    return "localhost";
}

// Writes Wanted once and confirms it only by a read-back that shows it.
// The read-back runs even after a failed write: whether the setting took is
// decided by the read-back alone, as empctl does.
static DscRun ChangeDscSetting(uint8_t Wanted) {
    std::string WriteFailure;
    if (!WriteEmpSetting(Wanted)) {
        const unsigned Error = static_cast<unsigned>(GetLastError());
        WriteFailure = FormatEmpMessage(EMP_MESSAGE_WRITE_FAILURE, Error);
    }
    const std::string Before = WriteFailure.empty() ? "" : WriteFailure + "\n";
    const int Failed = WriteFailure.empty() ? DSC_EXIT_NOT_VERIFIED : DSC_EXIT_WRITE_FAILED;
    if (!ReadEmpSetting()) {
        const unsigned Error = static_cast<unsigned>(GetLastError());
        return Fail(WriteFailure.empty() ? DSC_EXIT_READ_FAILED : DSC_EXIT_WRITE_FAILED,
                    Before + FormatEmpMessage(EMP_MESSAGE_READBACK_FAILURE, Error));
    }
    const IpmiSettingResponse* Response = GetIpmiSettingResponse();
    if (Response->Status != IPMI_STATUS_SUCCESS || Response->Setting != Wanted) {
        return Fail(Failed,
                    Before + FormatEmpMessage(EMP_MESSAGE_CHANGE_MISMATCH, Response->Status,
                                              Response->Setting, static_cast<unsigned>(Wanted)));
    }
    DscRun Run = {DSC_EXIT_SUCCESS, FormatDscChangedState(Wanted, GetDscComputerName()), ""};
    if (!WriteFailure.empty()) {
        Run.Messages += FormatDscMessage("warn", WriteFailure);
    }
    Run.Messages += FormatDscMessage("warn", FormatEmpMessage(EMP_MESSAGE_POWER_CYCLE_NOTICE));
    return Run;
}

// Set reads first: a setting that already is the wanted one is not written.
// Anything else is changed, a byte that is neither value and a read that
// failed included, as every other way of setting it does; the read-back
// decides.
static DscRun SetDscState(uint8_t Wanted) {
    if (ReadEmpSetting()) {
        const IpmiSettingResponse* Response = GetIpmiSettingResponse();
        if (Response->Status == IPMI_STATUS_SUCCESS && Response->Setting == Wanted) {
            return {DSC_EXIT_SUCCESS, FormatDscState(Wanted), ""};
        }
    }
    return ChangeDscSetting(Wanted);
}

static bool ReadDscInput(DscOperation Operation, const DscInput& Input, DscInstance* Instance,
                         DscRun* Run) {
    Instance->HasState = false;
    if (Input.ReadFailed) {
        *Run = Fail(DSC_EXIT_INVALID_INPUT, "Standard input could not be read.");
        return false;
    }
    if (Input.NotClosed) {
        *Run = Fail(DSC_EXIT_INVALID_INPUT, "Standard input began but was not closed within " +
                                                std::to_string(DSC_INPUT_END_WAIT_MS / 1000u) +
                                                " seconds; give the instance whole and close it.");
        return false;
    }
    if (Input.Text.size() > DSC_INPUT_LIMIT) {
        *Run = Fail(DSC_EXIT_INVALID_INPUT,
                    "The input is longer than " + std::to_string(DSC_INPUT_LIMIT) + " bytes.");
        return false;
    }
    std::string Error;
    if (Input.Given && !ParseDscInstance(Input.Text, Instance, &Error)) {
        *Run = Fail(DSC_EXIT_INVALID_INPUT, Error);
        return false;
    }
    if ((Operation == DscOperation::Test || Operation == DscOperation::Set) &&
        !Instance->HasState) {
        *Run = Fail(DSC_EXIT_INVALID_INPUT,
                    "The input has no state: test and set need the wanted state, " +
                        ListDscStateNames() + ".");
        return false;
    }
    return true;
}

DscRun RunDscOperation(DscOperation Operation, const DscInput& Input) {
    DscRun Run = {DSC_EXIT_SUCCESS, "", ""};
    DscInstance Instance;
    if (!ReadDscInput(Operation, Input, &Instance, &Run)) {
        return Run;
    }
    // Opened only now: bad input never reaches the device.
    if (!OpenIpmiDevice()) {
        return Fail(DSC_EXIT_DRIVER_UNAVAILABLE, FormatEmpMessage(EMP_MESSAGE_NO_DEVICE));
    }
    if (Operation == DscOperation::Set) {
        return SetDscState(Instance.Setting);
    }
    uint8_t Setting = 0;
    if (!ReadDscState(&Setting, &Run)) {
        return Run;
    }
    switch (Operation) {
    case DscOperation::Test:
        Run.Output = FormatDscTestState(Setting, Setting == Instance.Setting);
        break;
    case DscOperation::Export:
        // A state in the input filters: an instance that differs is left out.
        if (!Instance.HasState || Instance.Setting == Setting) {
            Run.Output = FormatDscState(Setting);
        }
        break;
    default:
        Run.Output = FormatDscState(Setting);
        break;
    }
    return Run;
}
