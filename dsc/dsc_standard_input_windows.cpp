// Standard input on Windows. A pipe cannot be asked whether anything is on
// its way (PeekNamedPipe fails on the pipes Wine hands down), so a thread
// of its own reads it to the end while this one waits a bounded time. A
// thread still blocked when the program ends goes with the process.
#include "dsc_standard_input.h"

#include "dsc_instance.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// The reading thread's stack: it holds one buffer and a few calls.
const SIZE_T DSC_READER_STACK_SIZE = 64u * 1024u;

struct DscInputReader {
    HANDLE File;
    HANDLE FirstAnswer; // set once the first read has returned
    DscInput Input;
};

// Reads to the end of input (or one byte past the limit).
void ReadToEnd(DscInputReader* Reader) {
    char Buffer[4096];
    for (;;) {
        DWORD Read = 0;
        const BOOL Succeeded = ReadFile(Reader->File, Buffer, sizeof(Buffer), &Read, nullptr);
        if (Reader->FirstAnswer != nullptr) {
            SetEvent(Reader->FirstAnswer);
        }
        if (!Succeeded) {
            // A pipe whose writer has closed it ends this way.
            Reader->Input.ReadFailed = GetLastError() != ERROR_BROKEN_PIPE;
            return;
        }
        if (Read == 0) {
            return;
        }
        Reader->Input.Text.append(Buffer, Read);
        if (Reader->Input.Text.size() > DSC_INPUT_LIMIT) {
            return;
        }
    }
}

DWORD WINAPI ReadInThread(LPVOID Parameter) {
    ReadToEnd(static_cast<DscInputReader*>(Parameter));
    return 0;
}

} // namespace

DscInput ReadDscStandardInput() {
    const DscInput None = {false, false, ""};
    HANDLE File = GetStdHandle(STD_INPUT_HANDLE);
    if (File == nullptr || File == INVALID_HANDLE_VALUE) {
        return None;
    }
    // A console, the null device or another character device is no input,
    // never a wait for someone to type.
    const DWORD Type = GetFileType(File);
    if (Type == FILE_TYPE_CHAR || (Type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)) {
        return None;
    }
    DscInputReader Here = {File, nullptr, {true, false, ""}};
    if (Type != FILE_TYPE_PIPE) {
        ReadToEnd(&Here);
        return Here.Input;
    }
    // Freed only once its thread has ended: a thread still blocked when the
    // program ends must not find it gone, even while the program's own
    // objects are being destroyed.
    DscInputReader* Reader =
        new DscInputReader{File, CreateEventA(nullptr, TRUE, FALSE, nullptr), {true, false, ""}};
    HANDLE Thread = Reader->FirstAnswer == nullptr
                        ? nullptr
                        : CreateThread(nullptr, DSC_READER_STACK_SIZE, ReadInThread, Reader,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (Thread == nullptr) {
        if (Reader->FirstAnswer != nullptr) {
            CloseHandle(Reader->FirstAnswer);
        }
        delete Reader;
        DscInput Failed = {true, true, ""};
        return Failed;
    }
    if (WaitForSingleObject(Reader->FirstAnswer, DSC_INPUT_FIRST_BYTE_WAIT_MS) != WAIT_OBJECT_0) {
        return None;
    }
    if (WaitForSingleObject(Thread, DSC_INPUT_END_WAIT_MS) != WAIT_OBJECT_0) {
        DscInput Open = {true, false, ""};
        Open.NotClosed = true;
        return Open;
    }
    const DscInput Input = Reader->Input;
    CloseHandle(Thread);
    CloseHandle(Reader->FirstAnswer);
    delete Reader;
    return Input;
}
