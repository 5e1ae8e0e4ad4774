// SPDX-License-Identifier: MIT
// The wrapper's way to the component's location interface, with a component that lacks it.

#include <gtest/gtest.h>

#include "driver/USBIOCOMLib_TLB.h"
#include "tests/support/FakeComponent.h"

using namespace kelvora::testing;

namespace {

// Calls DeviceLocation on a wrapper whose fake component lacks the location interface, then checks
// that the call returns false and leaves the caller's bus, path and status as they were.
TEST(DeviceLocationWrapper, AComponentWithoutTheInterfaceGivesNoLocationAndTouchesNothing) {
    ComInitialised com;
    FakeComponentScript script;
    script.devices = {FakeDevice{}};
    FakeComponentRegistration registration(script);
    TUSBIOInterface3 link;
    LONG bus = -1;
    BStr path("unchanged");
    BSTR before = path.Get();
    StatusCode status = 0xFFFFFFFF;
    // Holds the same pointer as path, so comparing it with before afterwards shows whether the
    // call replaced the string.
    BSTR held = before;

    EXPECT_FALSE(link.DeviceLocation(0, &bus, &held, &status));

    EXPECT_TRUE(link.IsConnected()) << "the wrapper connects first, as for every operation";
    EXPECT_EQ(bus, -1);
    EXPECT_EQ(held, before);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(script.instancesMade, 1);
}

}  // namespace
