// The main of every suite that serves simulated devices. A device is an
// abstract socket name, one per network namespace, so before any test runs
// the process moves into a network namespace of its own, which every
// simulator and tool it starts inherits: two runs of a suite, or a suite and
// a demo, never meet on a device, and nothing else on the machine can reach
// theirs.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// CTest's SKIP_RETURN_CODE for these suites.
const int SUITE_SKIPPED = 77;

// The namespace the process was started in, shared with the rest of the
// machine.
std::string g_StartingNamespace;

bool WriteProcFile(const char* Path, const std::string& Text) {
    const int Fd = open(Path, O_WRONLY | O_CLOEXEC);
    if (Fd < 0) {
        return false;
    }
    const bool Written = write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    const int Reason = errno;
    close(Fd);
    errno = Reason;
    return Written;
}

// Root gets a network namespace straight away; anyone else through a user
// namespace of their own, keeping their own ids in it. Must run before the
// process has a second thread.
bool EnterPrivateNetworkNamespace(std::string* Error) {
    if (unshare(CLONE_NEWNET) == 0) {
        return true;
    }
    const std::string User = std::to_string(getuid());
    const std::string Group = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *Error = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", User + " " + User + " 1") ||
        !WriteProcFile("/proc/self/gid_map", Group + " " + Group + " 1")) {
        *Error = std::string("cannot map the user's ids: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string CurrentNetworkNamespace() {
    char Target[PATH_MAX];
    const ssize_t Length = readlink("/proc/self/ns/net", Target, sizeof(Target) - 1);
    return Length > 0 ? std::string(Target, static_cast<size_t>(Length)) : "";
}

TEST(PrivateDevice, SuiteRunsInANetworkNamespaceOfItsOwn) {
    const std::string Own = CurrentNetworkNamespace();
    ASSERT_NE(Own, "");
    ASSERT_NE(g_StartingNamespace, "");
    EXPECT_NE(Own, g_StartingNamespace);
}

} // namespace

int main(int ArgCount, char** Args) {
    testing::InitGoogleTest(&ArgCount, Args);
    g_StartingNamespace = CurrentNetworkNamespace();
    // Listing the tests, as the build does, starts no device.
    if (!GTEST_FLAG_GET(list_tests)) {
        std::string Error;
        if (!EnterPrivateNetworkNamespace(&Error)) {
            std::printf("skipped: the simulated devices need a network namespace of this suite's "
                        "own, and none can be made here (run as root, or allow unprivileged user "
                        "namespaces): %s\n",
                        Error.c_str());
            return SUITE_SKIPPED;
        }
    }
    return RUN_ALL_TESTS();
}
