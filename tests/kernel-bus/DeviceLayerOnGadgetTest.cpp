// SPDX-License-Identifier: MIT
// The program's device layer on the kernel's USB stack: the open walk over what the component
// lists, and the echo run, through the registered component as the window uses it.

#include <algorithm>
#include <string>
#include <vector>

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "platform/usbiocom/UsbioStatus.h"
#include "tests/kernel-bus/GadgetFixture.h"

namespace {

// Drives the device layer's open, its output commands and its echo run against a device that a
// child process presents to the kernel. A test plugs the device in with chosen faults, calls Open,
// and then checks the returned status together with what the callbacks gathered in dialogs_ and
// reports_. The link made by the open is shared through the global DriverLink and the owner
// links_, so both are cleared before the registration is revoked. Plug has to come before Open,
// because it returns only after the host has configured the device or the attempt has failed.
constexpr unsigned kRequestTimeoutMs = 1000;

class DeviceLayerOnGadget : public GadgetTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // A short timeout, so that the silent device's case ends soon.
        UsbioOptions options;
        options.requestTimeoutMs = kRequestTimeoutMs;
        ASSERT_EQ(RegisterUSBIOComponent(&cookie_, options), S_OK);
    }
    // The order matters: links_ and DriverLink let go of the component before its registration is
    // revoked and COM is shut down. The base TearDown runs last because it compares the live array
    // and string counts with those at construction, and anything still held here could upset them.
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

    // No window runs in these tests, so the pending-events callback does nothing. The reports are
    // appended and not cleared, so the counts checked later cover the whole test.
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
    // Setting bits 6 and 1 gives 0x42, and resetting bit 6 leaves 0x02.
    EXPECT_EQ(GetOutputStatus(record), std::optional<std::uint8_t>(0x02));
    // Two sets, one reset and one status read make one report each, hence four zeros.
    EXPECT_EQ(reports_, std::vector<StatusCode>(4, 0));
}

TEST_F(DeviceLayerOnGadget, ADeviceThatFallsSilentEndsTheEchoRunAtItsFirstTimeout) {
    constexpr std::size_t kAnswered = 50;  // the open's descriptor read, then 49 echoes
    Plug({"--silent-after", std::to_string(kAnswered)});
    ASSERT_EQ(Open(), 0u);
    EXPECT_FALSE(Echo().Passed);
    // The descriptor read uses up one answer without a report, and the echo that times out adds a
    // report without an answer. So 49 good echoes and one timeout make 50 reports, the same number
    // as kAnswered.
    ASSERT_EQ(reports_.size(), kAnswered);
    EXPECT_TRUE(
        std::all_of(reports_.begin(), reports_.end() - 1, [](StatusCode s) { return s == 0; }));
    EXPECT_EQ(reports_.back(), UsbioStatusTimeout);
}

TEST_F(DeviceLayerOnGadget, FaultsAtTheOpensDescriptorReadFindNoKelvora) {
    struct Case {
        std::vector<std::string> faults;
        bool staysListed;
    };
    for (const Case& c : {Case{{"--descriptor-length", "11"}, true},
                          Case{{"--unplug-at-descriptor-read"}, false}}) {
        SCOPED_TRACE(c.faults.front());
        Plug(c.faults);
        EXPECT_EQ(Open(), StatusDeviceNotFound);
        if (c.staysListed) {
            EXPECT_TRUE(HostListsKelvora()) << "the kernel enumerated it from the whole descriptor";
        } else {
            // The device vanished with the read in flight: the kernel fails it as I/O, or as gone
            // when the hub driver was quicker.
            EXPECT_TRUE(LastStatus == UsbioStatusIoError || LastStatus == UsbioStatusDeviceGone)
                << StatusTextFor(LastStatus);
        }
        // The next case needs a clean start: Plug asserts that no gadget is running, and a fresh
        // owner with a null DriverLink keeps the first case's link out of the second open.
        Unplug();
        links_ = std::make_unique<TComponentOwner>();
        DriverLink = nullptr;
    }
}

// As nothing was plugged in, Unplug in the base TearDown returns at once.
TEST_F(DeviceLayerOnGadget, WithoutTheKelvoraTheOpenFindsOnlyTheRootHub) {
    // No Plug: the bus holds dummy_hcd's root hub alone.
    ASSERT_FALSE(HostListsKelvora());
    EXPECT_EQ(Open(), StatusDeviceNotFound);
}

}  // namespace
