// SPDX-License-Identifier: MIT
// What a caller other than the window asks of the device layer: another matching device than the
// first, a look at every device the walk tries, and echo runs of its own length with each cycle.

#include <gtest/gtest.h>

#include "device/EchoTest.h"
#include "tests/device/DeviceFixture.h"

using namespace kelvora::testing;

namespace {

// Builds a device that the walk can attach and read, told apart from a target by its ids alone.
FakeDevice WithIds(std::uint16_t vendor, std::uint16_t product) {
    FakeDevice device;
    device.descriptor = DescriptorWithIds(vendor, product);
    return device;
}
// The descriptor stays at its default, the same as that of the bench's targets, so the attach
// status alone rules this device out.
FakeDevice AttachFails() {
    FakeDevice device;
    device.attachStatus = 0xE0002001;
    return device;
}

// Index 0 another device, 1 a target, 2 a target that cannot be attached, 3 and 4 targets.
std::vector<FakeDevice> Bench() {
    // Index 2 does not count as a match, so matches 1, 2 and 3 are the devices at index 1, 3 and
    // 4.
    return {WithIds(0x046D, 0xC077), FakeDevice{}, AttachFails(), FakeDevice{}, FakeDevice{}};
}

// The index left attached: the last one attached without a detach after it; -1 for none.
int AttachedIndex(const std::vector<std::string>& calls) {
    int attached = -1;
    for (const std::string& call : calls) {
        // The capital A and the bracket keep detach lines from matching. In "#1 AttachDevice(3)"
        // the conversion starts after the bracket and stops at the closing one, giving 3; the
        // instance number in front plays no part.
        if (call.find("AttachDevice(") != std::string::npos)
            attached = std::stoi(call.substr(call.find('(') + 1));
        if (call.find("DetachDevice") != std::string::npos) attached = -1;
    }
    return attached;
}

class SecondCaller : public DeviceFixture {
  protected:
    // Extends the fixture's usual host with the wanted match and a hook that keeps a copy of each
    // device the walk shows.
    OpenHost HostFor(int match) {
        OpenHost host = Host();
        host.Match = match;
        host.DeviceSeen = [this](const ListedDevice& device) { seen.push_back(device); };
        return host;
    }
    std::vector<ListedDevice> seen;
};

TEST_F(SecondCaller, TheNthMatchIsLeftAttachedAndLaterOnesAreNeverTried) {
    struct Case {
        int match;
        StatusCode result;
        int attached;
        std::size_t walked;
    };
    // For match 2 the walk attaches index 3 after seeing four devices, because the failed one at
    // index 2 is shown too. Match 4 asks for more targets than there are, and match 0 fits none as
    // counting starts at 1; both walk all five devices and leave nothing attached.
    for (const Case& c :
         {Case{1, 0, 1, 2}, Case{2, 0, 3, 4}, Case{3, 0, 4, 5},
          Case{4, StatusDeviceNotFound, -1, 5}, Case{0, StatusDeviceNotFound, -1, 5}}) {
        SCOPED_TRACE("match " + std::to_string(c.match));
        script.devices = Bench();
        // The script and `seen` belong to the fixture, so each pass has to clear what the one
        // before left in them.
        script.calls.clear();
        seen.clear();
        FakeComponentRegistration registration(script);
        EXPECT_EQ(OpenTargetDevice(HostFor(c.match)), c.result);
        EXPECT_EQ(AttachedIndex(script.calls), c.attached);
        EXPECT_EQ(seen.size(), c.walked);
    }
}

TEST_F(SecondCaller, TheWindowsHostStillOpensTheFirstMatch) {
    script.devices = Bench();
    FakeComponentRegistration registration(script);
    // Host() does not set Match, so this pins the default to the first match.
    EXPECT_EQ(OpenTargetDevice(Host()), 0);
    EXPECT_EQ(AttachedIndex(script.calls), 1);
}

TEST_F(SecondCaller, TheListingWalkSeesEveryDeviceAndLeavesNoneAttached) {
    script.devices = Bench();
    FakeComponentRegistration registration(script);
    // The match asked for does not stop this walk: devices after index 1 are still attached, shown
    // and detached.
    EXPECT_EQ(WalkListedDevices(HostFor(1)), 0);
    EXPECT_EQ(AttachedIndex(script.calls), -1);
    EXPECT_EQ(script.CallsOf("AttachDevice").size(), 5u);

    // Fatal, as the lines below index up to 4.
    ASSERT_EQ(seen.size(), 5u);
    // The running number of each match, with 0 for a device that is not one. The device that
    // cannot be attached gets 0 and uses up no number, so index 3 is match 2.
    const std::vector<int> matches{0, 1, 0, 2, 3};
    for (std::size_t at = 0; at < seen.size(); ++at) {
        SCOPED_TRACE("index " + std::to_string(at));
        EXPECT_EQ(seen[at].Index, static_cast<LONG>(at));
        EXPECT_EQ(seen[at].Match, matches[at]);
    }
    EXPECT_EQ(seen[0].Ids.VendorId, 0x046D);
    EXPECT_EQ(seen[0].Ids.ProductId, 0xC077);
    EXPECT_EQ(seen[2].Status, 0xE0002001u);
    EXPECT_EQ(seen[2].Ids.VendorId, 0) << "a device that cannot be attached is not read";
    EXPECT_EQ(seen[4].Ids.VendorId, TargetVendorId);
}

// One device has other ids and one cannot be attached. The result says not found, yet both are
// shown to the hook.
TEST_F(SecondCaller, TheListingWalkWithoutAMatchSaysNotFound) {
    script.devices = {WithIds(0x046D, 0xC077), AttachFails()};
    FakeComponentRegistration registration(script);
    EXPECT_EQ(WalkListedDevices(HostFor(1)), StatusDeviceNotFound);
    EXPECT_EQ(seen.size(), 2u);
}

// Leaves TickCount and Values as EchoHost sets them up, so the test values are not known in
// advance and have to be read back from the recorded requests.
class CallerEchoRun : public DeviceFixture {
  protected:
    void SetUp() override { OpenOneTarget(); }
    EchoResult Run(int cycles) {
        EchoHost host;
        host.ReportStatus = [this](StatusCode status) { reports.push_back(status); };
        host.ProcessPendingEvents = [] {};
        host.Cycles = cycles;
        host.CycleDone = [this](const EchoCycle& cycle) {
            // Stored first, so that the sizes below include the current cycle: in the third cycle
            // there are three requests, three reports and three stored cycles.
            cycles_.push_back(cycle);
            // The hook comes after the cycle's request and its status report.
            EXPECT_EQ(script.controlRequests.size(), cycles_.size());
            EXPECT_EQ(reports.size(), cycles_.size());
        };
        return RunEchoTest(host);
    }
    std::vector<StatusCode> reports;
    std::vector<EchoCycle> cycles_;
};

TEST_F(CallerEchoRun, ARunOfItsOwnLengthTellsEveryCycle) {
    // Cycle 2 answers wrong, cycle 3 fails, cycle 4 answers no byte.
    script.answerControlIn = [this](const ControlRequest& sent) {
        const auto value = static_cast<std::uint8_t>(sent.value);
        // The request being answered is already counted, so the size equals the cycle number
        // counted from 1.
        switch (script.controlRequests.size()) {
            case 2:
                // Flipping the lowest bit gives a byte that differs from the value whatever the
                // value is.
                return ControlAnswer{0, {static_cast<std::uint8_t>(value ^ 1), 0}, {}, {}};
            case 3:
                return ControlAnswer{0xE0002003, {}, {}, {}};
            case 4:
                return ControlAnswer{0, {}, 0, {}};
            default:
                return ControlAnswer{0, {value, 0}, {}, {}};
        }
    };
    const EchoResult result = Run(5);
    EXPECT_FALSE(result.Passed);
    ASSERT_EQ(cycles_.size(), 5u);
    for (std::size_t at = 0; at < cycles_.size(); ++at) {
        SCOPED_TRACE("cycle " + std::to_string(at + 1));
        EXPECT_EQ(cycles_[at].Number, static_cast<int>(at + 1));
        // Compared with what the component received, which ties the cycle to its own request.
        EXPECT_EQ(cycles_[at].TestValue, script.controlRequests[at].value);
        // Zero is allowed, since a call on the fake may take less time than the clock can show.
        EXPECT_GE(cycles_[at].RoundTrip.count(), 0);
    }
    EXPECT_EQ(cycles_[0].Echoed, cycles_[0].TestValue);
    EXPECT_EQ(cycles_[1].Echoed, cycles_[1].TestValue ^ 1);
    EXPECT_EQ(cycles_[2].Status, 0xE0002003u);
    // A failed request and a successful one without bytes both leave no echo; the status tells the
    // two apart.
    EXPECT_FALSE(cycles_[2].Echoed);
    EXPECT_EQ(cycles_[3].Status, 0u);
    EXPECT_FALSE(cycles_[3].Echoed);
    // A correct cycle after three bad ones shows that they do not stop the run or spoil later
    // results.
    EXPECT_EQ(cycles_[4].Echoed, cycles_[4].TestValue);
}

TEST_F(CallerEchoRun, TheWindowsRunIsStillAThousand) {
    // Cycles is not set, so this checks the default length.
    EchoHost host;
    host.ReportStatus = [](StatusCode) {};
    host.ProcessPendingEvents = [] {};
    EXPECT_TRUE(RunEchoTest(host).Passed);
    EXPECT_EQ(script.controlRequests.size(), static_cast<std::size_t>(EchoCycles));
}

}  // namespace
