// SPDX-License-Identifier: MIT
// The component's working path against the virtual device: listing, attaching, the descriptor
// and the device's vendor requests.

#include <set>

#include "tests/usbiocom/ComponentFixture.h"

using kelvora::vdev::RequestRecord;

namespace {

// By value: the records come in a fresh vector on every call.
RequestRecord LastRequest(const std::vector<RequestRecord>& requests) {
    // With no records it gives a default one, so a test fails on a comparison instead of calling
    // back() on an empty vector.
    return requests.empty() ? RequestRecord{} : requests.back();
}

}  // namespace

// The GUID must match as a whole apart from letter case. A different last digit, missing braces, a
// space at the end and an empty text each list nothing.
TEST_F(ComponentTest, ListsEveryDeviceForTheDriverGuidInEitherCaseAndNoneForAnyOther) {
    bus_.AddDevice(0x1234, 0x0001);
    bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    bus_.AddDevice(0x1234, 0x0002);
    auto component = MakeComponent();

    struct Case {
        const char* guid;
        LONG devices;
    };
    for (const Case& c : {Case{"{325ddf96-938c-11d3-9e34-0080c82727f4}", 3},
                          Case{"{325DDF96-938C-11D3-9E34-0080C82727F4}", 3},
                          Case{"{325ddf96-938c-11d3-9e34-0080c82727f5}", 0},
                          Case{"325ddf96-938c-11d3-9e34-0080c82727f4", 0},
                          Case{"{325ddf96-938c-11d3-9e34-0080c82727f4} ", 0}, Case{"", 0}}) {
        EXPECT_EQ(List(*component.Get(), c.guid), c.devices) << c.guid;
    }
    // Starts at -1, so the 0 below must have been written by ListDevices. COM treats a null BSTR
    // as an empty string, so it lists nothing and is no error.
    LONG count = -1;
    EXPECT_EQ(component->ListDevices(nullptr, &count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(ComponentTest, EachListShowsTheDevicesPluggedInNow) {
    const auto first = bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    auto component = MakeComponent();
    EXPECT_EQ(List(*component.Get()), 1);
    bus_.AddDevice(0x1234, 0x0001);
    EXPECT_EQ(List(*component.Get()), 2);
    bus_.Unplug(first);
    EXPECT_EQ(List(*component.Get()), 1);
    // Index 0 now has to mean the device that is left. The descriptor read below tells a fresh
    // list from one that still holds the unplugged Kelvora.
    ASSERT_EQ(Attach(*component.Get(), 0), 0u);
    const CallResult descriptor = ReadDescriptor(*component.Get(), 18, 18);
    ASSERT_EQ(descriptor.status, 0u);
    EXPECT_EQ(IdsOf(*descriptor.array), (std::pair<std::uint16_t, std::uint16_t>(0x1234, 0x0001)));
}

TEST_F(ComponentTest, AnotherGuidEmptiesTheListThatAttachUses) {
    bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    auto component = MakeComponent();
    ASSERT_EQ(List(*component.Get()), 1);
    // Shows that index 0 works with the first list, so the refusal further down can only come from
    // the second.
    EXPECT_EQ(Attach(*component.Get(), 0), 0u);
    ASSERT_EQ(List(*component.Get(), "{00000000-0000-0000-0000-000000000000}"), 0);
    EXPECT_EQ(Attach(*component.Get(), 0), UsbioStatusIndexOutsideList);
}

TEST_F(ComponentTest, EachListedDeviceDeliversItsOwnDescriptorWithTheIdsAtBytes8To11) {
    bus_.AddDevice(0x1234, 0x0001);
    bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    bus_.AddDevice(0xABCD, 0xEF01);
    auto component = MakeComponent();
    const LONG count = List(*component.Get());
    ASSERT_EQ(count, 3);

    // A set, because the order in which the devices are listed isn't part of what is tested.
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    for (LONG index = 0; index < count; ++index) {
        ASSERT_EQ(Attach(*component.Get(), index), 0u) << index;
        const CallResult descriptor = ReadDescriptor(*component.Get(), 4096, 4096);
        EXPECT_EQ(descriptor.result, S_OK);
        ASSERT_EQ(descriptor.status, 0u) << Text(*component.Get(), descriptor.status);
        EXPECT_EQ(descriptor.count, 18);
        EXPECT_FALSE(descriptor.replaced) << "a large enough array is used as it is";
        // The array keeps its 4096 elements and only the count tells how many are filled, so a
        // caller must go by the count and not by the array's size.
        ASSERT_EQ(descriptor.array->size(), 4096u);
        EXPECT_EQ((*descriptor.array)[0], 18) << "bLength";
        EXPECT_EQ((*descriptor.array)[1], 1) << "bDescriptorType: device";
        seen.insert(IdsOf(*descriptor.array));
        // Detaches before the next index, as the program's walk does. Attaching over an open
        // device has a test of its own.
        EXPECT_EQ(component->DetachDevice(), S_OK);
    }
    EXPECT_EQ(seen, (std::set<std::pair<std::uint16_t, std::uint16_t>>{
                        {0x1234, 0x0001}, {KelvoraVendor, KelvoraProduct}, {0xABCD, 0xEF01}}));
}

TEST_F(ComponentTest, DescriptorBytesMatchTheDeviceAndTheRequestIsAStandardGetDescriptor) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);

    const CallResult descriptor = ReadDescriptor(*component.Get(), 4096, 4096);
    ASSERT_EQ(descriptor.status, 0u);
    // Both IDs stand low byte first: C0 16 is vendor 0x16C0 and DC 05 is product 0x05DC.
    EXPECT_EQ(std::vector(descriptor.array->begin() + 8, descriptor.array->begin() + 12),
              (std::vector<std::uint8_t>{0xC0, 0x16, 0xDC, 0x05}));
    // Request 6 with type 0x80 is the standard GET_DESCRIPTOR. The high byte of the value, 1,
    // selects the device descriptor and the low byte its index 0.
    const RequestRecord sent = LastRequest(bus_.Requests(device));
    EXPECT_EQ(sent, (RequestRecord{0x80, 6, 0x0100, 0, 18, "ok"}))
        << "at most the 18 bytes of a device descriptor are asked for";
}

TEST_F(ComponentTest, DescriptorArrayIsReplacedOnlyWhenMissingOrTooSmall) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);

    struct Case {
        LONG count{};
        std::optional<ULONG> arraySize;
        LONG delivered{};
        bool replaced{};
        std::size_t arrayAfter{};
    };
    // The array is measured against the bytes delivered, not against the count. Count 4096 with 4
    // elements delivers 18 and needs a new array, while count 30 with 20 elements also delivers
    // 18, which fits, so the array stays.
    for (const Case& c : {Case{4096, 4, 18, true, 18}, Case{4096, std::nullopt, 18, true, 18},
                          Case{18, 18, 18, false, 18}, Case{8, 8, 8, false, 8},
                          Case{8, std::nullopt, 8, true, 8}, Case{30, 20, 18, false, 20}}) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", array "
                                        << (c.arraySize ? std::to_string(*c.arraySize) : "none"));
        const CallResult descriptor = ReadDescriptor(*component.Get(), c.count, c.arraySize);
        EXPECT_EQ(descriptor.status, 0u) << Text(*component.Get(), descriptor.status);
        EXPECT_EQ(descriptor.count, c.delivered);
        EXPECT_EQ(descriptor.replaced, c.replaced);
        ASSERT_TRUE(descriptor.array);
        EXPECT_EQ(descriptor.array->size(), c.arrayAfter);
        // The first byte is the descriptor's own length field, so it reads 18 even when just 8
        // bytes were fetched.
        EXPECT_EQ((*descriptor.array)[0], 18);
        // The smaller of the count and 18 goes out on the bus: 8 for a count of 8, 18 for 30 or
        // 4096.
        EXPECT_EQ(LastRequest(bus_.Requests(device)).length, std::min<LONG>(c.count, 18));
    }
}

TEST_F(ComponentTest, VendorRequestsReachTheDeviceAndTheirAnswersStandFromElement0) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);

    // The device echoes the value low byte first, so 0x12A5 comes back as A5 12.
    const CallResult echo =
        Request(*component.Get(), InRequest().Request(Echo).Value(0x12A5).Count(2));
    EXPECT_EQ(echo.result, S_OK);
    EXPECT_EQ(echo.status, 0u);
    EXPECT_EQ(echo.count, 2);
    EXPECT_EQ(*echo.array, (std::vector<std::uint8_t>{0xA5, 0x12}));
    EXPECT_EQ(LastRequest(bus_.Requests(device)), (RequestRecord{0xC0, 0, 0x12A5, 0, 2, "ok"}));

    struct Step {
        LONG request;
        LONG bit;
        std::uint8_t outputsAfter;
    };
    // The steps build on each other, so their order matters: 0x08, then with bit 7 0x88, without
    // bit 3 0x80, with bit 0 0x81, without bit 7 0x01. Each shows that the other bits are left
    // alone.
    for (const Step& step : {Step{SetBit, 3, 0x08}, Step{SetBit, 7, 0x88}, Step{ResetBit, 3, 0x80},
                             Step{SetBit, 0, 0x81}, Step{ResetBit, 7, 0x01}}) {
        SCOPED_TRACE(testing::Message() << "request " << step.request << " bit " << step.bit);
        // A bit command goes out as a read of 1 byte that the device leaves unanswered. The count
        // must then drop from 1 to 0 with a status of success, so a short answer is no error.
        const CallResult changed =
            Request(*component.Get(), InRequest().Request(step.request).Index(step.bit).Count(1));
        EXPECT_EQ(changed.status, 0u) << Text(*component.Get(), changed.status);
        EXPECT_EQ(changed.count, 0) << "the device answers nothing to a bit command";
        EXPECT_EQ(bus_.Outputs(device), step.outputsAfter);
        EXPECT_EQ(LastRequest(bus_.Requests(device)),
                  (RequestRecord{0xC0, static_cast<std::uint8_t>(step.request), 0,
                                 static_cast<std::uint16_t>(step.bit), 1, "ok"}));

        // Asks the device itself for its outputs, so the answer that arrives through the component
        // is held against the same value as the one read from the bus.
        const CallResult status =
            Request(*component.Get(), InRequest().Request(GetStatus).Count(2));
        EXPECT_EQ(status.status, 0u);
        // Only the first byte is used below, so one byte is enough even though two were asked for.
        ASSERT_GE(status.count, 1);
        EXPECT_EQ((*status.array)[0], step.outputsAfter);
    }
}

TEST_F(ComponentTest, ControlArrayIsReplacedWhenSmallerThanTheCountAndKeptOtherwise) {
    auto component = AttachKelvora().component;
    ASSERT_TRUE(component);

    // Two bytes don't fit into one element, so a new array is made and the echo of 0x0177 stands
    // in it as 77 01.
    const CallResult small =
        Request(*component.Get(), InRequest().Value(0x0177).Count(2).ArraySize(1));
    EXPECT_EQ(small.status, 0u);
    EXPECT_TRUE(small.replaced);
    EXPECT_EQ(*small.array, (std::vector<std::uint8_t>{0x77, 0x01}));

    const CallResult missing =
        Request(*component.Get(), InRequest().Value(0x0042).Count(2).ArraySize(std::nullopt));
    EXPECT_EQ(missing.status, 0u);
    EXPECT_TRUE(missing.replaced);
    EXPECT_EQ(*missing.array, (std::vector<std::uint8_t>{0x42, 0x00}));

    // Two bytes fit into 8 elements, so the caller's array is kept: 33 00 from the echo, then the
    // six elements the answer doesn't reach.
    const CallResult large =
        Request(*component.Get(), InRequest().Value(0x0033).Count(2).ArraySize(8));
    EXPECT_EQ(large.status, 0u);
    EXPECT_FALSE(large.replaced);
    EXPECT_EQ(*large.array, (std::vector<std::uint8_t>{0x33, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ComponentTest, CountZeroSendsARequestWithoutDataStage) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);

    // A request without data still has to act on the device: bit 5 set gives 1 << 5 = 0x20. The
    // record below shows a length of 0.
    const CallResult none = Request(
        *component.Get(), InRequest().Request(SetBit).Index(5).Count(0).ArraySize(std::nullopt));
    EXPECT_EQ(none.status, 0u);
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(none.array) << "no array is made for no data";
    EXPECT_EQ(bus_.Outputs(device), 0x20);
    EXPECT_EQ(LastRequest(bus_.Requests(device)), (RequestRecord{0xC0, 2, 0, 5, 0, "ok"}));
}

TEST_F(ComponentTest, FixedArgumentsBuildTheRequestTypeTheDeviceReceives) {
    auto [device, component] = AttachKelvora();
    ASSERT_TRUE(component);

    struct Case {
        LONG recipient;
        LONG requestType;
        std::uint8_t bmRequestType;
    };
    // The expected byte is 0x80 for the direction, the request type shifted left by 5, and the
    // recipient. Type 2 and recipient 1 give 0x80 + 0x40 + 1 = 0xC1; type 0 and recipient 3 give
    // 0x83.
    for (const Case& c : {Case{0, 2, 0xC0}, Case{1, 2, 0xC1}, Case{2, 2, 0xC2}, Case{3, 2, 0xC3},
                          Case{0, 1, 0xA0}, Case{1, 1, 0xA1}, Case{3, 0, 0x83}}) {
        // The value and the index differ in every byte, so fields or bytes that change places
        // would show in the record. The outcome of the call isn't checked, only what reached the
        // bus.
        Request(*component.Get(), InRequest()
                                      .Request(9)
                                      .Value(0x0102)
                                      .Index(0x0304)
                                      .Count(3)
                                      .Recipient(c.recipient)
                                      .RequestType(c.requestType));
        const RequestRecord sent = LastRequest(bus_.Requests(device));
        EXPECT_EQ(sent.type, c.bmRequestType) << c.recipient << "," << c.requestType;
        EXPECT_EQ(sent.request, 9);
        EXPECT_EQ(sent.value, 0x0102);
        EXPECT_EQ(sent.index, 0x0304);
        EXPECT_EQ(sent.length, 3);
    }
}

TEST_F(ComponentTest, AttachingAgainClosesTheOldDeviceAndRequestsGoToTheNewOne) {
    const auto first = bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    const auto second = bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    auto component = MakeComponent();
    // Both devices carry the same IDs, so the test tells them apart by their outputs and not by
    // their descriptors.
    ASSERT_EQ(List(*component.Get()), 2);

    std::set<std::size_t> reached;
    for (LONG index : {0, 1}) {
        ASSERT_EQ(Attach(*component.Get(), index), 0u);
        // The index also serves as the bit number: the first attach sets bit 0 and the second bit
        // 1.
        EXPECT_EQ(Request(*component.Get(), InRequest().Request(SetBit).Index(index)).status, 0u);
    }
    // Each attach opened a different device; each got exactly one of the two bit commands.
    EXPECT_EQ(bus_.Outputs(first) | bus_.Outputs(second), 0x03);
    EXPECT_NE(bus_.Outputs(first), bus_.Outputs(second));

    // Two devices have the indexes 0 and 1, so 2 is the first index past the list.
    EXPECT_EQ(Attach(*component.Get(), 2), UsbioStatusIndexOutsideList);
    EXPECT_EQ(Request(*component.Get(), InRequest()).status, UsbioStatusNoDeviceAttached)
        << "a failed attach leaves nothing attached";
}

TEST_F(ComponentTest, TwoInstancesOnOneDeviceShareItsState) {
    const auto device = bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    auto first = MakeComponent();
    auto second = MakeComponent();
    // Each instance lists and attaches for itself, so both have the same device open at once.
    ASSERT_GE(AttachById(*first.Get(), KelvoraVendor, KelvoraProduct), 0);
    ASSERT_GE(AttachById(*second.Get(), KelvoraVendor, KelvoraProduct), 0);

    EXPECT_EQ(Request(*first.Get(), InRequest().Request(SetBit).Index(2)).status, 0u);
    // The bit set through the first instance is read through the second: 1 << 2 = 0x04. The state
    // therefore lives in the device and not in an instance.
    const CallResult seen = Request(*second.Get(), InRequest().Request(GetStatus));
    EXPECT_EQ(seen.status, 0u);
    EXPECT_EQ((*seen.array)[0], 0x04);

    // Detaching closes only the first instance's hold on the device. The second can still clear
    // the bit, which brings the outputs back to 0.
    EXPECT_EQ(first->DetachDevice(), S_OK);
    EXPECT_EQ(Request(*first.Get(), InRequest()).status, UsbioStatusNoDeviceAttached);
    EXPECT_EQ(Request(*second.Get(), InRequest().Request(ResetBit).Index(2)).status, 0u);
    EXPECT_EQ(bus_.Outputs(device), 0x00);
}

TEST_F(ComponentTest, DetachWithoutDeviceDoesNothingAndRequestsThenReportNoDevice) {
    bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    auto component = MakeComponent();
    // Called before any list or attach, and twice in a row further down: S_OK each time, so
    // callers may detach without knowing whether a device is open.
    EXPECT_EQ(component->DetachDevice(), S_OK);
    ASSERT_EQ(List(*component.Get()), 1);
    ASSERT_EQ(Attach(*component.Get(), 0), 0u);
    EXPECT_EQ(component->DetachDevice(), S_OK);
    EXPECT_EQ(component->DetachDevice(), S_OK);

    const CallResult request = Request(*component.Get(), InRequest());
    EXPECT_EQ(request.status, UsbioStatusNoDeviceAttached);
    EXPECT_EQ(request.count, 2) << "a failure leaves the caller's count";
    const CallResult descriptor = ReadDescriptor(*component.Get(), 4096, 4096);
    EXPECT_EQ(descriptor.status, UsbioStatusNoDeviceAttached);
    // The same rule as for the request above: a caller must check the status before using the
    // count, because after a failure it still holds what was asked for.
    EXPECT_EQ(descriptor.count, 4096);
}
