// empctl-dsc OPERATION: the DSC command resource EmpCtl/EmpSetting. The
// instance comes as JSON on standard input; the state goes to standard
// output as JSON, and DSC's messages to standard error.
#include "dsc_resource.h"
#include "dsc_standard_input.h"

#include <cstdio>

#ifdef _WIN32
// Read by the mingw-w64 start-up code: 0 keeps the C runtime from globbing
// the command line.
extern "C" {
int _dowildcard = 0;
}
#endif

int main(int ArgumentCount, char** Arguments) {
    DscOperation Operation = DscOperation::Get;
    DscRun Run = {DSC_EXIT_SUCCESS, "", ""};
    if (FindDscOperation(ArgumentCount, Arguments, &Operation, &Run)) {
        Run = RunDscOperation(Operation, ReadDscStandardInput());
    }
    std::fputs(Run.Output.c_str(), stdout);
    std::fputs(Run.Messages.c_str(), stderr);
    return Run.ExitCode;
}
