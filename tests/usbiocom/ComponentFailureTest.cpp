// SPDX-License-Identifier: MIT
// Every failure status the component gives on the device path, with the text it shows for it.

#include "tests/usbiocom/ComponentFixture.h"

using kelvora::vdev::Faults;

namespace {

// Puts virtual devices with chosen faults on `bus_`, drives a component against them and checks
// the status, count and array that each call leaves. A device has to be added to the bus, listed
// and attached by index before it can be asked anything. AttachKelvora does all of that in one
// call; tests that need their own options, or something to happen between two steps, go through
// them by hand. A failure arrives in the status while the HRESULT stays S_OK, so both are checked.
UsbioOptions TimeoutOf(unsigned ms) {
    UsbioOptions options;
    options.requestTimeoutMs = ms;
    return options;
}

// The text of a failure must be the component's own for that status, not the unknown-code text.
void ExpectOwnText(IUSBIOInterface3& component, StatusCode status, const std::string& text) {
    BStr shown;
    // An ASSERT in a helper leaves the helper only; the calling test carries on after it.
    ASSERT_EQ(component.StatusText(status, shown.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(shown.Narrow(), text);
    EXPECT_EQ(text, StatusTextFor(status));
    // Searching the expected text is enough, since the checks above hold it equal to what the
    // component shows.
    EXPECT_EQ(text.find("Unknown status"), std::string::npos) << text;
}

}  // namespace

TEST_F(ComponentTest, StalledRequestIsRejectedAndOthersStillWork) {
    auto component =
        AttachKelvora(Faults{.stalledRequests = {static_cast<std::uint8_t>(GetStatus)}}).component;
    ASSERT_TRUE(component);

    // Two causes must give the same status: GetStatus (1) stalls through the fault set above,
    // while 4 and 255 stall without one, being outside the vendor requests 0 to 3. 255 is also the
    // highest code that gets as far as the device, as 256 is refused beforehand.
    for (LONG request : {GetStatus, LONG{4}, LONG{255}}) {
        const CallResult stalled = Request(*component.Get(), InRequest().Request(request));
        EXPECT_EQ(stalled.result, S_OK);
        EXPECT_EQ(stalled.status, UsbioStatusRequestStalled) << request;
        EXPECT_EQ(stalled.count, 2) << "a failure leaves the caller's count";
    }
    ExpectOwnText(*component.Get(), UsbioStatusRequestStalled,
                  "Device rejected the request (stall). Try again.");
    // The default request is Echo, which is not in `stalledRequests`, so it has to succeed on the
    // same attached component.
    EXPECT_EQ(Request(*component.Get(), InRequest().Value(7)).status, 0u)
        << "a stall ends one request only";
}

TEST_F(ComponentTest, UnpluggedDeviceIsGoneForEveryOperation) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);
    // Shows that the device answers while plugged in, so the failures below can come only from
    // Unplug.
    ASSERT_EQ(Request(*component.Get(), InRequest()).status, 0u);

    bus_.Unplug(device);
    const CallResult request = Request(*component.Get(), InRequest());
    EXPECT_EQ(request.status, UsbioStatusDeviceGone);
    EXPECT_EQ(request.count, 2);
    EXPECT_EQ(ReadDescriptor(*component.Get(), 4096, 4096).status, UsbioStatusDeviceGone);
    const std::string text = Text(*component.Get(), UsbioStatusDeviceGone);
    EXPECT_NE(text.find("Plug it in and open it again"), std::string::npos) << text;
    // Detaching has to succeed even though the device behind it has gone.
    EXPECT_EQ(component->DetachDevice(), S_OK);
    EXPECT_EQ(List(*component.Get()), 0) << "the unplugged device is no longer listed";
}

TEST_F(ComponentTest, DeviceThatVanishesMidUseIsGoneFromThatRequestOn) {
    // With `unplugAfter = 2` the values 1 and 2 are answered, so attaching uses up neither of the
    // two. Value 3 is the first to find the device gone, and value 4 shows that this lasts.
    auto component = AttachKelvora(Faults{.unplugAfter = 2}).component;
    ASSERT_TRUE(component);
    EXPECT_EQ(Request(*component.Get(), InRequest().Value(1)).status, 0u);
    EXPECT_EQ(Request(*component.Get(), InRequest().Value(2)).status, 0u);
    EXPECT_EQ(Request(*component.Get(), InRequest().Value(3)).status, UsbioStatusDeviceGone);
    EXPECT_EQ(Request(*component.Get(), InRequest().Value(4)).status, UsbioStatusDeviceGone);
}

TEST_F(ComponentTest, AttachingADeviceUnpluggedSinceTheListIsGone) {
    const auto device = bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    auto component = MakeComponent();
    ASSERT_EQ(List(*component.Get()), 1);
    // The list made above still has its entry, so index 0 stays within it and the status is
    // DeviceGone, not IndexOutsideList.
    bus_.Unplug(device);
    const StatusCode status = Attach(*component.Get(), 0);
    EXPECT_EQ(status, UsbioStatusDeviceGone) << Text(*component.Get(), status);
}

TEST_F(ComponentTest, SlowAnswerTimesOutWithTheInstancesTimeout) {
    bus_.AddDevice(KelvoraVendor, KelvoraProduct, Faults{.delayMs = 400});
    // The device answers after 400 ms but the component waits only 50. AttachKelvora takes no
    // options, so the component is made here.
    auto component = MakeComponent(TimeoutOf(50));
    ASSERT_EQ(List(*component.Get()), 1);
    // Attaching must succeed despite the delay, so that the timeout is seen on the request itself.
    ASSERT_EQ(Attach(*component.Get(), 0), 0u);

    const CallResult request = Request(*component.Get(), InRequest());
    EXPECT_EQ(request.status, UsbioStatusTimeout);
    EXPECT_EQ(request.count, 2);
    const std::string text = Text(*component.Get(), UsbioStatusTimeout);
    EXPECT_NE(text.find("did not answer in time"), std::string::npos) << text;
}

TEST_F(ComponentTest, ShortDescriptorIsAFailureThatStillDeliversItsBytes) {
    bus_.AddDevice(KelvoraVendor, KelvoraProduct, Faults{.descriptorLength = 8});
    auto component = MakeComponent();
    ASSERT_EQ(List(*component.Get()), 1);
    ASSERT_EQ(Attach(*component.Get(), 0), 0u);

    // `std::nullopt` passes a null array, so the array checked below is one the component made.
    const CallResult descriptor = ReadDescriptor(*component.Get(), 4096, std::nullopt);
    EXPECT_EQ(descriptor.status, UsbioStatusShortAnswer);
    EXPECT_EQ(descriptor.count, 8);
    ASSERT_TRUE(descriptor.array);
    // The array may be larger than what arrived; the count tells how many of its bytes came from
    // the device.
    EXPECT_GE(descriptor.array->size(), 8u);
    // The first byte of a device descriptor is its full length, 18, even though only 8 bytes were
    // delivered.
    EXPECT_EQ((*descriptor.array)[0], 18);
    ExpectOwnText(*component.Get(), UsbioStatusShortAnswer,
                  "Device answered too few bytes. Try again.");
}

TEST_F(ComponentTest, ShortAnswerIsAcceptedOnlyWithTheShortTransferFlag) {
    auto component = AttachKelvora(Faults{.answerLength = 1}).component;
    ASSERT_TRUE(component);

    // Four bytes are asked for and one comes. The default flags allow a short transfer, so this
    // succeeds with a count of 1, and Echo returns the low byte of the value first.
    const CallResult accepted = Request(*component.Get(), InRequest().Value(0x5A).Count(4));
    EXPECT_EQ(accepted.status, 0u);
    EXPECT_EQ(accepted.count, 1);
    EXPECT_EQ((*accepted.array)[0], 0x5A);

    // The same exchange without the flag: the status turns into a failure, but count and data are
    // filled in as before.
    const CallResult refused = Request(*component.Get(), InRequest().Value(0x5B).Count(4).Flags(0));
    EXPECT_EQ(refused.status, UsbioStatusShortAnswer);
    EXPECT_EQ(refused.count, 1) << "the bytes received are still written back";
    EXPECT_EQ((*refused.array)[0], 0x5B);

    const CallResult exact = Request(*component.Get(), InRequest().Value(0x5C).Count(1).Flags(0));
    EXPECT_EQ(exact.status, 0u) << "an answer of the length asked is not short";
    EXPECT_EQ(exact.count, 1);
}

TEST_F(ComponentTest, IndexOutsideTheListIsRefused) {
    bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    auto component = MakeComponent();
    EXPECT_EQ(Attach(*component.Get(), 0), UsbioStatusIndexOutsideList) << "nothing listed yet";
    ASSERT_EQ(List(*component.Get()), 1);
    // With one device listed only index 0 is valid. -1 and 1 are its direct neighbours, and
    // 0x7FFFFFFF is the largest LONG.
    for (LONG index : {LONG{-1}, LONG{1}, LONG{7}, LONG{0x7FFFFFFF}}) {
        EXPECT_EQ(Attach(*component.Get(), index), UsbioStatusIndexOutsideList) << index;
    }
    // The refused attempts must leave the list usable.
    EXPECT_EQ(Attach(*component.Get(), 0), 0u);
    const std::string text = Text(*component.Get(), UsbioStatusIndexOutsideList);
    EXPECT_NE(text.find("List the devices again"), std::string::npos) << text;
}

TEST_F(ComponentTest, BadArgumentsAreRefusedWithoutARequestReachingTheDevice) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);
    // Taken after attaching, so that requests made on the way there are not counted against the
    // refusals.
    const std::size_t requestsBefore = bus_.Requests(device).size();

    struct Case {
        const char* what{};
        InRequest in;
        StatusCode status{};
    };
    // Each row changes one argument of an otherwise good request, so the status can come from that
    // argument alone. The upper limits follow the setup packet: a request code has 8 bits, so 256
    // is the first too large, while value and index have 16, so 0x10000 is. An unusable count has
    // a status of its own.
    const Case cases[] = {
        {"count below 0", InRequest().Count(-1), UsbioStatusArrayUnusable},
        {"count above 4096", InRequest().Count(4097), UsbioStatusArrayUnusable},
        {"recipient 4", InRequest().Recipient(4), UsbioStatusInvalidParameter},
        {"recipient -1", InRequest().Recipient(-1), UsbioStatusInvalidParameter},
        {"request type 3", InRequest().RequestType(3), UsbioStatusInvalidParameter},
        {"request type -1", InRequest().RequestType(-1), UsbioStatusInvalidParameter},
        {"unknown flag", InRequest().Flags(1), UsbioStatusInvalidParameter},
        {"reserved 1", InRequest().Reserved(1), UsbioStatusInvalidParameter},
        {"request 256", InRequest().Request(256), UsbioStatusInvalidParameter},
        {"request -1", InRequest().Request(-1), UsbioStatusInvalidParameter},
        {"value 0x10000", InRequest().Value(0x10000), UsbioStatusInvalidParameter},
        {"value -1", InRequest().Value(-1), UsbioStatusInvalidParameter},
        {"index 0x10000", InRequest().Index(0x10000), UsbioStatusInvalidParameter},
        {"index -1", InRequest().Index(-1), UsbioStatusInvalidParameter},
    };
    for (const Case& c : cases) {
        const CallResult refused = Request(*component.Get(), c.in);
        EXPECT_EQ(refused.result, S_OK) << c.what;
        EXPECT_EQ(refused.status, c.status) << c.what;
        // For a count of -1 the helper passes an empty array, yet the caller's variable must still
        // read -1 afterwards.
        EXPECT_EQ(refused.count, c.in.count) << c.what << ": the caller's count stays";
        EXPECT_FALSE(refused.replaced) << c.what;
    }
    // The array of 18 elements would hold a descriptor, so the count alone causes the refusal.
    for (LONG count : {LONG{0}, LONG{-5}}) {
        const CallResult descriptor = ReadDescriptor(*component.Get(), count, 18);
        EXPECT_EQ(descriptor.status, UsbioStatusArrayUnusable) << count;
        EXPECT_EQ(descriptor.count, count);
    }
    EXPECT_EQ(bus_.Requests(device).size(), requestsBefore);
    ExpectOwnText(*component.Get(), UsbioStatusInvalidParameter,
                  "Request parameter out of range; nothing was sent.");
}

TEST_F(ComponentTest, LockedArrayThatMustBeReplacedIsRefusedAndLeftToTheCaller) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);
    const std::size_t requestsBefore = bus_.Requests(device).size();

    // One element cannot hold the two bytes asked for, so the component would have to replace the
    // array. SafeArrayAccessData locks it, and a locked array cannot be destroyed. The Request
    // helper never locks its array, hence the direct call.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    SAFEARRAY* const held = array;
    LONG count = 2;
    StatusCode status = 0;
    // After the count come recipient 0, request type 2, flags 2 and reserved 0, the same kind of
    // request that InRequest makes by default.
    EXPECT_EQ(component->ControlInRequest(&array, &count, 0, 2, 2, 0, Echo, 0, 0, &status), S_OK);
    EXPECT_EQ(status, UsbioStatusArrayUnusable);
    EXPECT_EQ(array, held);
    EXPECT_EQ(bus_.Requests(device).size(), requestsBefore);
    // Unlock first: SafeArrayDestroy fails on a locked array, and TearDown would then report a
    // leak.
    SafeArrayUnaccessData(array);
    SafeArrayDestroy(array);
}
