// empctl-dsc OPERATION: the DSC command resource EmpCtl/EmpSetting. The
// instance comes as JSON on standard input; the state goes to standard
// output as JSON, and DSC's messages to standard error.
#include "dsc_instance.h"
#include "dsc_resource.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// Read by the mingw-w64 start-up code: 0 keeps the C runtime from globbing
// the command line.
extern "C" {
int _dowildcard = 0;
}
#endif

// An engine that has no instance to give leaves standard input as it found
// it, often a console: that, or no standard input at all, is no input,
// never a wait for someone to type.
static DscInput ReadStandardInput() {
    DscInput Input = {false, false, ""};
    const int Fd = fileno(stdin);
#ifdef _WIN32
    if (Fd < 0 || _isatty(Fd)) {
        return Input;
    }
    // The bytes as sent: text mode would end the input at a Ctrl-Z.
    _setmode(Fd, _O_BINARY);
#else
    if (Fd < 0 || (fcntl(Fd, F_GETFD) == -1 && errno == EBADF) || isatty(Fd)) {
        return Input;
    }
#endif
    Input.Given = true;
    char Buffer[4096];
    size_t Read = 0;
    // One byte past the limit is enough to know the input is too long.
    while (Input.Text.size() <= DSC_INPUT_LIMIT &&
           (Read = std::fread(Buffer, 1, sizeof(Buffer), stdin)) > 0) {
        Input.Text.append(Buffer, Read);
    }
    Input.ReadFailed = std::ferror(stdin) != 0;
    return Input;
}

int main(int ArgumentCount, char** Arguments) {
    DscOperation Operation = DscOperation::Get;
    DscRun Run = {DSC_EXIT_SUCCESS, "", ""};
    if (FindDscOperation(ArgumentCount, Arguments, &Operation, &Run)) {
        Run = RunDscOperation(Operation, ReadStandardInput());
    }
    std::fputs(Run.Output.c_str(), stdout);
    std::fputs(Run.Messages.c_str(), stderr);
    return Run.ExitCode;
}
