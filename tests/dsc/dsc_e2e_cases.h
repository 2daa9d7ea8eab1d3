// empctl-dsc end to end: runs of the program against a simulated driver,
// told independently of how the driver is hosted. Each run names the
// manifest's method, so that a case runs the program as DSC would: with the
// command line and the input kind the manifest declares.
#pragma once

#include "simulated_driver.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// How standard input reaches the program.
enum class DscStdin {
    None,     // nothing: as the engine starts get or export with no instance to give
    Closed,   // Input on a pipe, then its end: as the engine gives an instance
    HeldOpen, // Input on a pipe that is then held open until the program ends,
              // as by a caller that holds the engine's own standard input
};

struct DscProgramRun {
    const char* Method; // the manifest's get, test, set or export; nullptr: Arguments
    std::vector<std::string> Arguments; // after the program's path, when Method is nullptr
    DscStdin Stdin;
    std::string Input;
    int ExitCode;
    std::string Stdout; // with "\n" line ends; a Windows host expects CR LF
    // With "\n" line ends; the one word "error" stands for any one line of
    // the form {"error":"..."}, for bad input whose wording the unit tests
    // hold.
    std::string Stderr;
};

struct DscEndToEndCase {
    const char* Name;
    SimulatedDriver Driver;
    std::vector<DscProgramRun> Runs;
    // Every request the driver received, in order, as
    // "<code> <input bytes> out=<output length>".
    std::vector<std::string> Wire;
    uint8_t FinalSetting;
};

inline void PrintTo(const DscEndToEndCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

// System is the computer's name as a confirmed change reports it.
std::vector<DscEndToEndCase> GetDscEndToEndCases(const std::string& System);

// With no driver every operation fails to open it.
std::vector<DscProgramRun> GetDscNoDriverRuns();

// The stand-in for any error line in DscProgramRun::Stderr.
#define DSC_ANY_ERROR_LINE "error"
