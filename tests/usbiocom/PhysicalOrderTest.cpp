// SPDX-License-Identifier: MIT
// The component lists devices in physical order, bus number and then port, whatever order they
// were plugged in; so "the first Kelvora" is the same device every time.

#include "tests/usbiocom/ComponentFixture.h"

namespace {

struct Place {
    unsigned bus;
    unsigned port;
};

TEST_F(ComponentTest, ListsDevicesByBusThenPort) {
    // Plugged in an order that neither the addresses nor the system's path order ("1-10" before
    // "1-2") follow.
    const Place plugged[] = {{2, 1}, {1, 10}, {1, 2}, {2, 3}, {1, 1}};
    for (std::size_t i = 0; i < std::size(plugged); ++i) {
        bus_.AddDeviceAt(plugged[i].bus, plugged[i].port, 0x1000, static_cast<std::uint16_t>(i));
    }
    auto component = MakeComponent();
    ASSERT_EQ(List(*component.Get()), static_cast<LONG>(std::size(plugged)));
    std::vector<std::uint16_t> listed;
    for (LONG index = 0; index < static_cast<LONG>(std::size(plugged)); ++index) {
        ASSERT_EQ(Attach(*component.Get(), index), 0u);
        const CallResult descriptor = ReadDescriptor(*component.Get(), 4096, 4096);
        ASSERT_EQ(descriptor.status, 0u);
        listed.push_back(IdsOf(*descriptor.array).second);
    }
    // 1-1, 1-2, 1-10, 2-1, 2-3.
    EXPECT_EQ(listed, (std::vector<std::uint16_t>{4, 2, 1, 0, 3}));
}

TEST_F(ComponentTest, OfTwoKelvorasTheOpenAlwaysTakesTheFirstInPhysicalOrder) {
    // libusb itself lists these two the other way round (here: by path, backwards).
    const auto later = bus_.AddDeviceAt(1, 3, KelvoraVendor, KelvoraProduct);
    const auto first = bus_.AddDeviceAt(1, 2, KelvoraVendor, KelvoraProduct);
    for (int open = 0; open < 3; ++open) {
        auto component = MakeComponent();  // a new instance and a new list, as every open makes
        ASSERT_EQ(AttachById(*component.Get(), KelvoraVendor, KelvoraProduct), 0);
        const LONG bit = open;
        ASSERT_EQ(Request(*component.Get(), InRequest().Request(SetBit).Index(bit).Count(0)).status,
                  0u);
        EXPECT_EQ(bus_.Outputs(first), static_cast<std::uint8_t>((2U << open) - 1)) << open;
        EXPECT_EQ(bus_.Outputs(later), 0u) << "the Kelvora further along is never opened";
    }
}

}  // namespace
