// Standard input on POSIX: poll bounds every wait, so nothing is left
// behind when the program ends.
#include "dsc_standard_input.h"

#include "dsc_instance.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using DscClock = std::chrono::steady_clock;

int MillisecondsUntil(DscClock::time_point Deadline) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - DscClock::now()).count();
    return Left > 0 ? static_cast<int>(Left) : 0;
}

} // namespace

DscInput ReadDscStandardInput() {
    DscInput Input = {false, false, ""};
    struct stat Status = {};
    if (fstat(STDIN_FILENO, &Status) != 0 || isatty(STDIN_FILENO)) {
        return Input;
    }
    // A file is read to its end at once; anything else may keep us waiting.
    const bool MayWait = !S_ISREG(Status.st_mode);
    DscClock::time_point Deadline =
        DscClock::now() + std::chrono::milliseconds(DSC_INPUT_FIRST_BYTE_WAIT_MS);
    bool Begun = false;
    Input.Given = true;
    for (;;) {
        if (MayWait) {
            pollfd Ready = {STDIN_FILENO, POLLIN, 0};
            const int Count = poll(&Ready, 1, MillisecondsUntil(Deadline));
            if (Count < 0 && errno == EINTR) {
                continue;
            }
            if (Count < 0) {
                Input.ReadFailed = true;
                return Input;
            }
            if (Count == 0) {
                Input.Given = Begun;
                Input.NotClosed = Begun;
                return Input;
            }
        }
        char Buffer[4096];
        const ssize_t Read = read(STDIN_FILENO, Buffer, sizeof(Buffer));
        if (Read < 0 && (errno == EINTR || (errno == EAGAIN && MayWait))) {
            continue;
        }
        if (Read < 0) {
            Input.ReadFailed = true;
            return Input;
        }
        if (Read == 0) {
            return Input;
        }
        if (!Begun) {
            Begun = true;
            Deadline = DscClock::now() + std::chrono::milliseconds(DSC_INPUT_END_WAIT_MS);
        }
        Input.Text.append(Buffer, static_cast<size_t>(Read));
        // One byte past the limit is enough to know the input is too long.
        if (Input.Text.size() > DSC_INPUT_LIMIT) {
            return Input;
        }
    }
}
