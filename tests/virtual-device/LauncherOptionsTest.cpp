// SPDX-License-Identifier: MIT
#include "virtual-device/LauncherOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvora::vdev {
namespace {

using Arguments = std::vector<std::string>;

// With no option given, the device list holds kTargetDevice alone. The first "--" ends the options
// and is dropped, so "--flag" behind it reaches the command unread although it looks like an
// option.
TEST(LauncherOptions, DefaultsToOneTargetDeviceWithoutFaults) {
    const LauncherOptions options = ParseLauncherOptions({"--", "tool", "--flag"});
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.devices, std::vector<DeviceId>{kTargetDevice});
    EXPECT_EQ(options.command, (Arguments{"tool", "--flag"}));
    EXPECT_FALSE(options.reportFile);
    EXPECT_FALSE(options.logFile);
    EXPECT_EQ(options.targetFaults, Faults{});
    EXPECT_FALSE(options.denyAccess);
}

// Every option of the command line with what it sets. The usage text must name exactly these,
// so that an option added to the launcher without a case here fails the test below.
struct OptionCase {
    // Must be spelled as the usage text spells it, because the two sets of names are compared. The
    // combined test also goes by this name to leave "--help" out.
    std::string name;
    Arguments arguments;  // the option with its values, before "--"
    // Looks at the field its own option sets and at nothing else, so the same check holds when the
    // option stands alone and when the others share the command line.
    std::function<void(const LauncherOptions&)> expectParsed;
    // Marks the cases that must change targetFaults and that must be refused without the target
    // device. Their values have to differ from the defaults, or the test of single options sees no
    // fault.
    bool targetFault = false;  // a misbehaviour of the target device
};

// Built once and shared by the four tests that loop over it. The cases are also joined into one
// command line, so their values must be valid together: the --device case includes kTargetDevice
// because the faults need it, and --silent-after and --unplug-after are not both 0.
const std::vector<OptionCase>& EveryOption() {
    static const std::vector<OptionCase> cases = {
        {"--device",
         {"--device", "1234:abcd", "--device=16C0:05dc"},
         [](const LauncherOptions& options) {
             // Covers both spellings, with a space and with "=". Repeating --device adds to the
             // list in the given order, and the list replaces the default. Hex digits count in
             // either case, so 16C0:05dc equals kTargetDevice.
             EXPECT_EQ(options.devices, (std::vector<DeviceId>{{0x1234, 0xABCD}, kTargetDevice}));
         }},
        {"--unplug-after",
         {"--unplug-after", "5"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.targetFaults.unplugAfter, 5U); },
         true},
        {"--unplug-at-descriptor-read",
         {"--unplug-at-descriptor-read"},
         [](const LauncherOptions& options) {
             EXPECT_TRUE(options.targetFaults.unplugAtDescriptorRead);
         },
         true},
        {"--stall",
         {"--stall", "1", "--stall=0x03"},
         [](const LauncherOptions& options) {
             // Repeated values collect in a set, and a number may be decimal or hexadecimal: "1"
             // and "0x03" give {1, 3}.
             EXPECT_EQ(options.targetFaults.stalledRequests, (std::set<std::uint8_t>{1, 3}));
         },
         true},
        {"--wrong-echo-at",
         {"--wrong-echo-at", "2"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.targetFaults.wrongEchoAt, 2U); },
         true},
        {"--descriptor-length",
         {"--descriptor-length", "11"},
         [](const LauncherOptions& options) {
             EXPECT_EQ(options.targetFaults.descriptorLength, 11U);
         },
         true},
        {"--answer-length",
         {"--answer-length", "0"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.targetFaults.answerLength, 0U); },
         true},
        {"--delay-ms",
         {"--delay-ms", "250"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.targetFaults.delayMs, 250U); },
         true},
        {"--silent-after",
         {"--silent-after", "7"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.targetFaults.silentAfter, 7U); },
         true},
        // Not a misbehaviour of the device but of the command's system, so on every Kelvora.
        {"--deny-access",
         {"--deny-access"},
         [](const LauncherOptions& options) { EXPECT_TRUE(options.denyAccess); }},
        {"--usbfs-server",
         {"--usbfs-server"},
         [](const LauncherOptions& options) { EXPECT_TRUE(options.usbfsServer); }},
        {"--report",
         {"--report", "out.json"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.reportFile, "out.json"); }},
        {"--log",
         {"--log=requests.jsonl"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.logFile, "requests.jsonl"); }},
        {"--control",
         {"--control", "/tmp/control"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.controlFile, "/tmp/control"); }},
        {"--replug-after",
         {"--replug-after=40"},
         [](const LauncherOptions& options) { EXPECT_EQ(options.replugAfterMs, 40U); }},
        {"--help", {"--help"}, [](const LauncherOptions& options) { EXPECT_TRUE(options.help); }},
    };
    return cases;
}

// Works on a copy, so the table keeps its arguments. The command has a "--" of its own:
// {"--stall", "1"} becomes --stall 1 -- cmd -- x, and the second "--" must come back as part of
// the command.
Arguments WithCommand(Arguments arguments) {
    arguments.insert(arguments.end(), {"--", "cmd", "--", "x"});
    return arguments;
}

TEST(LauncherOptions, ReadsEachOptionAlone) {
    for (const OptionCase& option : EveryOption()) {
        SCOPED_TRACE(option.name);
        const LauncherOptions options = ParseLauncherOptions(WithCommand(option.arguments));
        option.expectParsed(options);
        // Once help is asked for, the test expects nothing of the command or the faults.
        if (options.help) continue;
        EXPECT_EQ(options.command, (Arguments{"cmd", "--", "x"}));
        // A fault lands on the target device and nowhere else; any other option sets none.
        EXPECT_EQ(options.targetFaults != Faults{}, option.targetFault);
    }
}

TEST(LauncherOptions, ReadsEveryOptionTogether) {
    Arguments all;
    for (const OptionCase& option : EveryOption()) {
        // Help would turn the rest of the line into something no test here makes claims about, and
        // options.help is expected to be false below.
        if (option.name != "--help")
            all.insert(all.end(), option.arguments.begin(), option.arguments.end());
    }
    const LauncherOptions options = ParseLauncherOptions(WithCommand(all));
    // The second pass finds an option that overwrites or resets what another one set, which
    // parsing each option alone cannot show.
    for (const OptionCase& option : EveryOption()) {
        SCOPED_TRACE(option.name);
        if (option.name != "--help") option.expectParsed(options);
    }
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.command, (Arguments{"cmd", "--", "x"}));
}

TEST(LauncherOptions, TheUsageTextNamesExactlyTheOptionsTestedHere) {
    std::set<std::string> documented;
    std::istringstream usage(LauncherUsage());
    // For a line that begins "  --stall N", the first space after the name is at 9, so 7
    // characters from position 2 give "--stall". If nothing follows the name, find gives npos and
    // substr takes the rest of the line.
    for (std::string line; std::getline(usage, line);) {
        // Option lines start with two spaces and the option's name.
        if (line.rfind("  --", 0) == 0) documented.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    std::set<std::string> tested;
    for (const OptionCase& option : EveryOption())
        tested.insert(option.name);
    // Equal sets fail in both directions: for an option documented but not in the table, and for
    // one in the table but not documented.
    EXPECT_EQ(documented, tested);
}

TEST(LauncherOptions, EveryFaultNeedsATargetDevice) {
    for (const OptionCase& option : EveryOption()) {
        if (!option.targetFault) continue;
        SCOPED_TRACE(option.name);
        // A device given by hand replaces the default one, so 1234:5678 alone leaves the fault
        // without its target.
        Arguments arguments = {"--device", "1234:5678"};
        arguments.insert(arguments.end(), option.arguments.begin(), option.arguments.end());
        try {
            ParseLauncherOptions(WithCommand(arguments));
            ADD_FAILURE() << "a fault without a target device was accepted";
        } catch (const UsageError& error) {
            // The message has to name the id that the user must add, in lower case.
            EXPECT_NE(std::string(error.what()).find("16c0:05dc"), std::string::npos)
                << error.what();
        }
    }
}

// Each alone is sound; only both at 0 contradict each other.
TEST(LauncherOptions, SilentAndUnplugAfterGoTogetherUnlessBothAreZero) {
    EXPECT_NO_THROW(
        ParseLauncherOptions({"--silent-after", "0", "--unplug-after", "1", "--", "t"}));
    EXPECT_NO_THROW(
        ParseLauncherOptions({"--silent-after", "1", "--unplug-after", "0", "--", "t"}));
}

TEST(LauncherOptions, HelpNeedsNoCommand) {
    // Help is honoured before the parser complains of a missing "--" or command. Without it, a
    // line with no "--" is refused, as the table below shows.
    EXPECT_TRUE(ParseLauncherOptions({"--help"}).help);
    // Also covers the short form, help after another option, and ids with fewer than four digits.
    EXPECT_TRUE(ParseLauncherOptions({"--device", "1:2", "-h"}).help);
}

TEST(LauncherOptions, RejectsBadCommandLinesWithAReason) {
    struct Case {
        Arguments arguments;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"tool"}, "unknown option 'tool'"},
        {{"--frobnicate", "--", "tool"}, "unknown option '--frobnicate'"},
        {{"--device", "16c0:05dc"}, "missing '--'"},
        {{"--"}, "missing the command"},
        {{"--device", "--", "tool"}, "--device needs a value"},
        {{"--delay-ms"}, "--delay-ms needs a number"},
        {{"--device", "16c005dc", "--", "tool"}, "not a device id"},
        {{"--device", "16c0:", "--", "tool"}, "not a device id"},
        {{"--device", "1ffff:1", "--", "tool"}, "not a device id"},
        {{"--device", "g000:1", "--", "tool"}, "not a device id"},
        {{"--unplug-after", "-1", "--", "tool"}, "not a whole number"},
        {{"--unplug-after", "3x", "--", "tool"}, "not a whole number"},
        {{"--unplug-after", "", "--", "tool"}, "not a whole number"},
        {{"--unplug-after", "99999999999999999999", "--", "tool"},
         "not a whole number from 0 to 4294967295"},
        {{"--stall", "256", "--", "tool"},
         "--stall: '256' is not a whole number from 0 to 255 (decimal or 0x hexadecimal)"},
        {{"--silent-after", "-1", "--", "tool"}, "not a whole number"},
        {{"--silent-after", "--", "tool"}, "--silent-after needs a number"},
        {{"--wrong-echo-at", "0", "--", "tool"}, "count from 1"},
        {{"--answer-length", "65536", "--", "tool"}, "not a whole number from 0 to 65535"},
        {{"--report", "", "--", "tool"}, "needs a file name"},
        {{"--device", "1234:5678", "--stall", "1", "--", "tool"}, "16c0:05dc"},
        {{"--device", "1234:5678", "--deny-access", "--", "tool"}, "16c0:05dc"},
        {{"--silent-after", "0", "--unplug-after=0", "--", "tool"}, "contradict"},
        {{"--report", "a", "--report", "b", "--", "tool"}, "--report is given twice ('a' and 'b')"},
        {{"--log", "a", "--log=a", "--", "tool"}, "--log is given twice"},
        {{"--control", "a", "--control", "b", "--", "tool"}, "--control is given twice"},
        {{"--control", "", "--", "tool"}, "needs a file name"},
        {{"--replug-after", "-5", "--", "tool"}, "not a whole number"},
        {{"--replug-after", "3600001", "--", "tool"}, "not a whole number from 0 to 3600000"},
        {{"--deny-access=yes", "--", "tool"}, "--deny-access takes no value"},
        {{"--stall", "0x", "--", "tool"}, "not a whole number"},
        {{"--\x1b[2J", "--", "tool"}, "unknown option '--\\u001b[2J'"},
    };
    for (const Case& test : cases) {
        std::string joined;
        for (const std::string& argument : test.arguments) {
            joined += "[" + argument + "]";
        }
        SCOPED_TRACE(joined);
        try {
            ParseLauncherOptions(test.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(test.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace kelvora::vdev
