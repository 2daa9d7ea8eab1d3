// An instance of the resource as JSON: what standard input may hold, and
// the lines each operation prints.
#pragma once

#include <stdint.h>

#include <string>

// The largest input read; an instance of this resource is a few dozen bytes.
#define DSC_INPUT_LIMIT 65536u
// The most arrays and objects the input may hold one inside another; an
// instance needs three. Deeper input is refused while it is parsed, before
// anything walks it.
#define DSC_INPUT_DEPTH_LIMIT 32

struct DscInstance {
    bool HasState;
    uint8_t Setting; // EMP_SETTING_ENABLED or EMP_SETTING_DISABLED when HasState
};

// Reads Text as one instance. Text that is only white space is no
// instance: HasState is false. Anything else must be a JSON object with
// only this resource's properties, each of its type, each named once;
// otherwise the result is false and Error says why.
bool ParseDscInstance(const std::string& Text, DscInstance* Instance, std::string* Error);

// The property state's value for Setting, or nullptr for a byte that is
// neither value.
const char* GetDscStateName(uint8_t Setting);

// The state names for a message: "Enabled" or "Disabled".
std::string ListDscStateNames();

// One line each, ending in "\n".
std::string FormatDscState(uint8_t Setting);
std::string FormatDscTestState(uint8_t Setting, bool InDesiredState);
// A change that is confirmed but takes effect only once System's power has
// been removed and restored.
std::string FormatDscChangedState(uint8_t Setting, const std::string& System);
// A message in the form DSC reads from standard error: Level is "error",
// "warn" or "info".
std::string FormatDscMessage(const char* Level, const std::string& Text);
