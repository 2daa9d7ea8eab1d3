/*
 * Binds the Windows-call double to gtest. StartWin32Script copies a test's reply queue and
 * computer name into file-level state, then starts a double run whose reply source pops that queue
 * and adds a non-fatal test failure when the queue runs dry. The other helpers build successful or
 * failed replies and read the double's record back, clamped to the sizes it keeps. CaptureConsole
 * runs an action against one static buffer. StartWin32Script has to come before the code under
 * test, since the record and the queue belong to the run it starts.
 */
#include "win32_script.h"

#include <gtest/gtest.h>

const HANDLE SCRIPTED_DEVICE_HANDLE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234));

// Copied from the script at start and popped once per DeviceIoControl; whatever remains is what
// CountUnusedReplies reports.
static std::deque<Win32Reply> g_Replies;
// Kept at file scope so the pointer handed to the double stays valid after the caller's
// Win32Script is gone.
static std::string g_ComputerName;

static bool TakeScriptedReply(void* /*Context*/, Win32Reply* Reply) {
    if (g_Replies.empty()) {
        ADD_FAILURE() << "DeviceIoControl called with no scripted reply left";
        return false;
    }
    *Reply = g_Replies.front();
    g_Replies.pop_front();
    return true;
}

void StartWin32Script(const Win32Script& Script) {
    g_Replies = Script.Replies;
    g_ComputerName = Script.ComputerName;
    Win32DoubleRun Run{};
    Run.OpenSucceeds = Script.OpenSucceeds;
    Run.OpenError = Script.OpenError;
    Run.Handle = SCRIPTED_DEVICE_HANDLE;
    Run.NextReply = TakeScriptedReply;
    Run.ComputerName = Script.ComputerNameFails ? nullptr : g_ComputerName.c_str();
    Run.ComputerNameError = ERROR_INVALID_PARAMETER;
    StartWin32Double(&Run);
}

size_t CountUnusedReplies() {
    return g_Replies.size();
}

Win32Reply ReplyWithSetting(uint8_t Status, uint8_t Setting, DWORD BytesReturned) {
    Win32Reply Reply{};
    Reply.Succeeds = true;
    Reply.ClaimedCount = BytesReturned;
    Reply.Bytes[0] = Status;
    Reply.Bytes[2] = Setting;
    return Reply;
}

Win32Reply ReplyWithFailure(DWORD ErrorCode) {
    Win32Reply Reply{};
    Reply.Succeeds = false;
    Reply.ErrorCode = ErrorCode;
    return Reply;
}

std::vector<uint8_t> RecordedInput(const Win32RequestRecord& Request) {
    // Inputs longer than the double keeps were cut when recorded: an InputLength of 10 yields only
    // the 8 stored bytes, while 4 yields 4.
    const DWORD Kept = Request.InputLength < WIN32_DOUBLE_MAX_KEPT_INPUT
                           ? Request.InputLength
                           : WIN32_DOUBLE_MAX_KEPT_INPUT;
    return {Request.Input, Request.Input + Kept};
}

std::vector<DWORD> RecordedCodes() {
    const Win32DoubleRecord* Record = GetWin32DoubleRecord();
    std::vector<DWORD> Codes;
    for (unsigned Index = 0; Index < Record->RequestCount && Index < WIN32_DOUBLE_MAX_REQUESTS;
         ++Index) {
        Codes.push_back(Record->Requests[Index].Code);
    }
    return Codes;
}

std::string CaptureConsole(const std::function<void()>& Action) {
    // Room for the longest sweep of the fault-space tests in one capture.
    static char Captured[1u << 18];
    StartConsoleCapture(Captured, sizeof(Captured));
    Action();
    size_t Length = 0;
    bool Overflowed = false;
    const char* Text = GetCapturedConsole(&Length, &Overflowed);
    EXPECT_FALSE(Overflowed) << "the code under test said more than " << sizeof(Captured)
                             << " bytes";
    return {Text, Length};
}
