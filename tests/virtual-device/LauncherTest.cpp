// SPDX-License-Identifier: MIT
// kelvora-virtual-device as a user runs it: a libusb program under it, its exit code, the report.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/usbiocom/UsbioStatus.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string errors;  // what it wrote to stderr
    pid_t pid = -1;      // the launcher's process ID
};

// The shared device state that the launcher with this process ID makes first.
std::string FirstSegmentOf(pid_t pid) {
    return "/kelvora-virtual-devices-" + std::to_string(pid) + "-0";
}

// Runs the launcher with these arguments, stderr captured, stdout discarded. `staleSegment`:
// a segment under the name the launcher will choose is left in its way first, as a killed
// launcher of the same process ID leaves it.
Outcome RunLauncher(const std::vector<std::string>& arguments, bool staleSegment = false) {
    std::vector<std::string> all = {KELVORA_LAUNCHER_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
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
        if (staleSegment) {
            const int stale = shm_open(FirstSegmentOf(getpid()).c_str(), O_RDWR | O_CREAT, 0600);
            if (stale < 0) _exit(125);
            close(stale);
        }
        execv(argv[0], argv.data());
        _exit(126);
    }
    close(errorPipe[1]);
    Outcome outcome;
    outcome.pid = pid;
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

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// depend on its presence must check the content.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives each test a new directory of its own for reports, logs and control pipes, so that tests
// running at the same time do not meet each other's files.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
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
    // The client's argument is the exit code it ends with when its requests succeed. 7 cannot be
    // mistaken for the launcher's own 0 or 2.
    EXPECT_EQ(outcome.exitCode, 7) << outcome.errors;
    // Numbers are decimal in the report: 5824 is 0x16C0 and 1500 is 0x05DC. Devices stand in
    // command line order, and one without requests is still listed. Setting bit 3 leaves the
    // outputs at 1 << 3 = 8. The text is compared whole, so the order of the keys and the spaces
    // count.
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
    // One JSON object a line. The target is the second --device and appears as device 1, so the
    // log counts devices from 0, while the lines of the control pipe count from 1.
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
    // Without --device the launcher plugs in the target device, where the fault belongs. Request 2
    // is the client's "set bit", so the descriptor read before it still succeeds.
    const Outcome outcome = RunLauncher(
        {"--stall", "2", "--report", report.string(), "--", KELVORA_USB_CLIENT_PATH, "0"});
    // The client was told to end with 0, so the 1 comes from its failed request.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("set bit 3: LIBUSB_ERROR_PIPE"), std::string::npos)
        << outcome.errors;
    EXPECT_NE(ReadFile(report).find(R"("index": 3, "length": 0, "result": "stall")"),
              std::string::npos);
}

struct FaultOutcome {
    // Becomes the last part of the test's name, so it must consist of letters and digits and be
    // unique within the list.
    const char* name;
    // Options of the launcher alone; the test adds "--" and the command behind them.
    std::vector<std::string> options;
    std::string printed;  // what the component client prints, every line
};

// Takes the temporary directory from LauncherTest and adds GetParam(), which yields one
// FaultOutcome for each run.
class LauncherFaultTest : public LauncherTest,
                          public ::testing::WithParamInterface<FaultOutcome> {};

// The tool's own layers under the launcher (with a request timeout of 100 ms) meet each fault as
// the statuses and texts the window would show.
TEST_P(LauncherFaultTest, TheToolMeetsTheFaultAsItsStatus) {
    const auto printed = directory_ / "printed.txt";
    std::vector<std::string> arguments = GetParam().options;
    // RunLauncher discards stdout, so a shell redirects it into a file. In the script $0 is the
    // client and $1 the file, which keeps the paths out of the quoting. exec puts the client in
    // the shell's place, and its exit code becomes the command's.
    for (const std::string& argument :
         {std::string("--"), std::string("/bin/sh"), std::string("-c"),
          std::string(R"(exec "$0" 100 > "$1")"), std::string(KELVORA_COMPONENT_CLIENT_PATH),
          printed.string()}) {
        arguments.push_back(argument);
    }
    const Outcome outcome = RunLauncher(arguments);
    // The client ends with 0 under a fault as well; what went wrong is in the printed lines.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    // A passing run's seconds depend on how busy the machine is, not on the fault.
    const std::regex seconds("Passed Ok!  [0-9]+ Sek");
    // "Passed Ok!  12 Sek" becomes "Passed Ok!  N Sek", as the expected texts have it. "Not
    // Passed" lines do not match and stay as they are.
    EXPECT_EQ(std::regex_replace(ReadFile(printed), seconds, "Passed Ok!  N Sek"),
              GetParam().printed);
}

// The codes are given as text, exactly as the client prints them. The status text comes from the
// tool's own function, so a new wording there does not break these tests.
std::string OpenLine(const char* open, const char* walk, const std::string& text) {
    return std::string("open=") + open + " walk=" + walk + " text=" + text + "\n";
}

// The first line of each case in which the open succeeds.
const std::string kOpened = OpenLine("0x00000000", "0x00000000", StatusTextFor(0));

std::vector<FaultOutcome> EveryFaultOutcome() {
    // --silent-after N lets N requests be answered. With 1 that is the descriptor read, so get
    // status and the first echo already fail. With 4 it is the descriptor read, get status and two
    // echoes, and cycles=3 includes the echo that failed. Without a Kelvora the walk itself
    // succeeds with 0 and the open still reports that no device was found.
    return {FaultOutcome{"None",
                         {},
                         kOpened + "get-status=0x00000000\n" +
                             "echo=Passed Ok!  N Sek cycles=1000 last=0x00000000\n"},
            // The descriptor read of the open is the first request: silent from the start, the
            // Kelvora is listed but cannot be read.
            FaultOutcome{"SilentFromTheStart",
                         {"--silent-after", "0"},
                         OpenLine("0xE0000006", "0xE0002004",
                                  StatusTextFor(StatusDeviceNotFound, OpenFinding::Unreadable))},
            FaultOutcome{
                "SilentAfterTheOpen",
                {"--silent-after", "1"},
                kOpened + "get-status=0xE0002004\n" + "echo=Not Passed cycles=1 last=0xE0002004\n"},
            // The open, get status and two echoes are answered: the run ends at the third echo.
            FaultOutcome{
                "SilentInTheEchoTest",
                {"--silent-after=4"},
                kOpened + "get-status=0x00000000\n" + "echo=Not Passed cycles=3 last=0xE0002004\n"},
            FaultOutcome{"AccessDenied",
                         {"--device", "1234:5678", "--device", "16c0:05dc", "--deny-access"},
                         OpenLine("0xE0000006", "0xE0002001",
                                  StatusTextFor(StatusDeviceNotFound, OpenFinding::AccessDenied))},
            // Nobody without a Kelvora is told to install the rule.
            FaultOutcome{"NoKelvora",
                         {"--device", "1234:5678"},
                         OpenLine("0xE0000006", "0x00000000",
                                  StatusTextFor(StatusDeviceNotFound, OpenFinding::NoMatch))}};
}

// The same faults through umockdev's server, the second transport.
std::vector<FaultOutcome> ThroughTheUsbfsServer(std::vector<FaultOutcome> outcomes) {
    // Changes the options of its own copy and leaves the printed text alone: both transports must
    // show the user the same.
    for (FaultOutcome& outcome : outcomes) {
        outcome.options.insert(outcome.options.begin(), "--usbfs-server");
    }
    return outcomes;
}

// The case names may repeat in the second instantiation because the prefix, Faults or
// FaultsThroughTheUsbfsServer, keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(Faults, LauncherFaultTest, ::testing::ValuesIn(EveryFaultOutcome()),
                         [](const auto& fault) { return std::string(fault.param.name); });
INSTANTIATE_TEST_SUITE_P(FaultsThroughTheUsbfsServer, LauncherFaultTest,
                         ::testing::ValuesIn(ThroughTheUsbfsServer(EveryFaultOutcome())),
                         [](const auto& fault) { return std::string(fault.param.name); });

// A launcher killed by a signal cannot remove its shared state; one that later gets the same
// process ID takes the name over and still removes it at the end.
TEST_F(LauncherTest, AStateLeftByAKilledLauncherOfTheSameIdIsTakenOver) {
    const Outcome outcome = RunLauncher({"--", "/bin/true"}, true);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    const int left = shm_open(FirstSegmentOf(outcome.pid).c_str(), O_RDONLY, 0);
    EXPECT_LT(left, 0) << "the segment stayed";
    if (left >= 0) {
        close(left);
        shm_unlink(FirstSegmentOf(outcome.pid).c_str());
    }
}

TEST_F(LauncherTest, ACommandKilledByASignalGives128PlusItsNumber) {
    // $$ is the shell's own process id, so the command itself dies of the signal: 128 + 15 = 143.
    EXPECT_EQ(RunLauncher({"--", "/bin/sh", "-c", "kill -TERM $$"}).exitCode, 128 + SIGTERM);
}

// Each process of the command answers the usbfs itself (our library in front of umockdev's),
// unless --usbfs-server leaves it to umockdev's socket.
TEST_F(LauncherTest, TheCommandSeesTheTestbedAndThePreloadLibraries) {
    // Each check exits with a number of its own, so the exit code in a failure tells which one it
    // was: 3 for a path that is not absolute, 4 for a missing device directory, 5 and 6 for the
    // two variables tested below.
    const std::string checks = R"(case "$UMOCKDEV_DIR" in /*) ;; *) exit 3;; esac; )"
                               R"(test -d "$UMOCKDEV_DIR/sys/devices/usb1/1-1" || exit 4; )";
    // The order in LD_PRELOAD matters, since the loader looks symbols up in the first library
    // first. The pattern also demands an absolute path for our library, so it is found from
    // whatever directory the command runs in.
    const Outcome inProcess = RunLauncher(
        {"--", "/bin/sh", "-c",
         checks + R"(test -n "$KELVORA_VIRTUAL_DEVICES" || exit 5; )"
                  R"(case "$LD_PRELOAD" in /*/libkelvora-usbfs.so:libumockdev-preload.so.0*) )"
                  R"(exit 0;; *) exit 6;; esac)"});
    EXPECT_EQ(inProcess.exitCode, 0) << inProcess.errors;
    // Here the variable must be unset or empty, and the pattern allows nothing in front of
    // umockdev's library.
    const Outcome served = RunLauncher(
        {"--usbfs-server", "--", "/bin/sh", "-c",
         checks + R"(test -z "$KELVORA_VIRTUAL_DEVICES" || exit 5; )"
                  R"(case "$LD_PRELOAD" in libumockdev-preload.so.0*) exit 0;; *) exit 6;; esac)"});
    EXPECT_EQ(served.exitCode, 0) << served.errors;
}

// The launcher leaves the timer slack alone: what a faster answer needs is the machine's, not ours.
TEST_F(LauncherTest, TheCommandRunsWithTheCallersTimerSlack) {
    // The value of the test process. A child inherits it through fork and keeps it across exec, so
    // it comes out the same at the far end unless something on the way changes it.
    const std::string slack = ReadFile("/proc/self/timerslack_ns");
    // An unreadable file gives an empty string here and in the shell, and two empty strings would
    // compare as equal.
    ASSERT_FALSE(slack.empty());
    // The raw string needs the delimiter sh because the script itself contains a closing
    // parenthesis followed by a quote. The value goes in as $0 without its line break, which
    // $(...) strips as well.
    const Outcome outcome =
        RunLauncher({"--", "/bin/sh", "-c", R"sh(test "$(cat /proc/self/timerslack_ns)" = "$0")sh",
                     slack.substr(0, slack.find('\n'))});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
}

// The preload library slows every request the launcher serves; only an unplug's uevent needs it.
TEST_F(LauncherTest, ServesUnderThePreloadLibraryOnlyForAnUnplug) {
    struct Case {
        std::vector<std::string> faults;
        bool preloaded;
    };
    // What counts is that the option is present: the command makes no USB request, so the 1000
    // requests of --unplug-after are not reached, and still the library must be loaded.
    const std::vector<Case> cases = {
        {{}, false},
        {{"--stall", "1", "--delay-ms", "1"}, false},
        {{"--unplug-after", "1000"}, true},
        {{"--unplug-at-descriptor-read"}, true},
        {{"--control", (directory_ / "control").string()}, true},
        {{"--replug-after", "10"}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.faults.empty() ? "no fault" : test.faults.front());
        std::vector<std::string> arguments = test.faults;
        // The command's parent is the launcher, after its restart too.
        arguments.insert(arguments.end(),
                         {"--", "/bin/sh", "-c", "grep -q libumockdev-preload /proc/$PPID/maps"});
        const Outcome outcome = RunLauncher(arguments);
        // grep gives 0 for a match and 1 for none. Asking for exactly 1 keeps an unreadable maps
        // file, for which grep gives 2, from passing as "not loaded".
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
        // Must be fatal: with an empty text, size() - 1 below would wrap around to npos, which is
        // also what find returns.
        ASSERT_FALSE(outcome.errors.empty());
        // The first line break is the last character, so there is exactly one line and it is
        // complete.
        EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << outcome.errors;
        EXPECT_EQ(outcome.errors.rfind("kelvora-virtual-device: ", 0), 0U) << outcome.errors;
    }
}

TEST_F(LauncherTest, AnUnwritableReportOrLogExitsWithTwoAndTheReason) {
    for (const char* option : {"--report", "--log"}) {
        SCOPED_TRACE(option);
        // The parent directory does not exist, so the file cannot be created, even by a user who
        // may write anywhere.
        const Outcome outcome =
            RunLauncher({option, (directory_ / "missing" / "file").string(), "--", "true"});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.errors, std::string("kelvora-virtual-device: ") + option +
                                      ": cannot write '" +
                                      (directory_ / "missing" / "file").string() +
                                      "': No such file or directory\n");
    }
}

// A script's helpers, for the commands under the launcher: `settle` retries a command until it
// succeeds, at most 500 times 10 ms, else the script exits with 90.
constexpr const char* kSettle =
    R"(settle() { i=0; until "$@"; do i=$((i+1)); test $i -lt 500 || exit 90; sleep 0.01; done; }; )";

std::string Script(const std::string& body) {
    // The helper's text ends in "; ", so the body can follow directly. It runs in the same shell,
    // which is why the exit 90 inside settle ends the whole script.
    return kSettle + body;
}

// The report of one Kelvora that answered these runs of the USB client (each: descriptor, set bit
// 3, get status), with its outputs at the end.
std::string ClientRunsReport(int runs) {
    std::string requests;
    // Two runs give six requests in one list, with a comma between the runs and none before the
    // first.
    for (int run = 0; run < runs; ++run) {
        requests +=
            std::string(run == 0 ? "" : ", ") +
            R"({"type": 128, "request": 6, "value": 256, "index": 0, "length": 18, "result": "ok"}, )"
            R"({"type": 192, "request": 2, "value": 0, "index": 3, "length": 0, "result": "ok"}, )"
            R"({"type": 192, "request": 1, "value": 0, "index": 0, "length": 2, "result": "ok"})";
    }
    // The outputs are 8 whatever the number of runs, because setting bit 3 again changes nothing.
    return R"({"devices": [{"vendor": 5824, "product": 1500, "outputs": 8, "requests": [)" +
           requests + "]}]}\n";
}

TEST_F(LauncherTest, TheControlPipeUnplugsAndPlugsTheDeviceAgain) {
    const auto control = directory_ / "control";
    const auto report = directory_ / "report.json";
    // Writing to the pipe returns before the launcher has acted, so the script waits with settle:
    // first until the device's directory is gone, then until the client succeeds again. Each check
    // before that has an exit code of its own, and 5 shows that the script came to its end.
    const Outcome outcome = RunLauncher(
        {"--control", control.string(), "--report", report.string(), "--", "/bin/sh", "-c",
         Script(R"(c=$0; ctl=$1; dev="$UMOCKDEV_DIR/sys/devices/usb1/1-1"; )"
                R"(test -p "$ctl" || exit 20; "$c" 0 || exit 21; )"
                R"(echo "unplug 1" > "$ctl"; settle test ! -e "$dev"; )"
                R"("$c" 0 2>/dev/null && exit 22; )"
                R"(echo "plug 1" > "$ctl"; settle "$c" 0 2>/dev/null; exit 5)"),
         KELVORA_USB_CLIENT_PATH, control.string()});
    EXPECT_EQ(outcome.exitCode, 5) << outcome.errors;
    // The device came back powered up (the second run's status read 8 again) and its log went on.
    EXPECT_EQ(ReadFile(report), ClientRunsReport(2));
    EXPECT_FALSE(std::filesystem::exists(control)) << "the pipe is removed at the end";
}

TEST_F(LauncherTest, ReplugAfterPlugsAVanishedDeviceInAgain) {
    const auto report = directory_ / "report.json";
    // The expected log shows that descriptor reads do not count towards --unplug-after: set bit
    // and get status of the first run make 2, the second run's descriptor read is still answered,
    // and its set bit finds the device gone. settle then repeats the client until the replug has
    // taken place.
    const Outcome outcome =
        RunLauncher({"--unplug-after", "2", "--replug-after", "20", "--report", report.string(),
                     "--", "/bin/sh", "-c",
                     Script(R"(c=$0; "$c" 0 || exit 20; "$c" 0 2>/dev/null && exit 21; )"
                            R"(settle "$c" 0 2>/dev/null; exit 6)"),
                     KELVORA_USB_CLIENT_PATH});
    EXPECT_EQ(outcome.exitCode, 6) << outcome.errors;
    // The second run's set bit found the device gone; after the replug the faults count afresh.
    EXPECT_EQ(
        ReadFile(report),
        R"({"devices": [{"vendor": 5824, "product": 1500, "outputs": 8, "requests": [)"
        R"({"type": 128, "request": 6, "value": 256, "index": 0, "length": 18, "result": "ok"}, )"
        R"({"type": 192, "request": 2, "value": 0, "index": 3, "length": 0, "result": "ok"}, )"
        R"({"type": 192, "request": 1, "value": 0, "index": 0, "length": 2, "result": "ok"}, )"
        R"({"type": 128, "request": 6, "value": 256, "index": 0, "length": 18, "result": "ok"}, )"
        R"({"type": 192, "request": 2, "value": 0, "index": 3, "length": 0, "result": "gone"}, )"
        R"({"type": 128, "request": 6, "value": 256, "index": 0, "length": 18, "result": "ok"}, )"
        R"({"type": 192, "request": 2, "value": 0, "index": 3, "length": 0, "result": "ok"}, )"
        R"({"type": 192, "request": 1, "value": 0, "index": 0, "length": 2, "result": "ok"}]}]})"
        "\n");
}

TEST_F(LauncherTest, TheControlPipeSilencesTheDeviceAndMakesItAnswerAgain) {
    const auto control = directory_ / "control";
    const auto report = directory_ / "report.json";
    // `!` is shell syntax and not a command, so settle cannot run it from its arguments; eval can.
    // The single quotes leave $c to be expanded at each attempt.
    const Outcome outcome = RunLauncher(
        {"--control", control.string(), "--report", report.string(), "--", "/bin/sh", "-c",
         Script(R"(c=$0; ctl=$1; "$c" 0 || exit 20; echo "silent 1" > "$ctl"; )"
                R"(settle eval '! "$c" 0 2>/dev/null'; )"
                R"(echo "answer 1" > "$ctl"; settle "$c" 0 2>/dev/null)"),
         KELVORA_USB_CLIENT_PATH, control.string()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    const std::string written = ReadFile(report);
    // How many runs succeed before the silence takes effect depends on timing, so the report is
    // searched for its parts instead of being compared whole.
    EXPECT_NE(written.find(R"("length": 18, "result": "silent"})"), std::string::npos) << written;
    const std::string lastRun = ClientRunsReport(1);
    // From the first request to the end of the file, closing brackets included. A report ending in
    // this text has a complete, answered run as its last one.
    const std::string lastRequests = lastRun.substr(lastRun.find(R"({"type")"));
    EXPECT_TRUE(written.ends_with(lastRequests)) << written;
    EXPECT_NE(written.find(R"("outputs": 8,)"), std::string::npos) << written;
}

TEST_F(LauncherTest, BadControlLinesAreReportedAndIgnored) {
    const auto control = directory_ / "control";
    // The good line comes after the two bad ones and from a second writer. Once the device's
    // directory is gone, the bad lines have been read too, and the launcher has gone on reading
    // after the first writer closed the pipe.
    const Outcome outcome = RunLauncher(
        {"--control", control.string(), "--", "/bin/sh", "-c",
         Script(R"(ctl=$0; printf 'explode 1\nunplug 7\n' > "$ctl"; echo "unplug 1" > "$ctl"; )"
                R"(settle test ! -e "$UMOCKDEV_DIR/sys/devices/usb1/1-1")"),
         control.string()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("--control: ignored the line 'explode 1': expected 'unplug N'"),
              std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find("ignored the line 'unplug 7': there is no device 7 (devices 1 "
                                  "to 1)"),
              std::string::npos)
        << outcome.errors;
}

TEST_F(LauncherTest, AControlPathThatExistsIsAUsageErrorAndStays) {
    const auto control = directory_ / "control";
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the launcher starts.
    std::ofstream(control) << "mine\n";
    const Outcome outcome = RunLauncher({"--control", control.string(), "--", "true"});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.errors.find("--control: cannot make the control pipe"), std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find("File exists"), std::string::npos) << outcome.errors;
    // The launcher removes a pipe it made itself, but a file that was there before must be neither
    // replaced nor deleted.
    EXPECT_EQ(ReadFile(control), "mine\n");
}

// A command that leaves a process in the background keeps the device until that one ends too.
TEST_F(LauncherTest, TheDeviceStaysForTheCommandsBackgroundProcesses) {
    const auto report = directory_ / "report.json";
    const auto result = directory_ / "result";
    // The shell exits with 3 at once, while its subshell sleeps for 0.2 s before it uses the
    // device. The exit code must still be the shell's, and the client's result goes to a file
    // because nobody waits for it.
    const Outcome outcome =
        RunLauncher({"--report", report.string(), "--", "/bin/sh", "-c",
                     R"((sleep 0.2; "$0" 0 >/dev/null 2>&1; echo $? > "$1") & exit 3)",
                     KELVORA_USB_CLIENT_PATH, result.string()});
    EXPECT_EQ(outcome.exitCode, 3) << outcome.errors;
    // The client found the device and had its requests answered after the command itself had
    // ended.
    EXPECT_EQ(ReadFile(result), "0\n");
    EXPECT_EQ(ReadFile(report), ClientRunsReport(1));
}

TEST_F(LauncherTest, ACommandThatCannotRunIsReported) {
    const Outcome outcome = RunLauncher({"--", (directory_ / "missing").string()});
    // The shell's code for a command that is not found. It differs from the 126 that RunLauncher's
    // child gives when the launcher itself cannot be started.
    EXPECT_EQ(outcome.exitCode, 127);
    EXPECT_NE(outcome.errors.find("cannot run"), std::string::npos) << outcome.errors;
}

}  // namespace
