// The DSC command resource EmpCtl/EmpSetting: one instance per server,
// whose property state says whether EMP on COM2 is enabled or disabled.
// Every operation reads the setting first; set writes only when the setting
// differs, once, and confirms only a matching read-back.
#pragma once

#include <string>

#define DSC_EXIT_CODE(Name, Number, Meaning) constexpr int DSC_EXIT_##Name = Number;
#define DSC_STATE(Name, Text, Setting)
#include "dsc_resource.def"
#undef DSC_STATE
#undef DSC_EXIT_CODE

enum class DscOperation { Get, Test, Set, Export };

// What arrived on standard input.
struct DscInput {
    bool Given;      // false when there was none to read (see dsc_standard_input.h)
    bool ReadFailed; // reading it failed
    std::string Text;
    bool NotClosed = false; // it began but did not end in time
};

// What a run prints and ends with.
struct DscRun {
    int ExitCode;
    std::string Output;   // for standard output: JSON lines
    std::string Messages; // for standard error: DSC's message lines
};

// The operation named on the command line (ArgumentCount and Arguments as
// main receives them). False, with Run's exit code and message set, when
// the command line is not exactly one operation.
bool FindDscOperation(int ArgumentCount, const char* const* Arguments, DscOperation* Operation,
                      DscRun* Run);

// Checks Input, then opens the device and runs Operation. Nothing reaches
// the device unless the input is a valid instance for the operation.
DscRun RunDscOperation(DscOperation Operation, const DscInput& Input);
