// Runs empctl-dsc as DSC does: each method's executable, arguments and
// input kind read from the resource manifest beside it, the executable
// looked up beside the manifest.
#pragma once

#include "dsc_e2e_cases.h"

#include <functional>
#include <string>
#include <vector>

struct DscRunHost {
    std::string Manifest; // the resource manifest's path
    bool CrLf;            // the program's output lines end in CR LF
    int TimeoutMilliseconds;
    // Puts a launcher (say a memory checker) before the program.
    std::function<std::vector<std::string>(const std::vector<std::string>&)> Launch;
    // POSIX: the program's stack in bytes (0: as inherited).
    size_t StackLimit;
    // The most a run whose standard input is held open may take; 0: only
    // the bound against a run without input holds.
    int HeldInputMilliseconds;
};

// How much longer a run whose standard input is held open may take than
// the same method's run with no input.
inline constexpr int DSC_HELD_INPUT_EXTRA_MS = 1000;

// Runs Runs in turn and checks each one's exit code, standard output and
// standard error, that it did not crash, and that it printed something
// when something is expected. A run with its input held open is checked
// against the latest earlier run of its method with no input: at most
// DSC_HELD_INPUT_EXTRA_MS longer. Each run's standard output is recorded
// as the test's property "stdout_<n>" (n from 1), where the report's reader
// checks it against the manifest's instance schema.
void ExpectDscProgramRuns(const DscRunHost& Host, const std::vector<DscProgramRun>& Runs);
