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
};

// Runs Run and checks its exit code, standard output and standard error.
// Each run's standard output is recorded as the test's property
// "stdout_<Index>", where the report's reader checks it against the
// manifest's instance schema.
void ExpectDscProgramRun(const DscRunHost& Host, const DscProgramRun& Run, int Index);
