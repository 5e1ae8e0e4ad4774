// SPDX-License-Identifier: MIT
// The component's second and third interfaces: where each listed device sits on the bus, and
// the IDs it is listed with.

#include <map>

#include "platform/usbiocom/contract/IUSBIODeviceLocation.h"
#include "platform/usbiocom/contract/IUSBIOListedIds.h"
#include "tests/usbiocom/ComponentFixture.h"

namespace {

// Checks the bus, port path and IDs that the component reports for each index of its device list,
// through two further interfaces queried from its first one. The fixture puts three devices on the
// virtual bus and makes the component, but each test has to call List itself before an index means
// anything. An index outside the list gives a status and cleared outputs, while a null pointer
// gives E_POINTER.
struct Location {
    HRESULT result = E_UNEXPECTED;
    StatusCode status = 0xFFFFFFFF;
    LONG bus = -1;
    std::string portPath;
};

// The results start at values that a call must overwrite, such as bus -1, so an output left
// untouched shows up in the checks.
Location Locate(IUSBIODeviceLocation& location, LONG index) {
    Location out;
    BStr path;
    out.result =
        location.DeviceLocation(index, &out.bus, path.ReleaseAndGetAddressOf(), &out.status);
    out.portPath = path.Narrow();
    return out;
}

class ComponentLocation : public ComponentTest {
  protected:
    void SetUp() override {
        // Runs first so that the base records the live arrays and strings before the component
        // exists.
        ComponentTest::SetUp();
        // The virtual bus puts device n at port n + 1 of bus 1.
        bus_.AddDevice(0x1111, 0x0001);
        bus_.AddDevice(0x2222, 0x0002);
        bus_.AddDevice(KelvoraVendor, KelvoraProduct);
        component_ = MakeComponent();
        ASSERT_EQ(ComPtr<IUSBIOInterface3>(component_).As(&location_), S_OK)
            << "the component answers to its second interface from its first";
    }
    void TearDown() override {
        // Both pointers are let go before the base compares the live counts. As members they would
        // otherwise outlast TearDown, and whatever the component still held would count as leaked.
        location_.Reset();
        component_.Reset();
        ComponentTest::TearDown();
    }
    ComPtr<UsbioComponent> component_;
    ComPtr<IUSBIODeviceLocation> location_;
};

TEST_F(ComponentLocation, EachListedDeviceIsAtItsOwnPort) {
    // Keyed by vendor so that the test doesn't depend on the order of the list: the descriptor
    // read at an index tells which device it is, and the map gives that device's port.
    const std::map<std::uint16_t, std::string> portOfVendor{
        {0x1111, "1"}, {0x2222, "2"}, {KelvoraVendor, "3"}};
    const LONG count = List(*component_.Get());
    ASSERT_EQ(count, 3);
    for (LONG index = 0; index < count; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        ASSERT_EQ(Attach(*component_.Get(), index), 0u);
        const CallResult descriptor = ReadDescriptor(*component_.Get(), 4096, 4096);
        ASSERT_EQ(descriptor.status, 0u);
        const Location where = Locate(*location_.Get(), index);
        EXPECT_EQ(where.result, S_OK);
        EXPECT_EQ(where.status, 0u);
        EXPECT_EQ(where.bus, 1);
        EXPECT_EQ(where.portPath, portOfVendor.at(IdsOf(*descriptor.array).first));
    }
}

TEST_F(ComponentLocation, AnIndexOutsideTheListHasNoPlace) {
    ASSERT_EQ(List(*component_.Get()), 3);
    // Three devices make 0 to 2 valid, so -1 and 3 lie just outside.
    for (const LONG index : {-1, 3, 1000}) {
        SCOPED_TRACE("index " + std::to_string(index));
        const Location where = Locate(*location_.Get(), index);
        EXPECT_EQ(where.result, S_OK);
        EXPECT_EQ(where.status, UsbioStatusIndexOutsideList);
        // Bus 0 and an empty path are written by the call, as Locate starts the bus at -1.
        EXPECT_EQ(where.bus, 0);
        EXPECT_EQ(where.portPath, "");
    }
    // No device is listed under this GUID, so even index 0, valid until now, is refused.
    List(*component_.Get(), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(Locate(*location_.Get(), 0).status, UsbioStatusIndexOutsideList)
        << "another GUID empties the list";
}

TEST_F(ComponentLocation, MissingPointersAreRefusedWithTheMethodNamed) {
    ASSERT_EQ(List(*component_.Get()), 3);
    LONG bus = 0;
    BSTR path = nullptr;
    StatusCode status = 0;
    // A braced list is evaluated from left to right, so the error text read below is the one left
    // after the call without a status pointer.
    for (const HRESULT result : {location_->DeviceLocation(0, nullptr, &path, &status),
                                 location_->DeviceLocation(0, &bus, nullptr, &status),
                                 location_->DeviceLocation(0, &bus, &path, nullptr)}) {
        EXPECT_EQ(result, E_POINTER);
    }
    EXPECT_NE(ErrorDescription().find("DeviceLocation"), std::string::npos);
    // Two of the calls were given `&path`; it must still be null, which also leaves nothing to
    // free.
    EXPECT_EQ(path, nullptr) << "no string is handed out";
}

TEST_F(ComponentLocation, EachListedDeviceTellsItsIdsWithoutBeingOpened) {
    ComPtr<IUSBIOListedIds> listed;
    ASSERT_EQ(ComPtr<IUSBIOInterface3>(component_).As(&listed), S_OK);
    ASSERT_EQ(List(*component_.Get()), 3);
    // Compared by index, so the list is expected in the order in which SetUp added the devices.
    const std::pair<LONG, LONG> expected[] = {
        {0x1111, 0x0001}, {0x2222, 0x0002}, {KelvoraVendor, KelvoraProduct}};
    for (LONG index = 0; index < 3; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        LONG vendor = -1;
        LONG product = -1;
        StatusCode status = 0xFFFFFFFF;
        EXPECT_EQ(listed->ListedIds(index, &vendor, &product, &status), S_OK);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(std::pair(vendor, product), expected[index]);
    }
    // Device 2 is the Kelvora, the third one added. An empty request record shows that its IDs
    // were told without asking it.
    EXPECT_TRUE(bus_.Requests(2).empty()) << "nothing was asked of the Kelvora";
    LONG vendor = -1;
    LONG product = -1;
    StatusCode status = 0;
    EXPECT_EQ(listed->ListedIds(3, &vendor, &product, &status), S_OK);
    EXPECT_EQ(status, UsbioStatusIndexOutsideList);
    // Both IDs go from -1 to 0, so a caller never sees stale values for a bad index.
    EXPECT_EQ(std::pair(vendor, product), (std::pair<LONG, LONG>(0, 0)));
    // Index 0 is valid, so only the null vendor pointer can cause the refusal.
    EXPECT_EQ(listed->ListedIds(0, nullptr, &product, &status), E_POINTER);
}

}  // namespace
