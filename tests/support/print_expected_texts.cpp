// Prints the list of the tool's expected texts and wire lines as one JSON
// object, so that suites outside C++ compare against the same list and fail
// when a message changes. The FORMAT_ texts stay printf formats.
#include "device_wire.h"
#include "empctl_expected.h"

#include <cstdio>

namespace {

struct ExpectedEntry {
    const char* Name;
    const char* Text;
};

const ExpectedEntry EXPECTED_ENTRIES[] = {
#define EXPECTED_TEXT(Name, Text) {#Name, EXPECTED_##Name},
#include "empctl_expected_texts.def"
#undef EXPECTED_TEXT
};

void PrintJsonString(const char* Text) {
    std::putchar('"');
    for (const char* Next = Text; *Next != '\0'; ++Next) {
        const auto Byte = static_cast<unsigned char>(*Next);
        if (Byte == '"' || Byte == '\\') {
            std::printf("\\%c", Byte);
        } else if (Byte < 0x20) {
            std::printf("\\u%04x", Byte);
        } else {
            std::putchar(Byte);
        }
    }
    std::putchar('"');
}

} // namespace

int main() {
    std::printf("{\n");
    const char* Separator = "";
    for (const ExpectedEntry& Entry : EXPECTED_ENTRIES) {
        std::printf("%s  ", Separator);
        PrintJsonString(Entry.Name);
        std::printf(": ");
        PrintJsonString(Entry.Text);
        Separator = ",\n";
    }
    // Not the tool's: the simulated driver's, for the suites that start it.
    std::printf("%s  \"SIM_READY_LINE\": ", Separator);
    PrintJsonString(DEVICE_WIRE_READY_LINE);
    std::printf(",\n  \"SETTING_DISABLED\": %u,\n  \"SETTING_ENABLED\": %u\n}\n",
                static_cast<unsigned>(EXPECTED_SETTING_DISABLED),
                static_cast<unsigned>(EXPECTED_SETTING_ENABLED));
    return 0;
}
