#include "simulated_driver_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "device_wire.h"

#include <gtest/gtest.h>

namespace {

const char DRIVER_PARAMETERS_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\ipmidev\\Parameters";

HKEY OpenDriverParameters() {
    HKEY Key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, DRIVER_PARAMETERS_KEY, 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &Key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return Key;
}

void SetDword(HKEY Key, const char* Name, DWORD Value) {
    ASSERT_EQ(RegSetValueExA(Key, Name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Value),
                             sizeof(Value)),
              ERROR_SUCCESS)
        << Name;
}

void DeleteValue(HKEY Key, const char* Name) {
    RegDeleteValueA(Key, Name);
}

std::vector<uint8_t> QueryBinary(const char* Name) {
    HKEY Key = OpenDriverParameters();
    std::vector<uint8_t> Bytes;
    if (Key == nullptr) {
        return Bytes;
    }
    DWORD Type = 0;
    DWORD Size = 0;
    if (RegQueryValueExA(Key, Name, nullptr, &Type, nullptr, &Size) == ERROR_SUCCESS && Size > 0) {
        Bytes.resize(Size);
        RegQueryValueExA(Key, Name, nullptr, &Type, Bytes.data(), &Size);
        Bytes.resize(Size);
    }
    RegCloseKey(Key);
    return Bytes;
}

} // namespace

std::string FolderOfThisProgram() {
    char Path[MAX_PATH];
    const DWORD Length = GetModuleFileNameA(nullptr, Path, MAX_PATH);
    std::string Folder(Path, Length);
    const size_t Slash = Folder.find_last_of("\\/");
    return Slash == std::string::npos ? "." : Folder.substr(0, Slash);
}

void ScriptDriver(const SimulatedDriver& Driver) {
    HKEY Key = OpenDriverParameters();
    ASSERT_NE(Key, nullptr) << "the driver's Parameters key cannot be opened";
    SetDword(Key, "Setting", Driver.Setting);
    SetDword(Key, "ReplyStatus", Driver.Status);
    SetDword(Key, "ReadBytes", Driver.ReadBytes);
    SetDword(Key, "KeepSetting", Driver.KeepSetting ? 1 : 0);
    if (Driver.FailReads) {
        SetDword(Key, "FailRead", Driver.ReadError);
    } else {
        DeleteValue(Key, "FailRead");
    }
    if (Driver.FailWrites) {
        SetDword(Key, "FailWrite", Driver.WriteError);
    } else {
        DeleteValue(Key, "FailWrite");
    }
    DeleteValue(Key, "RequestLog");
    RegCloseKey(Key);
}

std::vector<std::string> ReadRequestLog() {
    const std::vector<uint8_t> Log = QueryBinary("RequestLog");
    std::vector<std::string> Lines;
    size_t Offset = 0;
    while (Offset + DEVICE_WIRE_LOG_RECORD_SIZE <= Log.size()) {
        DeviceWireLogRecord Record;
        GetWireLogRecord(&Log[Offset], &Record);
        Offset += DEVICE_WIRE_LOG_RECORD_SIZE;
        if (Offset + Record.InputLength > Log.size()) {
            Lines.push_back("<truncated record>");
            break;
        }
        std::string Line(DEVICE_WIRE_LOG_LINE_SIZE(Record.InputLength), '\0');
        Line.resize(FormatWireLogLine(Line.data(), Record.Code, Log.data() + Offset,
                                      Record.InputLength, Record.OutputLength));
        Lines.push_back(Line);
        Offset += Record.InputLength;
    }
    return Lines;
}

uint32_t ReadStoredSetting() {
    HKEY Key = OpenDriverParameters();
    DWORD Value = 0xFFFFFFFFu;
    DWORD Size = sizeof(Value);
    if (Key != nullptr) {
        RegQueryValueExA(Key, "Setting", nullptr, nullptr, reinterpret_cast<BYTE*>(&Value), &Size);
        RegCloseKey(Key);
    }
    return static_cast<uint32_t>(Value);
}

bool ControlDriverService(bool Running) {
    SC_HANDLE Manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (Manager == nullptr) {
        return false;
    }
    SC_HANDLE Service =
        OpenServiceA(Manager, "ipmidev", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    bool Reached = false;
    if (Service != nullptr) {
        SERVICE_STATUS Status = {};
        if (Running) {
            StartServiceA(Service, 0, nullptr);
        } else {
            ControlService(Service, SERVICE_CONTROL_STOP, &Status);
        }
        const DWORD Wanted = Running ? SERVICE_RUNNING : SERVICE_STOPPED;
        for (int Attempt = 0; Attempt < 300 && !Reached; ++Attempt) {
            Reached = QueryServiceStatus(Service, &Status) && Status.dwCurrentState == Wanted;
            if (!Reached) {
                Sleep(100);
            }
        }
        CloseServiceHandle(Service);
    }
    CloseServiceHandle(Manager);
    return Reached;
}
