// What the tool says and sends, as its users and its driver see it: every
// text and control code under one name, typed once from the tool's
// documented behaviour (never taken from the tool's own sources), so that a
// changed message fails every suite that compares against it. The texts
// themselves stand in empctl_expected_texts.def.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define EXPECTED_TEXT(Name, Text) inline constexpr char EXPECTED_##Name[] = Text;
#include "empctl_expected_texts.def"
#undef EXPECTED_TEXT

// The driver protocol. The open: read and write access, no sharing, an existing device, normal
// attributes.
inline constexpr uint32_t EXPECTED_OPEN_ACCESS = 0xC0000000u;
inline constexpr uint32_t EXPECTED_OPEN_SHARE_MODE = 0;
inline constexpr uint32_t EXPECTED_OPEN_DISPOSITION = 3;
inline constexpr uint32_t EXPECTED_OPEN_FLAGS = 0x80u;
inline constexpr uint32_t EXPECTED_IOCTL_READ = 0x810C4C08u;
inline constexpr uint32_t EXPECTED_IOCTL_WRITE = 0x810C4C0Cu;
inline constexpr uint8_t EXPECTED_SETTING_DISABLED = 0x34;
inline constexpr uint8_t EXPECTED_SETTING_ENABLED = 0xB4;
inline constexpr uint32_t EXPECTED_RESPONSE_LENGTH = 20;

// The request bytes, and the first Count bytes of a successful reply.
inline const std::vector<uint8_t> EXPECTED_READ_REQUEST = {0x01, 0x01, 0x01};

inline std::vector<uint8_t> ExpectedWriteRequest(uint8_t Setting) {
    return {0x01, 0x01, 0x00, Setting};
}

inline std::vector<uint8_t> ExpectedReplyPrefix(uint8_t Status, uint8_t Setting, size_t Count) {
    std::vector<uint8_t> Reply(EXPECTED_RESPONSE_LENGTH, 0x00);
    Reply[0] = Status;
    Reply[2] = Setting;
    Reply.resize(Count);
    return Reply;
}

// The formatted texts, for a given reply or error code.
inline std::string ExpectedText(const char* Format, unsigned First, unsigned Second = 0) {
    char Text[160];
    std::snprintf(Text, sizeof(Text), Format, First, Second);
    return Text;
}

inline std::string ExpectedShow(unsigned Status, unsigned Setting) {
    if (Status == 0 && Setting == EXPECTED_SETTING_DISABLED) {
        return EXPECTED_SHOWS_DISABLED;
    }
    if (Status == 0 && Setting == EXPECTED_SETTING_ENABLED) {
        return EXPECTED_SHOWS_ENABLED;
    }
    return ExpectedText(EXPECTED_FORMAT_SHOW_MISMATCH, Status, Setting);
}

// What disable (Target 0x34) or restore (0xB4) prints for its read-back.
inline std::string ExpectedReadBack(uint8_t Target, unsigned Status, unsigned Setting) {
    const bool Disabling = Target == EXPECTED_SETTING_DISABLED;
    if (Status == 0 && Setting == Target) {
        return Disabling ? EXPECTED_DISABLED_CONFIRMATION : EXPECTED_ENABLED_CONFIRMATION;
    }
    return ExpectedText(Disabling ? EXPECTED_FORMAT_DISABLE_MISMATCH
                                  : EXPECTED_FORMAT_RESTORE_MISMATCH,
                        Status, Setting);
}

inline std::string ExpectedWriteFailure(uint32_t Code) {
    return ExpectedText(EXPECTED_FORMAT_WRITE_FAILURE, Code);
}

inline std::string ExpectedReadbackFailure(uint32_t Code) {
    return ExpectedText(EXPECTED_FORMAT_READBACK_FAILURE, Code);
}

// Text with "\n" line ends as a Windows console program writes it.
inline std::string WithCrLf(const std::string& Text) {
    std::string Converted;
    for (char Letter : Text) {
        if (Letter == '\n') {
            Converted += '\r';
        }
        Converted += Letter;
    }
    return Converted;
}

inline std::string ExpectedInvalidAndUsage() {
    return std::string(EXPECTED_INVALID_OPTIONS) + EXPECTED_USAGE;
}
