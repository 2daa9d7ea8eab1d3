#include "emp_operations.h"

#include "console_output.h"
#include "emp_messages.h"
#include "ipmi_channel.h"

struct EmpChangeMessages {
    uint8_t Target;
    const char* Confirmation;
};

static const EmpChangeMessages EMP_CHANGE_MESSAGES[] = {
    {EMP_SETTING_DISABLED, "\n\nEMP on com2 has been disabled!\n\n" EMP_MESSAGE_POWER_CYCLE_NOTICE},
    {EMP_SETTING_ENABLED,
     "\n\nEMP on Com2 port has been enabled!\n\n" EMP_MESSAGE_POWER_CYCLE_NOTICE},
};

static void PrintReadbackFailure(void) {
    const unsigned Error = static_cast<unsigned>(GetLastError());
    ConsolePrint(EMP_MESSAGE_READBACK_FAILURE, Error);
}

void ShowEmpSetting(void) {
    if (!ReadEmpSetting()) {
        PrintReadbackFailure();
        return;
    }
    const IpmiSettingResponse* Response = GetIpmiSettingResponse();
    const unsigned Status = Response->Status;
    const unsigned Setting = Response->Setting;
    if (Status == IPMI_STATUS_SUCCESS && Setting == EMP_SETTING_DISABLED) {
        ConsolePrint("\n\nEMP on Com2 port is currently disabled!\n\n");
    } else if (Status == IPMI_STATUS_SUCCESS && Setting == EMP_SETTING_ENABLED) {
        ConsolePrint("\n\nEMP on Com2 port is currently enabled!\n\n");
    } else {
        ConsolePrint(EMP_MESSAGE_SHOW_MISMATCH, Status, Setting);
    }
}

static const EmpChangeMessages* FindEmpChangeMessages(uint8_t Target) {
    for (const EmpChangeMessages& Messages : EMP_CHANGE_MESSAGES) {
        if (Messages.Target == Target) {
            return &Messages;
        }
    }
    return nullptr;
}

void ChangeEmpSetting(uint8_t Target) {
    const EmpChangeMessages* Messages = FindEmpChangeMessages(Target);
    if (Messages == nullptr) {
        // Only the two known settings are ever written.
        return;
    }

    // Whether the setting took is decided by the read-back alone, so it runs
    // even after a failed write.
    if (WriteEmpSetting(Target)) {
        ConsolePrint(EMP_MESSAGE_WRITE_SUCCESS);
    } else {
        const unsigned Error = static_cast<unsigned>(GetLastError());
        ConsolePrint(EMP_MESSAGE_WRITE_FAILURE, Error);
    }

    if (!ReadEmpSetting()) {
        PrintReadbackFailure();
        return;
    }
    const IpmiSettingResponse* Response = GetIpmiSettingResponse();
    const unsigned Status = Response->Status;
    const unsigned Setting = Response->Setting;
    if (Status == IPMI_STATUS_SUCCESS && Setting == Target) {
        ConsolePrint("%s", Messages->Confirmation);
    } else {
        ConsolePrint(EMP_MESSAGE_CHANGE_MISMATCH, Status, Setting, static_cast<unsigned>(Target));
    }
}
