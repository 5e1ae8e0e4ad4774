// SPDX-License-Identifier: MIT
#include "virtual-device/LauncherOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvora::vdev {
namespace {

using Arguments = std::vector<std::string>;

TEST(LauncherOptions, DefaultsToOneTargetDeviceWithoutFaults) {
    const LauncherOptions options = ParseLauncherOptions({"--", "tool", "--flag"});
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.devices, std::vector<DeviceId>{kTargetDevice});
    EXPECT_EQ(options.command, (Arguments{"tool", "--flag"}));
    EXPECT_FALSE(options.reportFile);
    EXPECT_FALSE(options.targetFaults.unplugAfter);
    EXPECT_TRUE(options.targetFaults.stalledRequests.empty());
    EXPECT_EQ(options.targetFaults.delayMs, 0U);
    EXPECT_FALSE(options.targetFaults.silentAfter);
    EXPECT_FALSE(options.denyAccess);
}

TEST(LauncherOptions, ReadsEveryOption) {
    const LauncherOptions options = ParseLauncherOptions({"--device",
                                                          "1234:abcd",
                                                          "--device=16C0:05dc",
                                                          "--unplug-after",
                                                          "5",
                                                          "--stall",
                                                          "1",
                                                          "--stall=0x03",
                                                          "--wrong-echo-at",
                                                          "2",
                                                          "--descriptor-length",
                                                          "11",
                                                          "--answer-length",
                                                          "0",
                                                          "--delay-ms",
                                                          "250",
                                                          "--silent-after",
                                                          "7",
                                                          "--deny-access",
                                                          "--report",
                                                          "out.json",
                                                          "--",
                                                          "cmd",
                                                          "--",
                                                          "x"});
    EXPECT_EQ(options.devices, (std::vector<DeviceId>{{0x1234, 0xABCD}, kTargetDevice}));
    const Faults& faults = options.targetFaults;
    EXPECT_EQ(faults.unplugAfter, 5U);
    EXPECT_EQ(faults.stalledRequests, (std::set<std::uint8_t>{1, 3}));
    EXPECT_EQ(faults.wrongEchoAt, 2U);
    EXPECT_EQ(faults.descriptorLength, 11U);
    EXPECT_EQ(faults.answerLength, 0U);
    EXPECT_EQ(faults.delayMs, 250U);
    EXPECT_EQ(faults.silentAfter, 7U);
    EXPECT_TRUE(options.denyAccess);
    EXPECT_EQ(options.reportFile, "out.json");
    EXPECT_EQ(options.command, (Arguments{"cmd", "--", "x"}));
}

TEST(LauncherOptions, HelpNeedsNoCommand) {
    EXPECT_TRUE(ParseLauncherOptions({"--help"}).help);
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
        {{"--delay-ms"}, "--delay-ms needs a value"},
        {{"--device", "16c005dc", "--", "tool"}, "not a device id"},
        {{"--device", "16c0:", "--", "tool"}, "not a device id"},
        {{"--device", "1ffff:1", "--", "tool"}, "not a device id"},
        {{"--device", "g000:1", "--", "tool"}, "not a device id"},
        {{"--unplug-after", "-1", "--", "tool"}, "not a whole number"},
        {{"--unplug-after", "3x", "--", "tool"}, "not a whole number"},
        {{"--unplug-after", "", "--", "tool"}, "not a whole number"},
        {{"--unplug-after", "99999999999999999999", "--", "tool"}, "out of range"},
        {{"--stall", "256", "--", "tool"}, "out of range"},
        {{"--silent-after", "-1", "--", "tool"}, "not a whole number"},
        {{"--silent-after", "--", "tool"}, "--silent-after needs a value"},
        {{"--wrong-echo-at", "0", "--", "tool"}, "count from 1"},
        {{"--answer-length", "65536", "--", "tool"}, "out of range"},
        {{"--report", "", "--", "tool"}, "needs a file name"},
        {{"--device", "1234:5678", "--stall", "1", "--", "tool"}, "16c0:05dc"},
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
