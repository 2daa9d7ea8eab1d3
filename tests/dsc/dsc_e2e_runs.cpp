#include "dsc_e2e_runs.h"

#include "empctl_expected.h"
#include "process_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

#ifdef _WIN32
const char PROGRAM_SUFFIX[] = ".exe";
#else
const char PROGRAM_SUFFIX[] = "";
#endif

std::string FolderOf(const std::string& Path) {
    const size_t Slash = Path.find_last_of("\\/");
    return Slash == std::string::npos ? "." : Path.substr(0, Slash);
}

// What the program prints, as Host's console writes it.
std::string AsWritten(const DscRunHost& Host, const std::string& Text) {
    return Host.CrLf ? WithCrLf(Text) : Text;
}

struct ManifestMethod {
    std::string Executable;
    std::vector<std::string> Arguments;
    std::string Input; // the input kind: "stdin", "env", or empty
};

// The method as the manifest declares it; a failure fails the test.
ManifestMethod ReadManifestMethod(const std::string& Manifest, const std::string& Name) {
    ManifestMethod Method;
    std::ifstream File(Manifest);
    std::stringstream Text;
    Text << File.rdbuf();
    const nlohmann::json Parsed = nlohmann::json::parse(Text.str(), nullptr, false);
    if (!Parsed.is_object() || !Parsed.contains(Name) || !Parsed[Name].is_object()) {
        ADD_FAILURE() << Manifest << " declares no method " << Name;
        return Method;
    }
    const nlohmann::json& Declared = Parsed[Name];
    Method.Executable = Declared.value("executable", "");
    Method.Input = Declared.value("input", "");
    for (const nlohmann::json& Argument : Declared.value("args", nlohmann::json::array())) {
        if (!Argument.is_string()) {
            ADD_FAILURE() << Name << " takes its input as an argument, which DSC would send as "
                          << "such: " << Argument.dump();
            continue;
        }
        Method.Arguments.push_back(Argument.get<std::string>());
    }
    return Method;
}

std::string DescribeRun(const DscProgramRun& Run) {
    const char* Stdin[] = {"no input", "its input closed", "its input held open"};
    return std::string(Run.Method != nullptr ? Run.Method : "(command line)") + " with " +
           Stdin[static_cast<int>(Run.Stdin)];
}

// Runs Run and checks what it printed and ended with; the run's length.
int64_t ExpectDscProgramRun(const DscRunHost& Host, const DscProgramRun& Run, int Index) {
    std::vector<std::string> Arguments = Run.Arguments;
    std::string Executable = "empctl-dsc";
    std::string InputKind = "stdin";
    if (Run.Method != nullptr) {
        const ManifestMethod Method = ReadManifestMethod(Host.Manifest, Run.Method);
        Executable = Method.Executable;
        Arguments = Method.Arguments;
        InputKind = Method.Input;
    }
    // DSC sends an instance only in the way the manifest declares.
    if (Run.Stdin != DscStdin::None && InputKind != "stdin") {
        ADD_FAILURE() << "the instance would not reach the program on stdin";
        return 0;
    }
    std::vector<std::string> Command = {FolderOf(Host.Manifest) + "/" + Executable +
                                        PROGRAM_SUFFIX};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    ProcessOptions Options;
    Options.GivesInput = Run.Stdin != DscStdin::None;
    Options.HoldsInputOpen = Run.Stdin == DscStdin::HeldOpen;
    Options.Input = Run.Input;
    Options.StackLimit = Host.StackLimit;

    const ProcessResult Result =
        RunProcess(Host.Launch(Command), Host.TimeoutMilliseconds, Options);
    if (!Result.Started) {
        ADD_FAILURE() << Command[0] << " did not start";
        return 0;
    }
    EXPECT_FALSE(Result.TimedOut) << Command[0] << " did not finish";
    EXPECT_FALSE(Result.Crashed) << Command[0] << " crashed: " << Result.CrashReport;
    // Every run but one that is meant to be silent says something: its
    // state or one error line. Silence where something is due is a crash
    // that nothing else reported.
    if (!Run.Stdout.empty() || !Run.Stderr.empty()) {
        EXPECT_FALSE(Result.Stdout.empty() && Result.Stderr.empty())
            << Command[0] << " printed nothing at all and ended with " << Result.ExitStatus;
    }
    EXPECT_EQ(Result.ExitStatus, Run.ExitCode);
    EXPECT_EQ(Result.Stdout, AsWritten(Host, Run.Stdout));
    if (Run.Stderr == DSC_ANY_ERROR_LINE) {
        EXPECT_TRUE(
            std::regex_match(Result.Stderr, std::regex("\\{\"error\":\"[^\\r\\n]+\"\\}\\r?\\n")))
            << Result.Stderr;
    } else {
        EXPECT_EQ(Result.Stderr, AsWritten(Host, Run.Stderr));
    }
    testing::Test::RecordProperty("stdout_" + std::to_string(Index), Result.Stdout);
    return Result.Milliseconds;
}

} // namespace

void ExpectDscProgramRuns(const DscRunHost& Host, const std::vector<DscProgramRun>& Runs) {
    // The length of each method's latest run with no input.
    std::map<std::string, int64_t> WithoutInput;
    for (size_t Index = 0; Index < Runs.size(); ++Index) {
        const DscProgramRun& Run = Runs[Index];
        SCOPED_TRACE("run " + std::to_string(Index + 1) + ": " + DescribeRun(Run));
        const int64_t Milliseconds = ExpectDscProgramRun(Host, Run, static_cast<int>(Index + 1));
        const std::string Method = Run.Method != nullptr ? Run.Method : "";
        if (Run.Stdin == DscStdin::None) {
            WithoutInput[Method] = Milliseconds;
        }
        // Held open with nothing written: no input, and no wait for one.
        if (Run.Stdin != DscStdin::HeldOpen || !Run.Input.empty()) {
            continue;
        }
        const auto Reference = WithoutInput.find(Method);
        if (Reference == WithoutInput.end()) {
            ADD_FAILURE() << "no earlier run of " << Method << " with no input to compare with";
            continue;
        }
        EXPECT_LE(Milliseconds, Reference->second + DSC_HELD_INPUT_EXTRA_MS)
            << "with its input held open the run took " << Milliseconds << " ms, with none "
            << Reference->second << " ms";
        if (Host.HeldInputMilliseconds > 0) {
            EXPECT_LE(Milliseconds, Host.HeldInputMilliseconds);
        }
    }
}
