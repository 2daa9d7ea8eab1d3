// Fuzz target: empctl-dsc's handling of what arrives on standard input,
// from the operation to the lines it prints, with the Windows calls
// answered by the double.
//
// Input, taken from the front:
//   1 byte    bits 0-1: the operation (get, test, set, export); bit 2: no
//               input at all (standard input a terminal)
//   1 byte    the setting byte every read returns (with status 0)
//   the rest  standard input, as it stands
//
// Invariants: input the program refuses never opens the device and ends
// with exit code 2 and one error line; input it accepts is a JSON object
// (or nothing but white space); every line it prints on either stream is
// one ASCII JSON object of the form DSC reads: an instance with a known
// state on standard output, one message of a known level on standard
// error; a state printed is one the driver sent.
#include "dsc_resource.h"
#include "fuzz_support.h"
#include "win32_double.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace {

uint8_t g_Setting = 0;

bool AnswerWithSetting(void* /*Context*/, Win32Reply* Reply) {
    std::memset(Reply, 0, sizeof(*Reply));
    Reply->Succeeds = true;
    Reply->ClaimedCount = 20;
    Reply->Bytes[2] = g_Setting;
    return true;
}

const char* StateOf(uint8_t Setting) {
    return Setting == 0xB4 ? "Enabled" : Setting == 0x34 ? "Disabled" : nullptr;
}

// Each line of Text: one ASCII JSON object, checked by Check.
template <typename Check>
void ForEachLine(const std::string& Text, const char* Stream, Check Line) {
    size_t Start = 0;
    while (Start < Text.size()) {
        const size_t End = Text.find('\n', Start);
        FUZZ_CHECK(End != std::string::npos, "%s does not end its last line", Stream);
        const std::string One = Text.substr(Start, End - Start);
        for (unsigned char Letter : One) {
            FUZZ_CHECK(Letter >= 0x20 && Letter < 0x7F, "%s has a byte 0x%02x", Stream, Letter);
        }
        const nlohmann::json Parsed = nlohmann::json::parse(One, nullptr, false);
        FUZZ_CHECK(Parsed.is_object(), "%s line is not a JSON object: %s", Stream, One.c_str());
        Line(Parsed, One);
        Start = End + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    FuzzInput Input = {Data, Size};
    const uint8_t Shape = TakeFuzzByte(&Input);
    g_Setting = TakeFuzzByte(&Input);
    const DscOperation Operations[] = {DscOperation::Get, DscOperation::Test, DscOperation::Set,
                                       DscOperation::Export};
    const DscOperation Operation = Operations[Shape & 0x03u];
    DscInput Stdin = {(Shape & 0x04u) == 0, false,
                      std::string(reinterpret_cast<const char*>(Input.Data), Input.Size)};

    Win32DoubleRun Double = {};
    Double.OpenSucceeds = true;
    Double.Handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234));
    Double.NextReply = AnswerWithSetting;
    Double.ComputerName = "FUZZ-HOST";
    StartWin32Double(&Double);

    const DscRun Run = RunDscOperation(Operation, Stdin);
    const Win32DoubleRecord* Record = GetWin32DoubleRecord();

    if (Run.ExitCode == DSC_EXIT_INVALID_INPUT) {
        FUZZ_CHECK(Record->OpenCount == 0 && Record->RequestCount == 0,
                   "refused input reached the device");
        FUZZ_CHECK(Run.Output.empty(), "refused input printed a state");
        FUZZ_CHECK(Run.Messages.find('\n') + 1 == Run.Messages.size(),
                   "refused input printed %zu bytes of messages", Run.Messages.size());
    } else if (Stdin.Given && Stdin.Text.find_first_not_of(" \t\r\n") != std::string::npos) {
        const nlohmann::json Parsed = nlohmann::json::parse(Stdin.Text, nullptr, false);
        FUZZ_CHECK(Parsed.is_object(), "accepted input that is no JSON object");
    }
    ForEachLine(Run.Output, "stdout", [](const nlohmann::json& Line, const std::string& Text) {
        FUZZ_CHECK(Line.contains("state"), "stdout line without a state: %s", Text.c_str());
        FUZZ_CHECK(Line["state"] == "Enabled" || Line["state"] == "Disabled",
                   "stdout line with an unknown state: %s", Text.c_str());
    });
    ForEachLine(Run.Messages, "stderr", [](const nlohmann::json& Line, const std::string& Text) {
        FUZZ_CHECK(Line.size() == 1 && (Line.contains("error") || Line.contains("warn")),
                   "stderr line is not one message: %s", Text.c_str());
    });
    // Get, test and export print the state the driver sent, never another.
    if (!Run.Output.empty() && Operation != DscOperation::Set) {
        const char* Sent = StateOf(g_Setting);
        FUZZ_CHECK(Sent != nullptr && Run.Output.find(Sent) != std::string::npos,
                   "printed a state the driver did not send (setting 0x%02x): %s", g_Setting,
                   Run.Output.c_str());
    }
    FUZZ_CHECK(Record->RequestCount <= 3, "%u requests in one run", Record->RequestCount);
    return 0;
}
