#include "dsc_e2e_runs.h"

#include "empctl_expected.h"
#include "process_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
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

} // namespace

void ExpectDscProgramRun(const DscRunHost& Host, const DscProgramRun& Run, int Index) {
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
    if (Run.GivesInput) {
        ASSERT_EQ(InputKind, "stdin") << "the instance would not reach the program on stdin";
    }
    std::vector<std::string> Command = {FolderOf(Host.Manifest) + "/" + Executable +
                                        PROGRAM_SUFFIX};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    ProcessOptions Options;
    Options.GivesInput = Run.GivesInput;
    Options.Input = Run.Input;

    const ProcessResult Result =
        RunProcess(Host.Launch(Command), Host.TimeoutMilliseconds, Options);
    ASSERT_TRUE(Result.Started) << Command[0] << " did not start";
    EXPECT_FALSE(Result.TimedOut) << Command[0] << " did not finish";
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
}
