// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "virtual-device/DeviceControl.h"

namespace kelvora::vdev {
namespace {

using Action = ControlCommand::Action;

// ParseControlLine turns a line such as "unplug 1" into an action and a device index, or throws
// std::invalid_argument with a reason. Its second argument is the number of devices. Lines count
// devices from one while the command counts from zero, so "plug 3" with three devices yields index
// 2, the last valid one.
TEST(ControlLine, ReadsEachCommandWithItsDeviceFromOne) {
    struct Case {
        std::string line;
        Action action;
        std::size_t device;
    };
    const std::vector<Case> cases = {
        {"unplug 1", Action::Unplug, 0},
        {"plug 3", Action::Plug, 2},
        {"silent 2", Action::Silent, 1},
        {"answer 1", Action::Answer, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        const ControlCommand command = ParseControlLine(test.line, 3);
        EXPECT_EQ(command.action, test.action);
        EXPECT_EQ(command.device, test.device);
    }
}

TEST(ControlLine, RejectsOtherLinesWithAReason) {
    struct Case {
        std::string line;
        std::string reason;
    };
    // The word is judged first, then the number, then its range, and the reason tells which of
    // them failed. Exactly one space separates the two: in "unplug  1" the second space becomes
    // part of the number and spoils it, as does a trailing one. A number too large to hold is
    // reported as no number, not as a missing device.
    const std::vector<Case> cases = {
        {"", "expected 'unplug N'"},
        {"unplug", "expected 'unplug N'"},
        {"replug 1", "expected 'unplug N'"},
        {"UNPLUG 1", "expected 'unplug N'"},
        {"unplug  1", "is not a device number"},
        {"unplug 1 ", "'1 ' is not a device number"},
        {"unplug x", "is not a device number"},
        {"unplug -1", "is not a device number"},
        {"unplug 0", "there is no device 0 (devices 1 to 2)"},
        {"plug 3", "there is no device 3"},
        {"silent 99999999999999999999999", "is not a device number"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        try {
            ParseControlLine(test.line, 2);
            // Reached only when nothing was thrown; without it, an accepted line would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(test.reason), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace kelvora::vdev
