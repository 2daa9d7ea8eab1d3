#include "process_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point Deadline) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return Left > 0 ? static_cast<int>(Left) : 0;
}

Clock::time_point DeadlineIn(int TimeoutMilliseconds) {
    return Clock::now() + std::chrono::milliseconds(TimeoutMilliseconds);
}

std::vector<char*> ToPointers(std::vector<std::string>* Words) {
    std::vector<char*> Pointers;
    Pointers.reserve(Words->size() + 1);
    for (std::string& Word : *Words) {
        Pointers.push_back(Word.data());
    }
    Pointers.push_back(nullptr);
    return Pointers;
}

int64_t MicrosecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// A signal that only a fault sends, never one that ends a program on
// purpose (a time limit here sends SIGKILL).
bool IsCrashSignal(int Signal) {
    return Signal == SIGSEGV || Signal == SIGBUS || Signal == SIGILL || Signal == SIGFPE ||
           Signal == SIGABRT || Signal == SIGSYS || Signal == SIGTRAP;
}

int DecodeWaitStatus(int Status) {
    if (WIFEXITED(Status)) {
        return WEXITSTATUS(Status);
    }
    if (WIFSIGNALED(Status)) {
        return 128 + WTERMSIG(Status);
    }
    return -1;
}

// Waits for Pid until Deadline; false if it is still running then.
bool WaitUntil(int Pid, Clock::time_point Deadline, int* Status) {
    for (;;) {
        const pid_t Done = waitpid(Pid, Status, WNOHANG);
        if (Done == Pid || (Done < 0 && errno != EINTR)) {
            return true;
        }
        if (Clock::now() >= Deadline) {
            return false;
        }
        usleep(2000);
    }
}

void ClosePipe(int* Fd) {
    if (*Fd >= 0) {
        close(*Fd);
        *Fd = -1;
    }
}

// Runs in the child between fork and exec: only async-signal-safe calls,
// as the parent may have other threads.
[[noreturn]] void ExecChild(char** Argv, int Input, int Output, int Errors, int Report,
                            const ProcessOptions& Options) {
    dup2(Input >= 0 ? Input : open("/dev/null", O_RDONLY), 0);
    if (Options.StackLimit > 0) {
        rlimit Stack = {};
        getrlimit(RLIMIT_STACK, &Stack);
        Stack.rlim_cur = Options.StackLimit;
        setrlimit(RLIMIT_STACK, &Stack);
    }
    dup2(Output, 1);
    dup2(Errors, 2);
    // A clean signal state, as a user's shell would give it.
    sigset_t Empty;
    sigemptyset(&Empty);
    sigprocmask(SIG_SETMASK, &Empty, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, Options.IgnoreInterrupt ? SIG_IGN : SIG_DFL);
    execv(Argv[0], Argv);
    const int Error = errno;
    (void)!write(Report, &Error, sizeof(Error));
    _exit(127);
}

// A pipe that already holds all of Input and is closed for writing, so the
// child reads it at its own pace and nothing here waits on the child; or,
// given Held, left open with its writing end there.
int MakeInputPipe(const std::string& Input, int* Held) {
    int Pair[2] = {-1, -1};
    if (pipe2(Pair, O_CLOEXEC) != 0) {
        return -1;
    }
    if (Input.size() > 65536 && fcntl(Pair[1], F_SETPIPE_SZ, static_cast<int>(Input.size())) < 0) {
        ClosePipe(&Pair[0]);
        ClosePipe(&Pair[1]);
        return -1;
    }
    size_t Written = 0;
    while (Written < Input.size()) {
        const ssize_t Count = write(Pair[1], Input.data() + Written, Input.size() - Written);
        if (Count < 0 && errno == EINTR) {
            continue;
        }
        if (Count <= 0) {
            ClosePipe(&Pair[0]);
            ClosePipe(&Pair[1]);
            return -1;
        }
        Written += static_cast<size_t>(Count);
    }
    if (Held != nullptr) {
        *Held = Pair[1];
    } else {
        ClosePipe(&Pair[1]);
    }
    return Pair[0];
}

} // namespace

bool StartProcess(const std::vector<std::string>& Arguments, RunningProcess* Process,
                  const ProcessOptions& Options) {
    if (Arguments.empty()) {
        return false;
    }
    std::vector<std::string> Words = Arguments;
    std::vector<char*> Argv = ToPointers(&Words);
    int Input = -1;
    int HeldInput = -1;
    if (Options.GivesInput &&
        (Input = MakeInputPipe(Options.Input, Options.HoldsInputOpen ? &HeldInput : nullptr)) < 0) {
        return false;
    }

    // Out, err, and a pipe on which a failed exec reports its errno; exec
    // closes that one, so reading end of file there means the program runs.
    int Pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (auto& Pair : Pipes) {
        if (pipe2(Pair, O_CLOEXEC) != 0) {
            for (auto& Open : Pipes) {
                ClosePipe(&Open[0]);
                ClosePipe(&Open[1]);
            }
            ClosePipe(&Input);
            ClosePipe(&HeldInput);
            return false;
        }
    }
    const int64_t Started = MicrosecondsNow();
    const pid_t Pid = fork();
    if (Pid == 0) {
        ExecChild(Argv.data(), Input, Pipes[0][1], Pipes[1][1], Pipes[2][1], Options);
    }
    ClosePipe(&Input);
    for (auto& Pair : Pipes) {
        ClosePipe(&Pair[1]);
    }
    int ExecError = 0;
    ssize_t Reported = -1;
    if (Pid > 0) {
        do {
            Reported = read(Pipes[2][0], &ExecError, sizeof(ExecError));
        } while (Reported < 0 && errno == EINTR);
    }
    ClosePipe(&Pipes[2][0]);
    if (Pid < 0 || Reported > 0) {
        if (Pid > 0) {
            waitpid(Pid, nullptr, 0);
        }
        ClosePipe(&Pipes[0][0]);
        ClosePipe(&Pipes[1][0]);
        ClosePipe(&HeldInput);
        return false;
    }
    Process->Pid = Pid;
    Process->StdoutPipe = Pipes[0][0];
    Process->StderrPipe = Pipes[1][0];
    Process->HeldInput = HeldInput;
    Process->StartMicroseconds = Started;
    return true;
}

ProcessResult FinishProcess(RunningProcess* Process, int TimeoutMilliseconds) {
    ProcessResult Result;
    if (Process->Pid <= 0) {
        return Result;
    }
    Result.Started = true;
    const Clock::time_point Deadline = DeadlineIn(TimeoutMilliseconds);
    pollfd Fds[2] = {{Process->StdoutPipe, POLLIN, 0}, {Process->StderrPipe, POLLIN, 0}};
    std::string* Sinks[2] = {&Result.Stdout, &Result.Stderr};
    int Open = 2;
    while (Open > 0) {
        const int Ready = poll(Fds, 2, MillisecondsLeft(Deadline));
        if (Ready < 0 && errno == EINTR) {
            continue;
        }
        if (Ready <= 0) {
            Result.TimedOut = true;
            break;
        }
        for (int Index = 0; Index < 2; ++Index) {
            if (Fds[Index].fd < 0 || Fds[Index].revents == 0) {
                continue;
            }
            char Buffer[4096];
            const ssize_t Count = read(Fds[Index].fd, Buffer, sizeof(Buffer));
            if (Count > 0) {
                Sinks[Index]->append(Buffer, static_cast<size_t>(Count));
            } else if (Count == 0 || errno != EINTR) {
                close(Fds[Index].fd);
                Fds[Index].fd = -1;
                --Open;
            }
        }
    }
    for (pollfd& Fd : Fds) {
        ClosePipe(&Fd.fd);
    }

    int Status = 0;
    if (Result.TimedOut || !WaitUntil(Process->Pid, Deadline, &Status)) {
        Result.TimedOut = true;
        kill(Process->Pid, SIGKILL);
        waitpid(Process->Pid, &Status, 0);
    }
    Result.Milliseconds = (MicrosecondsNow() - Process->StartMicroseconds) / 1000;
    Result.ExitStatus = DecodeWaitStatus(Status);
    if (!Result.TimedOut && WIFSIGNALED(Status) && IsCrashSignal(WTERMSIG(Status))) {
        Result.Crashed = true;
        Result.CrashReport = "ended by signal " + std::to_string(WTERMSIG(Status)) + " (" +
                             strsignal(WTERMSIG(Status)) + ")";
    }
    ClosePipe(&Process->HeldInput);
    Process->Pid = -1;
    Process->StdoutPipe = -1;
    Process->StderrPipe = -1;
    return Result;
}

bool ReadOutputLine(RunningProcess* Process, int TimeoutMilliseconds, std::string* Line) {
    Line->clear();
    const Clock::time_point Deadline = DeadlineIn(TimeoutMilliseconds);
    for (;;) {
        pollfd Fd = {Process->StdoutPipe, POLLIN, 0};
        const int Ready = poll(&Fd, 1, MillisecondsLeft(Deadline));
        if (Ready < 0 && errno == EINTR) {
            continue;
        }
        if (Ready <= 0) {
            return false;
        }
        // One byte at a time: what follows the line stays for FinishProcess.
        char Letter = 0;
        const ssize_t Count = read(Process->StdoutPipe, &Letter, 1);
        if (Count < 0 && errno == EINTR) {
            continue;
        }
        if (Count <= 0) {
            return false;
        }
        if (Letter == '\n') {
            return true;
        }
        Line->push_back(Letter);
    }
}

DaemonStart StartDaemon(const std::vector<std::string>& Arguments, int TimeoutMilliseconds,
                        RunningProcess* Process, const ProcessOptions& Options) {
    DaemonStart Start;
    if (!StartProcess(Arguments, Process, Options)) {
        Start.Failure = "cannot start " + Arguments.at(0);
        return Start;
    }
    Start.Ready = ReadOutputLine(Process, TimeoutMilliseconds, &Start.FirstLine);
    if (!Start.Ready) {
        const ProcessResult Ended = FinishProcess(Process, 1000);
        Start.Failure = "no first line from " + Arguments[0] + " (exit status " +
                        std::to_string(Ended.ExitStatus) + "); stderr: " + Ended.Stderr;
    }
    return Start;
}

ProcessResult StopProcess(RunningProcess* Process, int Signal, int TimeoutMilliseconds) {
    if (Process->Pid > 0) {
        kill(Process->Pid, Signal);
    }
    return FinishProcess(Process, TimeoutMilliseconds);
}
