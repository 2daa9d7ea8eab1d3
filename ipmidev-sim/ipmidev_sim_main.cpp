// ipmidev-sim: serves the simulated IPMI driver on the abstract socket that
// the stand-in device calls reach for "\\.\IPMIDEV" until SIGTERM or SIGINT.
// Clients are served side by side, each with as many requests as it likes,
// so that one that connects and says nothing holds up no other.
#include "device_socket.h"
#include "device_wire.h"
#include "ipmi_driver_logic.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static const char SIM_PROGRAM[] = "ipmidev-sim";
static const char SIM_DEVICE_NAME[] = "IPMIDEV";

static const int SIM_EXIT_OK = 0;
static const int SIM_EXIT_FAILURE = 1;
static const int SIM_EXIT_USAGE = 2;

static const int SIM_PARSE_RUN = 0;
static const int SIM_PARSE_HELP = 1;
static const int SIM_PARSE_ERROR = 2;

static const int SIM_STATE_LOADED = 0;
static const int SIM_STATE_MISSING = 1;
static const int SIM_STATE_BAD = 2;

// What a driver reports when its hardware cannot complete a request; used
// when a new setting cannot be made durable.
static const uint32_t SIM_ERROR_IO_DEVICE = 1117;
static const int SIM_LISTEN_BACKLOG = 16;
static const size_t SIM_STATE_FILE_LIMIT = 32;
// As the kernel's own limit on a path's symlinks.
static const int SIM_MAX_SYMLINKS = 40;
// At most this many connections are held at once; one more makes room by
// closing the one idle longest, so that clients that connect and say
// nothing can never lock the others out.
static const size_t SIM_MAX_CLIENTS = 64;

static const char SIM_USAGE[] =
    "usage: ipmidev-sim [--setting HEX] [--status HEX] [--read-bytes N] [--fail-read CODE]\n"
    "                   [--fail-write CODE] [--keep-setting] [--log FILE] [--state FILE]\n"
    "       ipmidev-sim -h | --help\n"
    "\n"
    "Serves the simulated IPMI driver for \\\\.\\IPMIDEV in the foreground until\n"
    "SIGTERM or SIGINT.\n"
    "\n"
    "  --setting HEX      stored setting byte at start (default b4)\n"
    "  --status HEX       status byte at reply offset 0 (default 00)\n"
    "  --read-bytes N     bytes a read reports returned, 0..20 (default 20)\n"
    "  --fail-read CODE   fail every read with this hex error code\n"
    "  --fail-write CODE  fail every write with this hex error code\n"
    "  --keep-setting     writes succeed but store nothing\n"
    "  --log FILE         append one line per request to FILE\n"
    "  --state FILE       keep the stored setting in FILE across restarts\n"
    "  -h, --help         print this help and exit\n";

// One connection: the request it is sending and the reply it is owed. Its
// next request is read only once that reply has gone out, so that a client
// that never reads cannot pile replies up.
struct SimClient {
    int Fd;              // -1: the slot is free
    uint64_t LastActive; // the daemon's transfer count at its last transfer
    size_t Received;     // bytes of the request so far
    size_t ReplyLength;  // 0: no reply owed
    size_t ReplySent;
    uint8_t Request[DEVICE_WIRE_HEADER_SIZE + DEVICE_WIRE_MAX_INPUT];
    uint8_t Reply[DEVICE_WIRE_HEADER_SIZE + DEVICE_WIRE_MAX_OUTPUT];
};

// Set up from the command line; the stored setting then changes with the
// requests.
struct SimDaemon {
    IpmiSimState State;
    std::string LogPath;
    std::string StatePath; // once the files are prepared, the file itself, past any symlinks
    int LogFd;
    uint64_t Transfers;
    SimClient Clients[SIM_MAX_CLIENTS];
};

// Keeps every message on one line whatever bytes the user passed.
static std::string QuoteForMessage(const char* Text) {
    std::string Quoted = "'";
    for (; *Text != '\0'; ++Text) {
        const unsigned char Letter = static_cast<unsigned char>(*Text);
        Quoted += (Letter < 0x20 || Letter == 0x7f) ? '?' : static_cast<char>(Letter);
    }
    Quoted += "'";
    return Quoted;
}

static void ReportError(const std::string& Message) {
    std::fprintf(stderr, "%s: %s\n", SIM_PROGRAM, Message.c_str());
    std::fflush(stderr);
}

static std::string DescribeErrno(const std::string& What, const std::string& Path, int Error) {
    return What + " " + QuoteForMessage(Path.c_str()) + ": " + std::strerror(Error);
}

// strtoul with its leniency taken away: digits only (after an optional 0x
// for hex), no sign and no blanks, all of the text used, so that a typo
// cannot pass.
static bool ParseNumber(const char* Text, int Base, uint32_t Maximum, uint32_t* Value) {
    const bool Hex = Base == 16;
    const char* Digits = Text;
    if (Hex && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) {
        Digits += 2;
    }
    // strtoul would skip blanks and take a sign, and in hex a second 0x.
    const unsigned char First = static_cast<unsigned char>(*Digits);
    if (Hex ? std::isxdigit(First) == 0 || Digits[1] == 'x' || Digits[1] == 'X'
            : std::isdigit(First) == 0) {
        return false;
    }
    char* End = nullptr;
    errno = 0;
    const unsigned long Result = std::strtoul(Digits, &End, Base);
    if (errno != 0 || *End != '\0' || Result > Maximum) {
        return false;
    }
    *Value = static_cast<uint32_t>(Result);
    return true;
}

static bool ParseHexOption(const char* Flag, const char* Text, uint32_t Maximum, uint32_t* Value,
                           std::string* Error) {
    if (!ParseNumber(Text, 16, Maximum, Value)) {
        char Range[32];
        std::snprintf(Range, sizeof(Range), "0..%x", Maximum);
        *Error = "bad value " + QuoteForMessage(Text) + " for " + Flag +
                 ": expected a hex number " + Range;
        return false;
    }
    return true;
}

// getopt_long's values for the options; -h is the only short one.
enum SimOption {
    SIM_OPTION_HELP = 'h',
    SIM_OPTION_SETTING = 256,
    SIM_OPTION_STATUS,
    SIM_OPTION_READ_BYTES,
    SIM_OPTION_FAIL_READ,
    SIM_OPTION_FAIL_WRITE,
    SIM_OPTION_KEEP_SETTING,
    SIM_OPTION_LOG,
    SIM_OPTION_STATE,
};

static const option SIM_OPTIONS[] = {
    {"help", no_argument, nullptr, SIM_OPTION_HELP},
    {"setting", required_argument, nullptr, SIM_OPTION_SETTING},
    {"status", required_argument, nullptr, SIM_OPTION_STATUS},
    {"read-bytes", required_argument, nullptr, SIM_OPTION_READ_BYTES},
    {"fail-read", required_argument, nullptr, SIM_OPTION_FAIL_READ},
    {"fail-write", required_argument, nullptr, SIM_OPTION_FAIL_WRITE},
    {"keep-setting", no_argument, nullptr, SIM_OPTION_KEEP_SETTING},
    {"log", required_argument, nullptr, SIM_OPTION_LOG},
    {"state", required_argument, nullptr, SIM_OPTION_STATE},
    {nullptr, 0, nullptr, 0},
};

static const char* FindOptionName(int Value) {
    for (const option& Option : SIM_OPTIONS) {
        if (Option.name != nullptr && Option.val == Value) {
            return Option.name;
        }
    }
    return "?";
}

// Takes one option's value into the daemon.
static bool ApplyOption(int Value, const char* Text, SimDaemon* Daemon, std::string* Error) {
    const std::string Flag = std::string("--") + FindOptionName(Value);
    uint32_t Number = 0;
    // A following flag is never mistaken for a value.
    if (std::strncmp(Text, "--", 2) == 0) {
        *Error = "option " + QuoteForMessage(Flag.c_str()) + " needs a value";
        return false;
    }
    switch (Value) {
    case SIM_OPTION_SETTING:
    case SIM_OPTION_STATUS:
        if (!ParseHexOption(Flag.c_str(), Text, 0xff, &Number, Error)) {
            return false;
        }
        if (Value == SIM_OPTION_SETTING) {
            Daemon->State.Setting = static_cast<uint8_t>(Number);
        } else {
            Daemon->State.ReplyStatus = static_cast<uint8_t>(Number);
        }
        return true;
    case SIM_OPTION_READ_BYTES:
        if (!ParseNumber(Text, 10, IPMI_SIM_REPLY_SIZE, &Number)) {
            *Error = "bad value " + QuoteForMessage(Text) +
                     " for --read-bytes: expected a decimal number 0..20";
            return false;
        }
        Daemon->State.ReadBytes = Number;
        return true;
    case SIM_OPTION_FAIL_READ:
    case SIM_OPTION_FAIL_WRITE:
        if (!ParseHexOption(Flag.c_str(), Text, 0xffffffffu, &Number, Error)) {
            return false;
        }
        if (Value == SIM_OPTION_FAIL_READ) {
            Daemon->State.FailReads = 1;
            Daemon->State.ReadErrorCode = Number;
        } else {
            Daemon->State.FailWrites = 1;
            Daemon->State.WriteErrorCode = Number;
        }
        return true;
    default:
        if (*Text == '\0') {
            *Error = "option " + Flag + " needs a file name";
            return false;
        }
        (Value == SIM_OPTION_LOG ? Daemon->LogPath : Daemon->StatePath) = Text;
        return true;
    }
}

static int ParseSimOptions(int ArgCount, char** Args, SimDaemon* Daemon, std::string* Error) {
    IpmiSimInitState(&Daemon->State);
    // The errors are ours, on one line; getopt_long's own would add more.
    opterr = 0;
    optind = 1;
    for (;;) {
        const int Value = getopt_long(ArgCount, Args, ":h", SIM_OPTIONS, nullptr);
        if (Value == -1) {
            break;
        }
        // A short option's letter may sit inside a cluster of them.
        const char* Typed = Args[optind - 1];
        const std::string Word = std::strncmp(Typed, "--", 2) != 0 && optopt > 0 && Value == '?'
                                     ? std::string("-") + static_cast<char>(optopt)
                                     : std::string(Typed);
        if (Value == SIM_OPTION_HELP) {
            return SIM_PARSE_HELP;
        }
        if (Value == ':') {
            *Error = "option " + QuoteForMessage(Word.c_str()) + " needs a value";
            return SIM_PARSE_ERROR;
        }
        if (Value == '?') {
            *Error = (optopt == SIM_OPTION_KEEP_SETTING || optopt == SIM_OPTION_HELP
                          ? "option " + QuoteForMessage(Word.c_str()) + " takes no value"
                          : "unknown option " + QuoteForMessage(Word.c_str())) +
                     "; try --help";
            return SIM_PARSE_ERROR;
        }
        if (Value == SIM_OPTION_KEEP_SETTING) {
            Daemon->State.KeepSetting = 1;
        } else if (!ApplyOption(Value, optarg, Daemon, Error)) {
            return SIM_PARSE_ERROR;
        }
    }
    if (optind < ArgCount) {
        *Error = "unexpected argument " + QuoteForMessage(Args[optind]) + "; try --help";
        return SIM_PARSE_ERROR;
    }
    return SIM_PARSE_RUN;
}

static bool WriteAll(int Fd, const char* Bytes, size_t Length) {
    while (Length > 0) {
        const ssize_t Written = write(Fd, Bytes, Length);
        if (Written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        Bytes += Written;
        Length -= static_cast<size_t>(Written);
    }
    return true;
}

static std::string FolderOf(const std::string& Path) {
    const size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos) {
        return ".";
    }
    if (Slash == 0) {
        return "/";
    }
    return Path.substr(0, Slash);
}

static int LoadSettingFile(const std::string& Path, uint8_t* Setting, std::string* Error) {
    // Non-blocking so that a FIFO put there cannot stall the start.
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0) {
        if (errno == ENOENT) {
            return SIM_STATE_MISSING;
        }
        *Error = DescribeErrno("cannot read state file", Path, errno);
        return SIM_STATE_BAD;
    }
    // One byte past the limit tells an oversized file from a full one.
    char Text[SIM_STATE_FILE_LIMIT + 2];
    size_t Length = 0;
    while (Length < SIM_STATE_FILE_LIMIT + 1) {
        const ssize_t Got = read(Fd, Text + Length, SIM_STATE_FILE_LIMIT + 1 - Length);
        if (Got == 0) {
            break;
        }
        if (Got < 0 && errno != EINTR) {
            *Error = DescribeErrno("cannot read state file", Path, errno);
            close(Fd);
            return SIM_STATE_BAD;
        }
        if (Got > 0) {
            Length += static_cast<size_t>(Got);
        }
    }
    close(Fd);
    const bool Oversized = Length > SIM_STATE_FILE_LIMIT;
    while (Length > 0 && (Text[Length - 1] == '\n' || Text[Length - 1] == '\r' ||
                          Text[Length - 1] == ' ' || Text[Length - 1] == '\t')) {
        --Length;
    }
    Text[Length] = '\0';
    uint32_t Value = 0;
    // A NUL inside the text would hide trailing junk from the parser.
    if (Oversized || std::strlen(Text) != Length || !ParseNumber(Text, 16, 0xff, &Value)) {
        *Error = "state file " + QuoteForMessage(Path.c_str()) +
                 " is corrupt: expected a hex byte such as b4";
        return SIM_STATE_BAD;
    }
    *Setting = static_cast<uint8_t>(Value);
    return SIM_STATE_LOADED;
}

// Replaces the file whole, so that a kill at any point leaves either the old
// or the new byte, and syncs the folder so that the rename itself lasts.
static bool SaveSettingFile(const std::string& Path, uint8_t Setting, std::string* Error) {
    const std::string TempPath = Path + ".tmp";
    char Text[4];
    std::snprintf(Text, sizeof(Text), "%02x\n", static_cast<unsigned>(Setting));

    // The temp is made anew and exclusively: a stale one from a killed run
    // goes first, and a symlink put in its place is removed, never followed.
    if (unlink(TempPath.c_str()) != 0 && errno != ENOENT) {
        *Error = DescribeErrno("cannot save state file", Path, errno);
        return false;
    }
    const int Fd =
        open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (Fd < 0) {
        *Error = DescribeErrno("cannot save state file", Path, errno);
        return false;
    }
    bool Written = WriteAll(Fd, Text, 3) && fsync(Fd) == 0;
    int SavedErrno = errno;
    if (close(Fd) != 0 && Written) {
        Written = false;
        SavedErrno = errno;
    }
    if (!Written) {
        *Error = DescribeErrno("cannot save state file", Path, SavedErrno);
        unlink(TempPath.c_str());
        return false;
    }
    if (rename(TempPath.c_str(), Path.c_str()) != 0) {
        *Error = DescribeErrno("cannot save state file", Path, errno);
        unlink(TempPath.c_str());
        return false;
    }
    const std::string Folder = FolderOf(Path);
    const int FolderFd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FolderFd < 0 || fsync(FolderFd) != 0) {
        *Error = DescribeErrno("cannot sync folder", Folder, errno);
        if (FolderFd >= 0) {
            close(FolderFd);
        }
        return false;
    }
    close(FolderFd);
    return true;
}

static void AppendLogLine(SimDaemon* Daemon, uint32_t Code, const uint8_t* Input,
                          uint32_t InputLength, uint32_t OutputLength) {
    if (Daemon->LogFd < 0) {
        return;
    }
    std::string Line(DEVICE_WIRE_LOG_LINE_SIZE(InputLength), '\0');
    Line.resize(FormatWireLogLine(Line.data(), Code, Input, InputLength, OutputLength));
    Line += '\n';
    // One write per line: an O_APPEND write lands whole, and nothing is
    // left in a buffer for a kill to lose.
    if (!WriteAll(Daemon->LogFd, Line.data(), Line.size())) {
        ReportError(std::string("cannot write the request log: ") + std::strerror(errno));
    }
}

// Stop signals are taken from a signalfd so that poll sees them; with the
// signals blocked there is no window in which one can slip past a check.
static int OpenStopSignals(std::string* Error) {
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGTERM);
    sigaddset(&Signals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &Signals, nullptr) != 0) {
        *Error = std::string("cannot block signals: ") + std::strerror(errno);
        return -1;
    }
    // A shell starts background jobs with SIGINT ignored, and a system may
    // drop an ignored signal even while it is blocked, before the signalfd
    // sees it.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    // A client that hangs up before its reply must not take us down.
    std::signal(SIGPIPE, SIG_IGN);
    const int SignalFd = signalfd(-1, &Signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (SignalFd < 0) {
        *Error = std::string("cannot open a signalfd: ") + std::strerror(errno);
    }
    return SignalFd;
}

static int OpenDeviceSocket(std::string* Error) {
    int Fd = -1;
    const int Opened =
        ListenOnDeviceSocket(SIM_DEVICE_NAME, SOCK_NONBLOCK, SIM_LISTEN_BACKLOG, &Fd);
    if (Opened == DEVICE_SOCKET_OPENED) {
        return Fd;
    }
    const std::string Reason = std::strerror(errno);
    if (Opened == DEVICE_SOCKET_NOT_BOUND && errno == EADDRINUSE) {
        *Error = "\\\\.\\IPMIDEV is already served by another process";
    } else if (Opened == DEVICE_SOCKET_NOT_BOUND) {
        *Error = "cannot bind the device socket: " + Reason;
    } else if (Opened == DEVICE_SOCKET_NOT_LISTENING) {
        *Error = "cannot listen on the device socket: " + Reason;
    } else {
        *Error = "cannot create a socket: " + Reason;
    }
    return -1;
}

static void AnswerRequest(SimDaemon* Daemon, uint32_t Code, const uint8_t* Input,
                          uint32_t InputLength, uint8_t* Output, uint32_t OutputLength,
                          IpmiSimOutcome* Outcome) {
    const uint8_t Previous = Daemon->State.Setting;
    IpmiSimAnswerRequest(&Daemon->State, Code, Input, InputLength, Output, OutputLength, Outcome);
    if (!Outcome->SettingStored || Daemon->StatePath.empty()) {
        return;
    }
    std::string Error;
    if (!SaveSettingFile(Daemon->StatePath, Daemon->State.Setting, &Error)) {
        // A write the client sees succeed must survive a restart, so one
        // that cannot be saved is undone and reported as failed.
        ReportError(Error);
        Daemon->State.Setting = Previous;
        Outcome->Succeeded = 0;
        Outcome->ErrorCode = SIM_ERROR_IO_DEVICE;
        Outcome->BytesReturned = 0;
        Outcome->SettingStored = 0;
    }
}

static void CloseClient(SimClient* Client) {
    close(Client->Fd);
    Client->Fd = -1;
}

// Sends what is left of the reply owed; false when the connection is to go.
static bool SendReply(SimDaemon* Daemon, SimClient* Client) {
    while (Client->ReplySent < Client->ReplyLength) {
        const ssize_t Sent = send(Client->Fd, Client->Reply + Client->ReplySent,
                                  Client->ReplyLength - Client->ReplySent, MSG_NOSIGNAL);
        if (Sent > 0) {
            Client->ReplySent += static_cast<size_t>(Sent);
            Client->LastActive = ++Daemon->Transfers;
        } else if (Sent == 0 || errno != EINTR) {
            // Full: the rest goes when the client reads.
            return Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    Client->ReplyLength = 0;
    Client->ReplySent = 0;
    return true;
}

// Takes what the client has sent and answers a request once it is whole;
// false when the connection is to go.
static bool ReceiveRequest(SimDaemon* Daemon, SimClient* Client) {
    DeviceWireRequest Header = {};
    if (Client->Received >= DEVICE_WIRE_HEADER_SIZE) {
        GetWireRequest(Client->Request, &Header);
    }
    const size_t Wanted = DEVICE_WIRE_HEADER_SIZE + Header.InputLength;
    const ssize_t Got =
        recv(Client->Fd, Client->Request + Client->Received, Wanted - Client->Received, 0);
    if (Got <= 0) {
        return Got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
    }
    Client->Received += static_cast<size_t>(Got);
    Client->LastActive = ++Daemon->Transfers;
    if (Client->Received < DEVICE_WIRE_HEADER_SIZE) {
        return true;
    }
    GetWireRequest(Client->Request, &Header);
    // Not our protocol: there is no telling where the next request would
    // start, so the connection goes.
    if (Header.Magic != DEVICE_WIRE_REQUEST_MAGIC || Header.InputLength > DEVICE_WIRE_MAX_INPUT ||
        Header.OutputLength > DEVICE_WIRE_MAX_OUTPUT) {
        return false;
    }
    if (Client->Received < DEVICE_WIRE_HEADER_SIZE + Header.InputLength) {
        return true;
    }
    const uint8_t* Input = Client->Request + DEVICE_WIRE_HEADER_SIZE;
    AppendLogLine(Daemon, Header.Code, Input, Header.InputLength, Header.OutputLength);
    IpmiSimOutcome Outcome;
    AnswerRequest(Daemon, Header.Code, Input, Header.InputLength,
                  Client->Reply + DEVICE_WIRE_HEADER_SIZE, Header.OutputLength, &Outcome);
    const uint32_t BytesReturned = Outcome.Succeeded ? Outcome.BytesReturned : 0;
    PutWireReply(Client->Reply, {DEVICE_WIRE_REPLY_MAGIC, Outcome.Succeeded ? 1u : 0u,
                                 Outcome.Succeeded ? 0u : Outcome.ErrorCode, BytesReturned});
    Client->Received = 0;
    Client->ReplyLength = DEVICE_WIRE_HEADER_SIZE + BytesReturned;
    Client->ReplySent = 0;
    return SendReply(Daemon, Client);
}

// A free slot, or else null.
static SimClient* FindFreeClient(SimDaemon* Daemon) {
    for (SimClient& Client : Daemon->Clients) {
        if (Client.Fd < 0) {
            return &Client;
        }
    }
    return nullptr;
}

// The connection idle longest, or null when there is none.
static SimClient* FindIdlestClient(SimDaemon* Daemon) {
    SimClient* Idlest = nullptr;
    for (SimClient& Client : Daemon->Clients) {
        if (Client.Fd >= 0 && (Idlest == nullptr || Client.LastActive < Idlest->LastActive)) {
            Idlest = &Client;
        }
    }
    return Idlest;
}

// False only when no client can be taken any more.
static bool AcceptClient(SimDaemon* Daemon, int ListenFd) {
    const int Fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (Fd < 0) {
        const int Reason = errno;
        // The client may have gone again before we took it.
        if (Reason == EAGAIN || Reason == EWOULDBLOCK || Reason == EINTR ||
            Reason == ECONNABORTED || Reason == EPROTO) {
            return true;
        }
        // Out of descriptors: the idlest connection makes room.
        SimClient* Idlest = FindIdlestClient(Daemon);
        if ((Reason == EMFILE || Reason == ENFILE) && Idlest != nullptr) {
            CloseClient(Idlest);
            return true;
        }
        ReportError(std::string("cannot accept a client: ") + std::strerror(Reason));
        return false;
    }
    SimClient* Client = FindFreeClient(Daemon);
    if (Client == nullptr) {
        Client = FindIdlestClient(Daemon);
        CloseClient(Client);
    }
    Client->Fd = Fd;
    Client->LastActive = ++Daemon->Transfers;
    Client->Received = 0;
    Client->ReplyLength = 0;
    Client->ReplySent = 0;
    return true;
}

static int RunServer(SimDaemon* Daemon, int ListenFd, int SignalFd) {
    for (;;) {
        // The stop signal, new clients, then each client: a reply owed is
        // sent before its next request is read.
        pollfd Watched[2 + SIM_MAX_CLIENTS];
        SimClient* Watching[2 + SIM_MAX_CLIENTS] = {};
        Watched[0] = {SignalFd, POLLIN, 0};
        Watched[1] = {ListenFd, POLLIN, 0};
        nfds_t Count = 2;
        for (SimClient& Client : Daemon->Clients) {
            if (Client.Fd >= 0) {
                const short Events = Client.ReplyLength > 0 ? POLLOUT : POLLIN;
                Watching[Count] = &Client;
                Watched[Count++] = {Client.Fd, Events, 0};
            }
        }
        if (poll(Watched, Count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ReportError(std::string("cannot wait for clients: ") + std::strerror(errno));
            return SIM_EXIT_FAILURE;
        }
        if (Watched[0].revents != 0) {
            return SIM_EXIT_OK;
        }
        for (nfds_t Index = 2; Index < Count; ++Index) {
            SimClient* Client = Watching[Index];
            if (Watched[Index].revents == 0) {
                continue;
            }
            const bool KeepOpen = Client->ReplyLength > 0 ? SendReply(Daemon, Client)
                                                          : ReceiveRequest(Daemon, Client);
            if (!KeepOpen) {
                CloseClient(Client);
            }
        }
        if (Watched[1].revents != 0 && !AcceptClient(Daemon, ListenFd)) {
            return SIM_EXIT_FAILURE;
        }
    }
}

// The file that --state names: past any symlinks to their final target, so
// that saves update that file and leave the links in place. A missing file
// is the one to create.
static bool ResolveStatePath(const std::string& Path, std::string* Resolved, std::string* Error) {
    std::string Current = Path;
    for (int Links = 0; Links <= SIM_MAX_SYMLINKS; ++Links) {
        struct stat Info;
        if (lstat(Current.c_str(), &Info) != 0) {
            if (errno != ENOENT) {
                *Error = DescribeErrno("cannot read state file", Path, errno);
                return false;
            }
            *Resolved = Current;
            return true;
        }
        if (!S_ISLNK(Info.st_mode)) {
            *Resolved = Current;
            return true;
        }
        char Target[PATH_MAX];
        const ssize_t Length = readlink(Current.c_str(), Target, sizeof(Target));
        if (Length < 0 || static_cast<size_t>(Length) >= sizeof(Target)) {
            *Error =
                DescribeErrno("cannot read state file", Path, Length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        Target[Length] = '\0';
        Current = Target[0] == '/' ? std::string(Target) : FolderOf(Current) + "/" + Target;
    }
    *Error = DescribeErrno("cannot read state file", Path, ELOOP);
    return false;
}

// A file that does not exist yet can be made: its folder is there and
// writable. Checked for every path before anything is created, so that a bad
// second path leaves no first file behind.
static bool CheckCanCreate(const char* What, const std::string& Path, std::string* Error) {
    const std::string Folder = FolderOf(Path);
    struct stat Info;
    bool Usable = stat(Folder.c_str(), &Info) == 0;
    if (Usable && !S_ISDIR(Info.st_mode)) {
        errno = ENOTDIR;
        Usable = false;
    }
    if (!Usable || access(Folder.c_str(), W_OK | X_OK) != 0) {
        *Error = DescribeErrno(What, Path, errno);
        return false;
    }
    return true;
}

// Opens the log for appending, creating it if need be; *Created says
// whether this call made the file.
static int OpenLogFile(const std::string& Path, bool* Created) {
    const int Fd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    *Created = Fd >= 0;
    if (Fd >= 0 || errno != EEXIST) {
        return Fd;
    }
    return open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Settles the starting setting and opens the log. A saved setting wins; a
// missing state file is created, so that it exists before the first client
// can ask. Every path is checked first, and a start that fails half-way
// removes what it created.
static bool PrepareFiles(SimDaemon* Daemon, std::string* Error) {
    bool CreateState = false;
    if (!Daemon->StatePath.empty()) {
        std::string Resolved;
        if (!ResolveStatePath(Daemon->StatePath, &Resolved, Error)) {
            return false;
        }
        Daemon->StatePath = Resolved;
        uint8_t Saved = 0;
        const int Loaded = LoadSettingFile(Daemon->StatePath, &Saved, Error);
        if (Loaded == SIM_STATE_BAD) {
            return false;
        }
        if (Loaded == SIM_STATE_LOADED) {
            Daemon->State.Setting = Saved;
        } else if (!CheckCanCreate("cannot create state file", Daemon->StatePath, Error)) {
            return false;
        }
        CreateState = Loaded == SIM_STATE_MISSING;
    }
    bool LogCreated = false;
    if (!Daemon->LogPath.empty()) {
        struct stat Info;
        const bool LogMissing = stat(Daemon->LogPath.c_str(), &Info) != 0 && errno == ENOENT;
        if (LogMissing && !CheckCanCreate("cannot open log file", Daemon->LogPath, Error)) {
            return false;
        }
        Daemon->LogFd = OpenLogFile(Daemon->LogPath, &LogCreated);
        if (Daemon->LogFd < 0) {
            *Error = DescribeErrno("cannot open log file", Daemon->LogPath, errno);
            return false;
        }
    }
    if (CreateState && !SaveSettingFile(Daemon->StatePath, Daemon->State.Setting, Error)) {
        unlink(Daemon->StatePath.c_str());
        if (LogCreated) {
            unlink(Daemon->LogPath.c_str());
        }
        return false;
    }
    return true;
}

int main(int ArgCount, char** Args) {
    // Static: the clients' buffers are too big for the stack.
    static SimDaemon Daemon;
    std::string Error;
    const int Parsed = ParseSimOptions(ArgCount, Args, &Daemon, &Error);
    if (Parsed == SIM_PARSE_HELP) {
        std::fputs(SIM_USAGE, stdout);
        return std::fflush(stdout) == 0 ? SIM_EXIT_OK : SIM_EXIT_FAILURE;
    }
    if (Parsed == SIM_PARSE_ERROR) {
        ReportError(Error);
        return SIM_EXIT_USAGE;
    }

    Daemon.LogFd = -1;
    Daemon.Transfers = 0;
    for (SimClient& Client : Daemon.Clients) {
        Client.Fd = -1;
    }

    const int SignalFd = OpenStopSignals(&Error);
    if (SignalFd < 0) {
        ReportError(Error);
        return SIM_EXIT_FAILURE;
    }
    // The socket is taken first: it is the lock that keeps a second daemon
    // away from the state file.
    const int ListenFd = OpenDeviceSocket(&Error);
    if (ListenFd < 0) {
        ReportError(Error);
        close(SignalFd);
        return SIM_EXIT_FAILURE;
    }
    int ExitCode = SIM_EXIT_FAILURE;
    if (!PrepareFiles(&Daemon, &Error)) {
        ReportError(Error);
    } else {
        std::fputs(DEVICE_WIRE_READY_LINE "\n", stdout);
        std::fflush(stdout);
        ExitCode = RunServer(&Daemon, ListenFd, SignalFd);
    }
    for (SimClient& Client : Daemon.Clients) {
        if (Client.Fd >= 0) {
            CloseClient(&Client);
        }
    }
    if (Daemon.LogFd >= 0) {
        close(Daemon.LogFd);
    }
    close(ListenFd);
    close(SignalFd);
    return ExitCode;
}
