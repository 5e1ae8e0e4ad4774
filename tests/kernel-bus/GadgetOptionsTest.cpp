// SPDX-License-Identifier: MIT
// kelvora-gadget's command line: the launcher's, less what the kernel's stack cannot carry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtual-device/gadget/GadgetOptions.h"

namespace kelvora::vdev {
namespace {

// Checks which option sets the gadget accepts, in two stages: ParseLauncherOptions reads each set
// with a command appended after "--", and RejectWhatTheKernelCannotCarry then either passes the
// result or throws UsageError. Parsing stands outside the expectations, so a set that the parser
// itself refused would fail the test instead of counting as a refusal. The appended command is
// only parsed here, not run.
TEST(GadgetOptions, OffersTheFaultsTheKernelCarriesAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> options;
        bool offered;
    };
    // A repeated --stall is accepted, while a repeated --device is refused even when both name the
    // same ids.
    const Case cases[] = {
        {{}, true},
        {{"--unplug-after", "5"}, true},
        {{"--stall", "1", "--stall", "2"}, true},
        {{"--silent-after", "3"}, true},
        {{"--wrong-echo-at", "2"}, true},
        {{"--delay-ms", "3000"}, true},
        {{"--answer-length", "1"}, true},
        {{"--descriptor-length", "11"}, true},
        {{"--unplug-at-descriptor-read"}, true},
        {{"--device", "1234:0001"}, true},
        {{"--report", "/tmp/report.json"}, true},
        {{"--device", "16c0:05dc", "--device", "16c0:05dc"}, false},
        {{"--log", "/tmp/log.json"}, false},
        {{"--deny-access"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--", "true"});
        SCOPED_TRACE(testing::PrintToString(c.options));
        const LauncherOptions parsed = ParseLauncherOptions(arguments);
        if (c.offered) {
            EXPECT_NO_THROW(RejectWhatTheKernelCannotCarry(parsed));
        } else {
            EXPECT_THROW(RejectWhatTheKernelCannotCarry(parsed), UsageError);
        }
    }
}

}  // namespace
}  // namespace kelvora::vdev
