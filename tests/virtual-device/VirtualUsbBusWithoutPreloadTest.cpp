// SPDX-License-Identifier: MIT
// Runs without umockdev-wrapper: the bus must refuse to start rather than serve nobody.

#include "virtual-device/VirtualUsbBus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelvora::vdev {
namespace {

TEST(VirtualUsbBusWithoutPreload, RefusesToStartInThisProcess) {
    try {
        VirtualUsbBus bus;
        FAIL() << "made a testbed without the preload library";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("umockdev-wrapper"), std::string::npos)
            << error.what();
    }
}

TEST(VirtualUsbBusWithoutPreload, ServesAChildProcessAnyway) {
    VirtualUsbBus bus(VirtualUsbBus::Clients::InChildProcess);
    EXPECT_EQ(bus.AddDevice(0x16C0, 0x05DC), 0U);
    EXPECT_EQ(bus.Outputs(0), 0);
}

}  // namespace
}  // namespace kelvora::vdev
