// kelvora-virtual-device as a user runs it: a libusb program under it, its exit code, the report.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int exitCode = -1;
    std::string errors;  // what it wrote to stderr
};

// Runs the launcher with these arguments, stderr captured, stdout discarded.
Outcome RunLauncher(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {KELVORA_LAUNCHER_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int errorPipe[2];
    if (pipe(errorPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errorPipe[1], STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(errorPipe[0]);
        execv(argv[0], argv.data());
        _exit(126);
    }
    close(errorPipe[1]);
    Outcome outcome;
    char chunk[512];
    ssize_t n = 0;
    while ((n = read(errorPipe[0], chunk, sizeof chunk)) > 0) {
        outcome.errors.append(chunk, static_cast<std::size_t>(n));
    }
    close(errorPipe[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        return outcome;
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvora-launcher-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path directory_;
};

TEST_F(LauncherTest, RunsALibusbProgramPassesItsExitCodeAndReportsTheRequests) {
    const auto report = directory_ / "report.json";
    const Outcome outcome =
        RunLauncher({"--device", "0001:0002", "--device", "16c0:05dc", "--report", report.string(),
                     "--", KELVORA_USB_CLIENT_PATH, "7"});
    EXPECT_EQ(outcome.exitCode, 7) << outcome.errors;
    EXPECT_EQ(
        ReadFile(report),
        R"({"devices": [{"vendor": 1, "product": 2, "outputs": 0, "requests": []}, )"
        R"({"vendor": 5824, "product": 1500, "outputs": 8, "requests": [)"
        R"({"type": 128, "request": 6, "value": 256, "index": 0, "length": 18, "result": "ok"}, )"
        R"({"type": 192, "request": 2, "value": 0, "index": 3, "length": 0, "result": "ok"}, )"
        R"({"type": 192, "request": 1, "value": 0, "index": 0, "length": 2, "result": "ok"}]}]})"
        "\n");
}

TEST_F(LauncherTest, TheLiveLogHoldsEveryRequestWithItsDevice) {
    const auto log = directory_ / "requests.jsonl";
    const Outcome outcome = RunLauncher({"--device", "0001:0002", "--device", "16c0:05dc", "--log",
                                         log.string(), "--", KELVORA_USB_CLIENT_PATH, "0"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_EQ(
        ReadFile(log),
        R"({"device": 1, "type": 128, "request": 6, "value": 256, "index": 0, "length": 18, "result": "ok"})"
        "\n"
        R"({"device": 1, "type": 192, "request": 2, "value": 0, "index": 3, "length": 0, "result": "ok"})"
        "\n"
        R"({"device": 1, "type": 192, "request": 1, "value": 0, "index": 0, "length": 2, "result": "ok"})"
        "\n");
}

TEST_F(LauncherTest, FaultsGoToTheTargetDevice) {
    const auto report = directory_ / "report.json";
    const Outcome outcome = RunLauncher(
        {"--stall", "2", "--report", report.string(), "--", KELVORA_USB_CLIENT_PATH, "0"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("set bit 3: LIBUSB_ERROR_PIPE"), std::string::npos)
        << outcome.errors;
    EXPECT_NE(ReadFile(report).find(R"("index": 3, "length": 0, "result": "stall")"),
              std::string::npos);
}

TEST_F(LauncherTest, ACommandKilledByASignalGives128PlusItsNumber) {
    EXPECT_EQ(RunLauncher({"--", "/bin/sh", "-c", "kill -TERM $$"}).exitCode, 128 + SIGTERM);
}

TEST_F(LauncherTest, TheCommandSeesTheTestbedAndThePreloadLibrary) {
    const Outcome outcome = RunLauncher(
        {"--", "/bin/sh", "-c",
         R"(case "$UMOCKDEV_DIR" in /*) ;; *) exit 3;; esac; )"
         R"(test -d "$UMOCKDEV_DIR/sys/devices/usb1/1-1" || exit 4; )"
         R"(case "$LD_PRELOAD" in libumockdev-preload.so.0*) exit 0;; *) exit 5;; esac)"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
}

TEST_F(LauncherTest, TheCommandRunsWithTheFinestTimerSlack) {
    const Outcome outcome =
        RunLauncher({"--", "/bin/sh", "-c", R"sh(test "$(cat /proc/self/timerslack_ns)" = 1)sh"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
}

// The preload library slows every request the launcher serves; only an unplug's uevent needs it.
TEST_F(LauncherTest, ServesUnderThePreloadLibraryOnlyForAnUnplug) {
    struct Case {
        std::vector<std::string> faults;
        bool preloaded;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"--stall", "1", "--delay-ms", "1"}, false},
        {{"--unplug-after", "1000"}, true},
        {{"--unplug-at-descriptor-read"}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.faults.empty() ? "no fault" : test.faults.front());
        std::vector<std::string> arguments = test.faults;
        // The command's parent is the launcher, after its restart too.
        arguments.insert(arguments.end(),
                         {"--", "/bin/sh", "-c", "grep -q libumockdev-preload /proc/$PPID/maps"});
        const Outcome outcome = RunLauncher(arguments);
        EXPECT_EQ(outcome.exitCode, test.preloaded ? 0 : 1) << outcome.errors;
    }
}

TEST_F(LauncherTest, BadCommandLinesExitWithTwoAndOneLine) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--no-such-option", "--", "true"},
                                               {"--device", "zz:1", "--", "true"},
                                               {"true"},
                                               {"--"}}) {
        SCOPED_TRACE(arguments.front());
        const Outcome outcome = RunLauncher(arguments);
        EXPECT_EQ(outcome.exitCode, 2);
        ASSERT_FALSE(outcome.errors.empty());
        EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << outcome.errors;
        EXPECT_EQ(outcome.errors.rfind("kelvora-virtual-device: ", 0), 0U) << outcome.errors;
    }
}

TEST_F(LauncherTest, ACommandThatCannotRunIsReported) {
    const Outcome outcome = RunLauncher({"--", (directory_ / "missing").string()});
    EXPECT_EQ(outcome.exitCode, 127);
    EXPECT_NE(outcome.errors.find("cannot run"), std::string::npos) << outcome.errors;
}

}  // namespace
