// SPDX-License-Identifier: MIT
// The open when usbiocom.dll is not registered: regsvr32 /u takes it out of the registry, the open
// takes the component-missing path with its regsvr32 advice, and once registered again the next
// open finds it. CTest keeps the other registered tests from running meanwhile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceConnection.h"
#include "driver/OleError.h"
#include "tests/windows/WineTestSupport.h"

namespace {

TEST(ComponentMissingOnWindows, AnUnregisteredComponentTakesTheMissingPathWithItsAdvice) {
    ComInitialisedForTest com;
    ASSERT_EQ(RunRegsvr32(ComponentLibrary(), true), 0);
    {
        TUSBIOInterface3 link;
        try {
            link.Connect();
            ADD_FAILURE() << "connected to an unregistered component";
        } catch (const EOleSysError& error) {
            EXPECT_EQ(error.ErrorCode(), REGDB_E_CLASSNOTREG);
        }
    }
    auto links = std::make_unique<TComponentOwner>();
    std::vector<std::string> dialogs;
    const OpenHost host{*links, [&](const std::string& message) { dialogs.push_back(message); }};
    EXPECT_EQ(OpenTargetDevice(host), StatusComponentMissing);
    EXPECT_EQ(dialogs, std::vector<std::string>{ComponentMissingMessage});
    ASSERT_NE(DriverLink, nullptr);
    EXPECT_FALSE(DriverLink->IsConnected());

    ASSERT_EQ(RunRegsvr32(ComponentLibrary(), false), 0);
    EXPECT_EQ(OpenTargetDevice(host), 0u);
    EXPECT_EQ(dialogs.size(), 1u);
    links.reset();
    DriverLink = nullptr;
}

}  // namespace
