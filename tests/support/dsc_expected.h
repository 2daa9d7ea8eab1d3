// What empctl-dsc says and ends with, as DSC and its users see it, typed
// from the resource's documented behaviour (never taken from its sources):
// its exit codes, its JSON lines, and its messages, which carry the tool's
// own texts (empctl_expected.h) without their line end.
#pragma once

#include "empctl_expected.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int EXPECTED_DSC_EXIT_SUCCESS = 0;
inline constexpr int EXPECTED_DSC_EXIT_INVALID_ARGUMENTS = 1;
inline constexpr int EXPECTED_DSC_EXIT_INVALID_INPUT = 2;
inline constexpr int EXPECTED_DSC_EXIT_DRIVER_UNAVAILABLE = 3;
inline constexpr int EXPECTED_DSC_EXIT_READ_FAILED = 4;
inline constexpr int EXPECTED_DSC_EXIT_WRITE_FAILED = 5;
inline constexpr int EXPECTED_DSC_EXIT_UNEXPECTED_SETTING = 6;
inline constexpr int EXPECTED_DSC_EXIT_NOT_VERIFIED = 7;

// The longest input read, in bytes, and the most arrays and objects it may
// hold one inside another.
inline constexpr size_t EXPECTED_DSC_INPUT_LIMIT = 65536;
inline constexpr size_t EXPECTED_DSC_INPUT_DEPTH_LIMIT = 32;

inline constexpr char EXPECTED_DSC_ENABLED[] = "Enabled";
inline constexpr char EXPECTED_DSC_DISABLED[] = "Disabled";

inline const char* ExpectedDscStateName(uint8_t Setting) {
    return Setting == EXPECTED_SETTING_ENABLED ? EXPECTED_DSC_ENABLED : EXPECTED_DSC_DISABLED;
}

// An instance as the engine sends it: compact JSON.
inline std::string ExpectedDscInstance(const char* State) {
    return std::string("{\"state\":\"") + State + "\"}";
}

// The lines on standard output.
inline std::string ExpectedDscState(const char* State) {
    return ExpectedDscInstance(State) + "\n";
}

inline std::string ExpectedDscTest(const char* State, bool InDesiredState) {
    return std::string("{\"state\":\"") + State +
           "\",\"_inDesiredState\":" + (InDesiredState ? "true" : "false") + "}\n";
}

inline std::string ExpectedDscChanged(const char* State, const std::string& System) {
    return std::string("{\"state\":\"") + State + "\",\"_restartRequired\":[{\"system\":\"" +
           System + "\"}]}\n";
}

// One of the tool's texts as a message carries it.
inline std::string WithoutLineEnd(std::string Text) {
    while (!Text.empty() && Text.back() == '\n') {
        Text.pop_back();
    }
    return Text;
}

// A message line on standard error; Text is JSON-escaped here.
inline std::string ExpectedDscMessage(const char* Level, const std::string& Text) {
    std::string Escaped;
    for (char Letter : Text) {
        if (Letter == '\n') {
            Escaped += "\\n";
        } else {
            if (Letter == '"' || Letter == '\\') {
                Escaped += '\\';
            }
            Escaped += Letter;
        }
    }
    return std::string("{\"") + Level + "\":\"" + Escaped + "\"}\n";
}

// A failure: the tool's text or texts (each with its line end), as one
// error message.
inline std::string ExpectedDscError(const std::string& ToolTexts) {
    return ExpectedDscMessage("error", WithoutLineEnd(ToolTexts));
}

// After a confirmed change: the power-cycle notice, as a warning.
inline std::string ExpectedDscPowerCycleWarning() {
    return ExpectedDscMessage("warn", WithoutLineEnd(EXPECTED_POWER_CYCLE_NOTICE));
}
