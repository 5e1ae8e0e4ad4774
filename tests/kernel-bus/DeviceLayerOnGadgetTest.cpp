// SPDX-License-Identifier: MIT
// The program's device layer on the kernel's USB stack: the open walk over what the component
// lists, and the echo run, through the registered component as the window uses it.

#include <algorithm>

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "platform/usbiocom/UsbioStatus.h"
#include "tests/kernel-bus/GadgetFixture.h"

namespace {

class DeviceLayerOnGadget : public GadgetTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(RegisterUSBIOComponent(&cookie_), S_OK);
    }
    void TearDown() override {
        links_.reset();
        DriverLink = nullptr;
        RevokeUSBIOComponent(cookie_);
        CoUninitialize();
        GadgetTest::TearDown();
    }

    StatusCode Open() {
        return OpenTargetDevice(
            OpenHost{*links_, [this](const std::string& message) { dialogs_.push_back(message); }});
    }

    EchoResult Echo() {
        EchoHost host;
        host.ReportStatus = [this](StatusCode status) { reports_.push_back(status); };
        host.ProcessPendingEvents = [] {};
        return RunEchoTest(host);
    }

    DWORD cookie_ = 0;
    std::unique_ptr<TComponentOwner> links_ = std::make_unique<TComponentOwner>();
    std::vector<std::string> dialogs_;
    std::vector<StatusCode> reports_;
};

TEST_F(DeviceLayerOnGadget, OpenWalksPastTheRootHubToTheKelvoraAndTheEchoRunPasses) {
    Plug();
    ASSERT_EQ(Open(), 0u) << StatusTextFor(LastStatus);
    DeviceIds ids;
    ReadDeviceIds(ids);
    EXPECT_EQ(ids.VendorId, TargetVendorId);
    EXPECT_EQ(ids.ProductId, TargetProductId);

    const EchoResult result = Echo();
    EXPECT_TRUE(result.Passed);
    EXPECT_EQ(reports_.size(), static_cast<std::size_t>(EchoCycles));
    EXPECT_TRUE(std::all_of(reports_.begin(), reports_.end(), [](StatusCode s) { return s == 0; }));
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(DeviceLayerOnGadget, OneWrongEchoFailsTheRun) {
    Plug({"--wrong-echo-at", "500"});
    ASSERT_EQ(Open(), 0u);
    EXPECT_FALSE(Echo().Passed);
    EXPECT_TRUE(std::all_of(reports_.begin(), reports_.end(), [](StatusCode s) { return s == 0; }))
        << "a wrong answer is no transfer failure";
}

TEST_F(DeviceLayerOnGadget, OutputCommandsReachTheDeviceAndItsStatusComesBack) {
    Plug();
    ASSERT_EQ(Open(), 0u);
    const StatusReport record = [this](StatusCode status) { reports_.push_back(status); };
    SetOutputBit(6, record);
    SetOutputBit(1, record);
    ResetOutputBit(6, record);
    EXPECT_EQ(GetOutputStatus(record), std::optional<std::uint8_t>(0x02));
    EXPECT_EQ(reports_, std::vector<StatusCode>(4, 0));
}

TEST_F(DeviceLayerOnGadget, WithoutTheKelvoraTheOpenFindsOnlyTheRootHub) {
    // No Plug: the bus holds dummy_hcd's root hub alone.
    ASSERT_FALSE(HostListsKelvora());
    EXPECT_EQ(Open(), StatusDeviceNotFound);
}

}  // namespace
