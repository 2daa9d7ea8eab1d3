// The process runner on Windows: CreateProcessA with both pipes read while
// the time limit runs.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "process_runner.h"

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Windows command-line quoting as the C runtime parses it: backslashes are
// literal except before a quote, where they and the quote are escaped.
std::string QuoteArgument(const std::string& Argument) {
    if (!Argument.empty() && Argument.find_first_of(" \t\"") == std::string::npos) {
        return Argument;
    }
    std::string Quoted = "\"";
    size_t Backslashes = 0;
    for (char Letter : Argument) {
        if (Letter == '\\') {
            ++Backslashes;
            continue;
        }
        Quoted.append(Letter == '"' ? 2 * Backslashes + 1 : Backslashes, '\\');
        Backslashes = 0;
        Quoted += Letter;
    }
    Quoted.append(2 * Backslashes, '\\');
    return Quoted + "\"";
}

void DrainPipe(HANDLE Pipe, std::string* Sink) {
    char Buffer[4096];
    DWORD Count = 0;
    while (ReadFile(Pipe, Buffer, sizeof(Buffer), &Count, nullptr) && Count > 0) {
        Sink->append(Buffer, Count);
    }
}

// Feeds the child's input and closes the pipe, so the child sees its end
// (unless the pipe is to be held open); a child that stops reading early
// only makes the write fail.
struct InputFeed {
    HANDLE Pipe;
    std::string Input;
    bool Hold;
};

DWORD WINAPI FeedInput(LPVOID Parameter) {
    InputFeed* Feed = static_cast<InputFeed*>(Parameter);
    size_t Written = 0;
    DWORD Count = 0;
    while (Written < Feed->Input.size() &&
           WriteFile(Feed->Pipe, Feed->Input.data() + Written,
                     static_cast<DWORD>(Feed->Input.size() - Written), &Count, nullptr) &&
           Count > 0) {
        Written += Count;
    }
    if (!Feed->Hold) {
        CloseHandle(Feed->Pipe);
    }
    delete Feed;
    return 0;
}

// Wine's debugger writes its report of an unhandled exception to the
// program's own output, and the exit status Wine then reports can be
// anything, 0 included. (What Wine's log says goes to the first program's
// standard error, where wine-run.sh looks.)
const char* const WINE_CRASH_PATTERNS[] = {
#include "wine_crash_patterns.inc"
};

bool FindWineCrash(const std::string& Errors, std::string* Report) {
    static const std::vector<std::regex> Patterns = [] {
        std::vector<std::regex> Compiled;
        for (const char* Pattern : WINE_CRASH_PATTERNS) {
            Compiled.emplace_back(Pattern, std::regex::extended);
        }
        return Compiled;
    }();
    std::istringstream Lines(Errors);
    std::string Line;
    while (std::getline(Lines, Line)) {
        if (!Line.empty() && Line.back() == '\r') {
            Line.pop_back();
        }
        for (const std::regex& Pattern : Patterns) {
            if (std::regex_search(Line, Pattern)) {
                *Report = "Wine's log: " + Line;
                return true;
            }
        }
    }
    return false;
}

void CloseIfOpen(void** Handle) {
    if (*Handle != nullptr) {
        CloseHandle(*Handle);
        *Handle = nullptr;
    }
}

} // namespace

bool StartProcess(const std::vector<std::string>& Arguments, RunningProcess* Process,
                  const ProcessOptions& Options) {
    // Windows has no signal to leave ignored.
    if (Arguments.empty()) {
        return false;
    }
    std::string CommandLine;
    for (const std::string& Argument : Arguments) {
        CommandLine += (CommandLine.empty() ? "" : " ") + QuoteArgument(Argument);
    }
    std::vector<char> MutableCommandLine(CommandLine.begin(), CommandLine.end());
    MutableCommandLine.push_back('\0');

    SECURITY_ATTRIBUTES Inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE OutRead = nullptr;
    HANDLE OutWrite = nullptr;
    HANDLE ErrRead = nullptr;
    HANDLE ErrWrite = nullptr;
    if (!CreatePipe(&OutRead, &OutWrite, &Inheritable, 0)) {
        return false;
    }
    if (!CreatePipe(&ErrRead, &ErrWrite, &Inheritable, 0)) {
        CloseHandle(OutRead);
        CloseHandle(OutWrite);
        return false;
    }
    SetHandleInformation(OutRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(ErrRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE InRead = INVALID_HANDLE_VALUE;
    HANDLE InWrite = nullptr;
    if (Options.GivesInput) {
        if (!CreatePipe(&InRead, &InWrite, &Inheritable, 0)) {
            CloseHandle(OutRead);
            CloseHandle(OutWrite);
            CloseHandle(ErrRead);
            CloseHandle(ErrWrite);
            return false;
        }
        SetHandleInformation(InWrite, HANDLE_FLAG_INHERIT, 0);
    }

    STARTUPINFOA Startup = {};
    Startup.cb = sizeof(Startup);
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = InRead;
    Startup.hStdOutput = OutWrite;
    Startup.hStdError = ErrWrite;
    PROCESS_INFORMATION Started = {};
    const bool Created =
        CreateProcessA(Arguments[0].c_str(), MutableCommandLine.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, nullptr, &Startup, &Started) != 0;
    CloseHandle(OutWrite);
    CloseHandle(ErrWrite);
    if (Options.GivesInput) {
        CloseHandle(InRead);
    }
    if (!Created) {
        CloseHandle(OutRead);
        CloseHandle(ErrRead);
        if (Options.GivesInput) {
            CloseHandle(InWrite);
        }
        return false;
    }
    if (Options.GivesInput) {
        InputFeed* Feed = new InputFeed{InWrite, Options.Input, Options.HoldsInputOpen};
        Process->InputWriter = CreateThread(nullptr, 0, FeedInput, Feed, 0, nullptr);
        if (Process->InputWriter == nullptr) {
            CloseHandle(InWrite);
            delete Feed;
        } else if (Options.HoldsInputOpen) {
            Process->HeldInput = InWrite;
        }
    }
    Process->StartTick = GetTickCount64();
    CloseHandle(Started.hThread);
    Process->Process = Started.hProcess;
    Process->StdoutPipe = OutRead;
    Process->StderrPipe = ErrRead;
    return true;
}

ProcessResult FinishProcess(RunningProcess* Process, int TimeoutMilliseconds) {
    ProcessResult Result;
    if (Process->Process == nullptr) {
        return Result;
    }
    Result.Started = true;
    // Both pipes are drained while the time runs, so that a full pipe never
    // stalls the program; killing it at the limit ends the reads.
    std::thread OutputReader(DrainPipe, Process->StdoutPipe, &Result.Stdout);
    std::thread ErrorReader(DrainPipe, Process->StderrPipe, &Result.Stderr);
    const DWORD Limit = TimeoutMilliseconds > 0 ? static_cast<DWORD>(TimeoutMilliseconds) : 0;
    if (WaitForSingleObject(Process->Process, Limit) != WAIT_OBJECT_0) {
        Result.TimedOut = true;
        TerminateProcess(Process->Process, 1);
        WaitForSingleObject(Process->Process, INFINITE);
    }
    Result.Milliseconds = static_cast<int64_t>(GetTickCount64() - Process->StartTick);
    OutputReader.join();
    ErrorReader.join();
    if (Process->InputWriter != nullptr) {
        WaitForSingleObject(Process->InputWriter, INFINITE);
        CloseIfOpen(&Process->InputWriter);
    }
    CloseIfOpen(&Process->HeldInput);
    DWORD ExitCode = 0;
    GetExitCodeProcess(Process->Process, &ExitCode);
    Result.ExitStatus = ExitCode;
    Result.Crashed = FindWineCrash(Result.Stderr, &Result.CrashReport) ||
                     FindWineCrash(Result.Stdout, &Result.CrashReport);
    CloseIfOpen(&Process->Process);
    CloseIfOpen(&Process->StdoutPipe);
    CloseIfOpen(&Process->StderrPipe);
    return Result;
}
