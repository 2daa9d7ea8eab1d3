#include "dsc_instance.h"

#include "ipmi_channel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

using Json = nlohmann::json;
// Printed in the order written: state first.
using OrderedJson = nlohmann::ordered_json;

#define DSC_STATE_PROPERTY "state"
#define DSC_IN_DESIRED_STATE_PROPERTY "_inDesiredState"
#define DSC_RESTART_REQUIRED_PROPERTY "_restartRequired"
#define DSC_RESTART_SYSTEM_PROPERTY "system"
// The most of the input that a message quotes.
#define DSC_MESSAGE_QUOTE_LIMIT 40u

struct DscStateName {
    const char* Name;
    uint8_t Setting;
};

static const DscStateName DSC_STATE_NAMES[] = {
#define DSC_STATE(Name, Text, Setting) {Text, Setting},
#define DSC_EXIT_CODE(Name, Number, Meaning)
#include "dsc_resource.def"
#undef DSC_EXIT_CODE
#undef DSC_STATE
};

const char* GetDscStateName(uint8_t Setting) {
    for (const DscStateName& State : DSC_STATE_NAMES) {
        if (State.Setting == Setting) {
            return State.Name;
        }
    }
    return nullptr;
}

static bool FindDscStateSetting(const std::string& Name, uint8_t* Setting) {
    const DscStateName* Found =
        std::find_if(std::begin(DSC_STATE_NAMES), std::end(DSC_STATE_NAMES),
                     [&Name](const DscStateName& State) { return Name == State.Name; });
    if (Found == std::end(DSC_STATE_NAMES)) {
        return false;
    }
    *Setting = Found->Setting;
    return true;
}

std::string ListDscStateNames() {
    std::string List;
    const size_t Count = sizeof(DSC_STATE_NAMES) / sizeof(DSC_STATE_NAMES[0]);
    for (size_t Index = 0; Index < Count; ++Index) {
        List += Index == 0 ? "" : (Index + 1 == Count ? " or " : ", ");
        List += std::string("\"") + DSC_STATE_NAMES[Index].Name + "\"";
    }
    return List;
}

// Pure ASCII out, whatever bytes came in: a byte that is not UTF-8 becomes
// U+FFFD instead of ending the program.
static std::string DumpDscJson(const OrderedJson& Value) {
    return Value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// A piece of the input quoted in a message, cut short when long.
static std::string QuoteInMessage(const std::string& Text) {
    return Text.size() <= DSC_MESSAGE_QUOTE_LIMIT ? Text
                                                  : Text.substr(0, DSC_MESSAGE_QUOTE_LIMIT) + "...";
}

static bool IsBlank(const std::string& Text) {
    return Text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A JSON parser keeps the last of two equal names in an object, another
// might keep the first: an input that names a property twice is refused,
// so that nobody reads a different instance out of it than this program.
// Input nested deeper than any instance is refused while it is parsed:
// what the parser keeps never holds more than DSC_INPUT_DEPTH_LIMIT levels,
// so nothing that walks it afterwards can run out of stack.
struct DscKeyCheck {
    std::vector<std::set<std::string>> Open; // the names seen in each open object
    std::string Repeated;                    // the first name seen twice
    bool TooDeep;
};

static bool ParseDscJson(const std::string& Text, Json* Value, std::string* Error) {
    DscKeyCheck Check = {{}, "", false};
    const Json::parser_callback_t Callback = [&Check](int Depth, Json::parse_event_t Event,
                                                      Json& Parsed) {
        const bool Starts =
            Event == Json::parse_event_t::object_start || Event == Json::parse_event_t::array_start;
        // Depth counts the arrays and objects already open around this one.
        if (Starts && Depth >= DSC_INPUT_DEPTH_LIMIT) {
            Check.TooDeep = true;
        }
        if (Check.TooDeep) {
            // Keeps nothing more; the parser still reads to the end.
            return false;
        }
        if (Event == Json::parse_event_t::object_start) {
            Check.Open.emplace_back();
        } else if (Event == Json::parse_event_t::object_end && !Check.Open.empty()) {
            Check.Open.pop_back();
        } else if (Event == Json::parse_event_t::key && !Check.Open.empty() &&
                   !Check.Open.back().insert(Parsed.get<std::string>()).second &&
                   Check.Repeated.empty()) {
            Check.Repeated = Parsed.get<std::string>();
        }
        return true;
    };
    try {
        *Value = Json::parse(Text, Callback);
    } catch (const Json::parse_error& Failure) {
        *Error = "The input is not valid JSON (at byte " + std::to_string(Failure.byte) + ").";
        return false;
    } catch (const Json::out_of_range&) {
        // Valid JSON, but a number no double holds, such as 1e400.
        *Error = "The input holds a number too large to read.";
        return false;
    } catch (const Json::exception&) {
        *Error = "The input cannot be read as JSON.";
        return false;
    }
    if (Check.TooDeep) {
        *Error = "The input nests arrays and objects more than " +
                 std::to_string(DSC_INPUT_DEPTH_LIMIT) + " deep.";
        return false;
    }
    if (!Check.Repeated.empty()) {
        *Error =
            "The input names the property '" + QuoteInMessage(Check.Repeated) + "' more than once.";
        return false;
    }
    return true;
}

static const char* DescribeJsonType(const Json& Value) {
    switch (Value.type()) {
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::null:
        return "null";
    default:
        return "a number";
    }
}

// A refused value as a message shows it: a string by its first letters, a
// number, a boolean or null as written, an array or an object only by its
// type, however large it is.
static std::string ShowInMessage(const Json& Value) {
    if (Value.is_string()) {
        const std::string& Text = Value.get_ref<const std::string&>();
        return QuoteInMessage(DumpDscJson(Text.substr(0, DSC_MESSAGE_QUOTE_LIMIT + 1)));
    }
    if (Value.is_structured()) {
        return DescribeJsonType(Value);
    }
    return DumpDscJson(Value);
}

static bool CheckDscState(const Json& Value, DscInstance* Instance, std::string* Error) {
    uint8_t Setting = 0;
    if (!Value.is_string() || !FindDscStateSetting(Value.get<std::string>(), &Setting)) {
        *Error = "The property '" DSC_STATE_PROPERTY "' must be " + ListDscStateNames() + ", not " +
                 ShowInMessage(Value) + ".";
        return false;
    }
    Instance->HasState = true;
    Instance->Setting = Setting;
    return true;
}

// Read-only properties that a caller may pass back from an earlier result;
// they are checked and then have no effect.
static bool CheckDscInDesiredState(const Json& Value, std::string* Error) {
    if (!Value.is_boolean() && !Value.is_null()) {
        *Error = "The property '" DSC_IN_DESIRED_STATE_PROPERTY
                 "' must be true, false or null, not " +
                 std::string(DescribeJsonType(Value)) + ".";
        return false;
    }
    return true;
}

static bool CheckDscRestartRequired(const Json& Value, std::string* Error) {
    bool Valid = Value.is_array();
    for (size_t Index = 0; Valid && Index < Value.size(); ++Index) {
        const Json& Item = Value[Index];
        Valid = Item.is_object() && Item.size() == 1 &&
                Item.contains(DSC_RESTART_SYSTEM_PROPERTY) &&
                Item[DSC_RESTART_SYSTEM_PROPERTY].is_string();
    }
    if (!Valid) {
        *Error =
            "The property '" DSC_RESTART_REQUIRED_PROPERTY
            "' must be an array of objects such as {\"" DSC_RESTART_SYSTEM_PROPERTY "\":\"NAME\"}.";
    }
    return Valid;
}

bool ParseDscInstance(const std::string& Text, DscInstance* Instance, std::string* Error) {
    Instance->HasState = false;
    Instance->Setting = 0;
    if (IsBlank(Text)) {
        return true;
    }
    Json Value;
    if (!ParseDscJson(Text, &Value, Error)) {
        return false;
    }
    if (!Value.is_object()) {
        *Error =
            std::string("The input must be a JSON object, not ") + DescribeJsonType(Value) + ".";
        return false;
    }
    for (const auto& Property : Value.items()) {
        const std::string& Name = Property.key();
        bool Valid = false;
        if (Name == DSC_STATE_PROPERTY) {
            Valid = CheckDscState(Property.value(), Instance, Error);
        } else if (Name == DSC_IN_DESIRED_STATE_PROPERTY) {
            Valid = CheckDscInDesiredState(Property.value(), Error);
        } else if (Name == DSC_RESTART_REQUIRED_PROPERTY) {
            Valid = CheckDscRestartRequired(Property.value(), Error);
        } else {
            *Error = "The input has an unknown property '" + QuoteInMessage(Name) +
                     "'; an instance has only " DSC_STATE_PROPERTY
                     " (and the read-only " DSC_IN_DESIRED_STATE_PROPERTY
                     " and " DSC_RESTART_REQUIRED_PROPERTY ").";
        }
        if (!Valid) {
            Instance->HasState = false;
            return false;
        }
    }
    return true;
}

static OrderedJson MakeDscState(uint8_t Setting) {
    const char* Name = GetDscStateName(Setting);
    OrderedJson Value = OrderedJson::object();
    Value[DSC_STATE_PROPERTY] = Name != nullptr ? OrderedJson(Name) : OrderedJson();
    return Value;
}

std::string FormatDscState(uint8_t Setting) {
    return DumpDscJson(MakeDscState(Setting)) + "\n";
}

std::string FormatDscTestState(uint8_t Setting, bool InDesiredState) {
    OrderedJson Value = MakeDscState(Setting);
    Value[DSC_IN_DESIRED_STATE_PROPERTY] = InDesiredState;
    return DumpDscJson(Value) + "\n";
}

std::string FormatDscChangedState(uint8_t Setting, const std::string& System) {
    OrderedJson Value = MakeDscState(Setting);
    OrderedJson Restart = OrderedJson::object();
    Restart[DSC_RESTART_SYSTEM_PROPERTY] = System;
    Value[DSC_RESTART_REQUIRED_PROPERTY] = OrderedJson::array({Restart});
    return DumpDscJson(Value) + "\n";
}

std::string FormatDscMessage(const char* Level, const std::string& Text) {
    OrderedJson Value = OrderedJson::object();
    Value[Level] = Text;
    return DumpDscJson(Value) + "\n";
}
