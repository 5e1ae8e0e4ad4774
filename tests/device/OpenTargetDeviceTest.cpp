// SPDX-License-Identifier: MIT
// The open: the walk over the listed devices, its results, and what it leaves behind.

#include <gtest/gtest.h>

#include "driver/OleError.h"
#include "tests/device/DeviceFixture.h"

using namespace kelvora::testing;

namespace {

// Lets OpenTargetDevice work on scripted devices and compares the component's call log with
// expected text, so that a call too many, too few or out of order fails. The number after "#"
// tells the component instances apart, one for each connected link. The small builders make
// devices that differ from a match in one respect, and the Walk table combines them into lists.
// The tests after it cover what an open leaves behind: new links, their owner, the dialog and the
// exceptions that pass through.
const std::string ListCall = "#1 ListDevices({325ddf96-938c-11d3-9e34-0080c82727f4})";
const std::string ReadCall = "#1 ReadDeviceDescriptor(4096)";
std::string Attach(int index) {
    return "#1 AttachDevice(" + std::to_string(index) + ")";
}
const std::string Detach = "#1 DetachDevice";

FakeDevice Device(std::uint16_t vendor, std::uint16_t product) {
    FakeDevice device;
    device.descriptor = DescriptorWithIds(vendor, product);
    return device;
}
FakeDevice Target() {
    return Device(0x16C0, 0x05DC);
}
FakeDevice Other() {
    return Device(0x046D, 0xC077);
}
// The descriptor is that of a match, so only the attach status can make the walk skip this device.
// ReadFails does the same for the read status.
FakeDevice AttachFails() {
    FakeDevice device = Target();
    device.attachStatus = 0xE0002005;
    return device;
}
FakeDevice ReadFails() {
    FakeDevice device = Target();
    device.descriptorStatus = 0xE0002006;
    return device;
}
// countBack is the length the component claims to have read, which may be less than the bytes it
// holds.
FakeDevice TargetWithDescriptor(std::vector<std::uint8_t> descriptor,
                                std::optional<LONG> countBack = {}) {
    FakeDevice device;
    device.descriptor = std::move(descriptor);
    device.descriptorCountBack = countBack;
    return device;
}

struct WalkCase {
    std::string name;
    std::vector<FakeDevice> devices;
    StatusCode result;               // as the user reads it in the status bar
    std::vector<std::string> calls;  // after ListDevices
    // Can differ from result: a walk without a match returns 0xE0000006, while LastStatus keeps
    // what the last device left, such as 0 or 0xE0002005.
    StatusCode lastStatus;
};

class Walk : public DeviceFixture, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, AttachesReadsAndDetachesInOrder) {
    script.devices = GetParam().devices;
    FakeComponentRegistration registration(script);

    EXPECT_EQ(OpenTargetDevice(Host()), GetParam().result);

    std::vector<std::string> expected{ListCall};
    expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
    // The whole log is compared, so a match must end without a detach, and every device passed
    // over must be detached before the next attach.
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(LastStatus, GetParam().lastStatus);
    EXPECT_TRUE(dialogs.empty());
}

// Eleven bytes. A USB device descriptor has the product ID at offsets 10 and 11, so its high byte
// is missing although everything before it matches.
const std::vector<std::uint8_t> ShortDescriptor{18, 1, 0x10, 0x01, 0xFF, 0, 0, 8, 0xC0, 0x16, 0xDC};

// IdsAreReadLowByteFirst uses the target's IDs with their bytes swapped, 0xC016 for 0x16C0, which
// would match if the high byte were read first. The last case holds a full matching descriptor but
// reports 8 bytes, which end just before the vendor ID at offset 8; the reported count must win
// over the array's size.
INSTANTIATE_TEST_SUITE_P(
    DeviceConnection, Walk,
    ::testing::Values(
        WalkCase{"OneMatchingDeviceStaysAttached", {Target()}, 0, {Attach(0), ReadCall}, 0},
        WalkCase{"TargetAtIndexTwoOfThree",
                 {Other(), Other(), Target()},
                 0,
                 {Attach(0), ReadCall, Detach, Attach(1), ReadCall, Detach, Attach(2), ReadCall},
                 0},
        WalkCase{"TheLowerOfTwoMatchingDevicesIsOpened",
                 {Target(), Target()},
                 0,
                 {Attach(0), ReadCall},
                 0},
        WalkCase{"AFailedAttachIsDetachedAndSkipped",
                 {AttachFails(), Target()},
                 0,
                 {Attach(0), Detach, Attach(1), ReadCall},
                 0},
        WalkCase{"AFailedReadCountsAsNoMatch",
                 {ReadFails(), Target()},
                 0,
                 {Attach(0), ReadCall, Detach, Attach(1), ReadCall},
                 0},
        WalkCase{"IdsAreReadLowByteFirst",
                 {Device(0xC016, 0xDC05)},
                 0xE0000006,
                 {Attach(0), ReadCall, Detach},
                 0},
        WalkCase{"OnlyTheVendorMatches",
                 {Device(0x16C0, 0x05DD)},
                 0xE0000006,
                 {Attach(0), ReadCall, Detach},
                 0},
        WalkCase{"OnlyTheProductMatches",
                 {Device(0x16C1, 0x05DC)},
                 0xE0000006,
                 {Attach(0), ReadCall, Detach},
                 0},
        WalkCase{"NoMatchLeavesTheLastCallsStatus",
                 {Other(), AttachFails()},
                 0xE0000006,
                 {Attach(0), ReadCall, Detach, Attach(1), Detach},
                 0xE0002005},
        WalkCase{"ADescriptorTooShortForTheIdsMatchesNothing",
                 {TargetWithDescriptor(ShortDescriptor)},
                 0xE0000006,
                 {Attach(0), ReadCall, Detach},
                 0},
        WalkCase{"ADescriptorReportedShorterThanTheIdsMatchesNothing",
                 {TargetWithDescriptor(DescriptorWithIds(0x16C0, 0x05DC), 8)},
                 0xE0000006,
                 {Attach(0), ReadCall, Detach},
                 0}),
    [](const auto& testCase) { return testCase.param.name; });

TEST_F(DeviceFixture, NoListedDeviceIsNoDevices) {
    // A negative count is treated like an empty list: no attach is tried and the result is the
    // same.
    for (LONG listed : {0, -1}) {
        script.listedCount = listed;
        FakeComponentRegistration registration(script);
        EXPECT_EQ(OpenTargetDevice(Host()), 0xE000100Au) << listed;
        EXPECT_TRUE(script.CallsOf("AttachDevice").empty()) << listed;
    }
}

// The empty optional stands for no registration at all; the other two register something that
// gives no usable object. The caller must see the same result and the same single dialog for all
// three.
TEST_F(DeviceFixture, ComponentMissingShowsTheDialogOnceAndLeavesAnUnconnectedLink) {
    for (const auto offer : {std::optional<FakeComponentRegistration::Offer>{},
                             std::optional{FakeComponentRegistration::Offer::WithoutInterface},
                             std::optional{FakeComponentRegistration::Offer::NoObject}}) {
        // Emptied for each case, since the check below expects one dialog for each open.
        dialogs.clear();
        std::optional<FakeComponentRegistration> registration;
        if (offer) registration.emplace(script, *offer);
        TUSBIOInterface3* before = DriverLink;

        EXPECT_EQ(OpenTargetDevice(Host()), 0xE0001000u);

        EXPECT_EQ(dialogs, std::vector<std::string>{
                               "USBIOCOM not registered! Use \"regsvr32 usbiocom.dll\""});
        ASSERT_NE(DriverLink, nullptr);
        // Comparing addresses is sound because the owner keeps the earlier link alive, so its
        // address cannot be used again for the new one.
        EXPECT_NE(DriverLink, before) << "every open makes a new link";
        EXPECT_FALSE(DriverLink->IsConnected());
    }
    EXPECT_TRUE(script.calls.empty());
}

// A link made without the component stays usable: each call on it tries to connect again, and
// throws as long as that fails.
TEST_F(DeviceFixture, AnUnconnectedLinkTriesToConnectAgainAndTheNextOpenStartsAfresh) {
    {
        EXPECT_EQ(OpenTargetDevice(Host()), 0xE0001000u);
        EXPECT_THROW(DriverLink->DetachDevice(), EOleSysError) << "still no component";
    }
    script.devices = {Target()};
    FakeComponentRegistration registration(script);
    TUSBIOInterface3* unconnected = DriverLink;
    // This call makes the connection; registering the component alone does not change the link.
    unconnected->DetachDevice();
    EXPECT_TRUE(unconnected->IsConnected()) << "the component has become available";

    EXPECT_EQ(OpenTargetDevice(Host()), 0);
    EXPECT_NE(DriverLink, unconnected);
    // The link that first had no component is still owned beside the new one.
    EXPECT_EQ(links->OwnedCount(), 2u);
    // Only the failed open showed a dialog; the failed call on the link just threw.
    EXPECT_EQ(dialogs.size(), 1u);
}

TEST_F(DeviceFixture, OpeningAgainKeepsTheEarlierLinkAttachedAndOwned) {
    script.devices = {Target()};
    FakeComponentRegistration registration(script);
    ASSERT_EQ(OpenTargetDevice(Host()), 0);
    TUSBIOInterface3* first = DriverLink;
    ASSERT_EQ(OpenTargetDevice(Host()), 0);

    EXPECT_NE(DriverLink, first);
    EXPECT_EQ(links->OwnedCount(), 2u);
    EXPECT_EQ(script.instancesAlive, 2);
    EXPECT_TRUE(script.CallsOf("DetachDevice").empty()) << "the earlier link is never detached";
    // The second open works through its own component instance and leaves the first one's device
    // as it was.
    EXPECT_EQ(script.calls.back(), "#2 ReadDeviceDescriptor(4096)");

    // Neither first nor DriverLink may be used after this, since their links end with the owner.
    // The fixture resets links again later, which does nothing on an empty pointer.
    links.reset();
    EXPECT_EQ(script.instancesAlive, 0) << "destroying the owner releases every link";
    // One event sink for each link must be disconnected as well, not only the object released.
    EXPECT_EQ(script.sinksUnadvised, 2);
}

struct PassThroughCase {
    std::string method;
    // The full log, which ends with the failing call.
    std::vector<std::string> calls;
};

class ComFailures : public DeviceFixture, public ::testing::WithParamInterface<PassThroughCase> {};

// An exception ends the walk at once, without a detach and without trying another device. That
// differs from a failing status, after which the walk detaches and goes on.
TEST_P(ComFailures, PassToTheCallerWithTheComponentsText) {
    script.devices = {Target()};
    script.failures[GetParam().method] = {E_INVALIDARG, "the component broke down"};
    FakeComponentRegistration registration(script);
    try {
        OpenTargetDevice(Host());
        // FAIL returns from the test, so the log is not checked when no exception came.
        FAIL() << "the failure was swallowed";
    } catch (const EOleSysError& error) {
        EXPECT_STREQ(error.what(), "the component broke down");
        EXPECT_EQ(error.ErrorCode(), E_INVALIDARG);
    }
    EXPECT_EQ(script.calls, GetParam().calls);
    EXPECT_TRUE(dialogs.empty());
}

INSTANTIATE_TEST_SUITE_P(DeviceConnection, ComFailures,
                         ::testing::Values(PassThroughCase{"ListDevices", {ListCall}},
                                           PassThroughCase{"AttachDevice", {ListCall, Attach(0)}},
                                           PassThroughCase{"ReadDeviceDescriptor",
                                                           {ListCall, Attach(0), ReadCall}}),
                         [](const auto& testCase) { return testCase.param.method; });

TEST_F(DeviceFixture, DetachFailureDuringTheWalkPassesOn) {
    // The device must not match: a match stays attached, and the walk would never reach the detach
    // that fails here.
    script.devices = {Other()};
    script.failures["DetachDevice"] = {E_FAIL, ""};
    FakeComponentRegistration registration(script);
    EXPECT_THROW(OpenTargetDevice(Host()), EOleSysError);
}

}  // namespace
