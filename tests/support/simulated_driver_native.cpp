#include "simulated_driver_native.h"

#include "test_files.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char LAUNCHER_VARIABLE[] = "EMPCTL_E2E_LAUNCHER";

const std::vector<std::string>& GetLauncher() {
    static const std::vector<std::string> Launcher = [] {
        std::vector<std::string> Words;
        const char* Text = std::getenv(LAUNCHER_VARIABLE);
        std::string Word;
        for (; Text != nullptr && *Text != '\0'; ++Text) {
            if (*Text != ' ') {
                Word.push_back(*Text);
            } else if (!Word.empty()) {
                Words.push_back(Word);
                Word.clear();
            }
        }
        if (!Word.empty()) {
            Words.push_back(Word);
        }
        return Words;
    }();
    return Launcher;
}

std::string Hex(uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "%x", Value);
    return Text;
}

} // namespace

int GetNativeRunTimeout() {
    return GetLauncher().empty() ? 10000 : 40000;
}

bool HasLauncher() {
    return !GetLauncher().empty();
}

std::vector<std::string> WithLauncher(const std::vector<std::string>& Command) {
    std::vector<std::string> Launched = GetLauncher();
    Launched.insert(Launched.end(), Command.begin(), Command.end());
    return Launched;
}

std::vector<std::string> SimulatedDriverCommand(const std::string& SimPath,
                                                const SimulatedDriver& Driver,
                                                const std::string& Folder) {
    std::vector<std::string> Arguments = {SimPath,
                                          "--setting",
                                          Hex(Driver.Setting),
                                          "--status",
                                          Hex(Driver.Status),
                                          "--read-bytes",
                                          std::to_string(Driver.ReadBytes),
                                          "--log",
                                          Folder + "/wire.log",
                                          "--state",
                                          Folder + "/setting.state"};
    if (Driver.FailReads) {
        Arguments.insert(Arguments.end(), {"--fail-read", Hex(Driver.ReadError)});
    }
    if (Driver.FailWrites) {
        Arguments.insert(Arguments.end(), {"--fail-write", "0x" + Hex(Driver.WriteError)});
    }
    if (Driver.KeepSetting) {
        Arguments.push_back("--keep-setting");
    }
    return WithLauncher(Arguments);
}

std::vector<std::string> ReadSimulatedWire(const std::string& Folder) {
    return ReadLines(Folder + "/wire.log");
}

uint32_t ReadSimulatedSetting(const std::string& Folder) {
    return static_cast<uint32_t>(
        std::strtoul(ReadWholeFile(Folder + "/setting.state").c_str(), nullptr, 16));
}
