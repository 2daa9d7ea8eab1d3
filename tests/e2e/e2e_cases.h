// End-to-end cases: command lines run as a process against a simulated
// driver, told independently of how the driver is hosted.
#pragma once

#include "simulated_driver.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct CommandRun {
    std::vector<std::string> Arguments;
    std::string Stdout; // with "\n" line ends; a Windows host expects CR LF
    int ExitStatus;     // as main returns it: 0 or -1
};

struct EndToEndCase {
    const char* Name;
    SimulatedDriver Driver;
    std::vector<CommandRun> Runs;
    // Every request the driver received, in order, as
    // "<code> <input bytes> out=<output length>".
    std::vector<std::string> Wire;
    uint8_t FinalSetting;
};

inline void PrintTo(const EndToEndCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

const std::vector<EndToEndCase>& GetEndToEndCases();

// With no driver there is no device: only the options that need one fail
// to open and end with -1; the others work as usual.
const std::vector<CommandRun>& GetNoDriverRuns();
