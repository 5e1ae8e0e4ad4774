// SPDX-License-Identifier: MIT
// The bus as libusb sees it, in this process; runs under umockdev-wrapper.

#include "virtual-device/VirtualUsbBus.h"

#include <libusb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "virtual-device/UsbDescriptors.h"

namespace kelvora::vdev {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Drives a virtual USB bus through the real libusb in one process and compares both sides: what
// libusb returns, and what the bus itself recorded. A test typically adds devices to bus_, calls
// StartLibusb, gets a handle through OpenAt or Open, and sends control transfers with the small
// request helpers. Results are then matched with the bus's Outputs and Requests, which are
// addressed by the position in which a device was added. Faults, unplugging and silence are set on
// the bus and must surface as libusb errors. The fixture owns the handles and device references it
// gives out.
constexpr std::uint16_t kVendor = 0x16C0;
constexpr std::uint16_t kProduct = 0x05DC;
// Bit 7 is the direction (device to host), 0x40 marks a vendor request, and the low bits 0 address
// the device. The requests that carry no data use it too: the same set request sent as 0x40 is
// expected to stall.
constexpr std::uint8_t kVendorIn = 0xC0;
// Far above the 400 ms delay used below, so a slow answer still arrives; tests that want a timeout
// pass a short one of their own.
constexpr unsigned kTimeoutMs = 5000;

// The outcome of one control transfer. An error and a successful transfer without data both leave
// data empty, so result has to be looked at to tell them apart.
struct Transfer {
    int result;  // libusb's: bytes transferred or an error
    Bytes data;
};

// Sends one control transfer and cuts the buffer down to the bytes that really moved. With length
// 2 and an answer of 1 byte, result is 1 and data holds one byte; with LIBUSB_ERROR_PIPE it holds
// none.
Transfer Control(libusb_device_handle* handle, std::uint8_t type, std::uint8_t request,
                 std::uint16_t value, std::uint16_t index, std::uint16_t length,
                 unsigned timeoutMs = kTimeoutMs) {
    // A filler other than zero, so that a byte counted as transferred but never written does not
    // pass for a real 0.
    Bytes buffer(length, 0xEE);
    // libusb's names for the same fields:
    // NOLINTBEGIN(readability-suspicious-call-argument)
    const int result =
        libusb_control_transfer(handle, type, request, value, index,
                                buffer.empty() ? nullptr : buffer.data(), length, timeoutMs);
    // NOLINTEND(readability-suspicious-call-argument)
    buffer.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return {result, buffer};
}

// Request 0 sends value back with the low byte first: 0x12FE comes back as FE 12.
Transfer Echo(libusb_device_handle* handle, std::uint16_t value, unsigned timeoutMs = kTimeoutMs) {
    return Control(handle, kVendorIn, 0, value, 0, 2, timeoutMs);
}
// Request 1 answers two bytes: the outputs as a bit mask, then 0.
Transfer GetStatus(libusb_device_handle* handle) {
    return Control(handle, kVendorIn, 1, 0, 0, 2);
}
// Request 2 takes the bit number in index and has no data stage, so success is result 0, not a
// positive count. Numbers over 7 stall.
Transfer SetBit(libusb_device_handle* handle, std::uint16_t bit) {
    return Control(handle, kVendorIn, 2, 0, bit, 0);
}
// The counterpart of SetBit with the same conventions: bit number in index, result 0 on success.
Transfer ResetBit(libusb_device_handle* handle, std::uint16_t bit) {
    return Control(handle, kVendorIn, 3, 0, bit, 0);
}

class VirtualUsbBusTest : public ::testing::Test {
  protected:
    // The order matters: handles go before the device references, and both before the context they
    // belong to. It also runs after a failed assertion, so a test may return early without leaking
    // what the fixture holds.
    void TearDown() override {
        for (libusb_device_handle* handle : handles_) {
            libusb_close(handle);
        }
        for (libusb_device* device : listed_) {
            libusb_unref_device(device);
        }
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }

    // ASSERT_EQ returns from this helper only; the calling test goes on. Tests add their devices
    // first, so that the first enumeration finds them.
    void StartLibusb() { ASSERT_EQ(libusb_init(&context_), 0); }

    // libusb's devices in bus order (by address), with a reference each, released at the end.
    std::vector<libusb_device*> ListDevices() {
        libusb_device** list = nullptr;
        // A negative count is an error code; the loop below is then skipped and the result is
        // empty.
        const ssize_t count = libusb_get_device_list(context_, &list);
        EXPECT_GE(count, 0) << libusb_error_name(static_cast<int>(count));
        std::vector<libusb_device*> devices;
        for (ssize_t i = 0; i < count; ++i) {
            devices.push_back(list[i]);
        }
        // The 0 frees only the array and keeps the reference libusb took on each device; listed_
        // takes those over.
        libusb_free_device_list(list, 0);
        // Addresses count per bus, so this gives the order of adding only while all devices sit on
        // one bus. A test with several buses has to sort by something else.
        std::sort(devices.begin(), devices.end(), [](libusb_device* a, libusb_device* b) {
            return libusb_get_device_address(a) < libusb_get_device_address(b);
        });
        // Every call brings a new reference per device, so the same pointer may be in here several
        // times and is released as many times.
        listed_.insert(listed_.end(), devices.begin(), devices.end());
        return devices;
    }

    // Returns null after recording a failure that does not stop the test, so callers check the
    // handle before they use it. TearDown closes it unless Close did so earlier.
    libusb_device_handle* Open(libusb_device* device) {
        libusb_device_handle* handle = nullptr;
        const int error = libusb_open(device, &handle);
        EXPECT_EQ(error, 0) << libusb_error_name(error);
        if (handle != nullptr) {
            handles_.push_back(handle);
        }
        return handle;
    }

    // Opens the device at this position in bus order.
    libusb_device_handle* OpenAt(std::size_t position) {
        const auto devices = ListDevices();
        if (position >= devices.size()) {
            ADD_FAILURE() << "libusb lists " << devices.size() << " devices";
            return nullptr;
        }
        return Open(devices[position]);
    }

    // For handles that came from Open or OpenAt and are still open: erasing needs a found element.
    // Taking it out of handles_ keeps TearDown from closing it a second time.
    void Close(libusb_device_handle* handle) {
        handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
        libusb_close(handle);
    }

    // Being a member, it outlives TearDown, so libusb has closed its handles and its context
    // before the bus goes away.
    VirtualUsbBus bus_;
    // Stays null in tests that never start libusb, and TearDown then skips libusb_exit.
    libusb_context* context_ = nullptr;
    std::vector<libusb_device_handle*> handles_;
    std::vector<libusb_device*> listed_;
};

// Placement by explicit bus and port mixed with the automatic choice. Port 1 of bus 1 is taken, so
// AddDevice picks port 2, which is why the later request for 1-2 is refused.
TEST_F(VirtualUsbBusTest, DevicesSitAtTheBusAndPortTheyArePluggedInto) {
    bus_.AddDeviceAt(3, 7, 0x0001, 0x0001);
    bus_.AddDeviceAt(1, 1, 0x0002, 0x0002);
    bus_.AddDevice(0x0003, 0x0003);  // the next free port of bus 1
    bus_.AddDeviceAt(3, 2, 0x0004, 0x0004);
    EXPECT_THROW(bus_.AddDeviceAt(1, 2, 0x0005, 0x0005), std::invalid_argument) << "taken";
    // The values just outside 1 to 255, for the bus and for the port in turn.
    for (const auto& [busNumber, port] :
         {std::pair(0U, 1U), std::pair(1U, 0U), std::pair(256U, 1U), std::pair(1U, 256U)}) {
        EXPECT_THROW(bus_.AddDeviceAt(busNumber, port, 0x0005, 0x0005), std::out_of_range)
            << busNumber << "-" << port;
    }
    // The five refused calls have added nothing.
    EXPECT_EQ(bus_.DeviceCount(), 4U);
    StartLibusb();
    struct Seen {
        std::uint16_t product;
        int bus, port, address;
        bool operator==(const Seen&) const = default;
    };
    // Sorted by product, because addresses repeat across buses: products 1 and 2 both have address
    // 2, on buses 3 and 1.
    std::vector<Seen> seen;
    for (libusb_device* device : ListDevices()) {
        libusb_device_descriptor descriptor{};
        ASSERT_EQ(libusb_get_device_descriptor(device, &descriptor), 0);
        seen.push_back({descriptor.idProduct, libusb_get_bus_number(device),
                        libusb_get_port_number(device), libusb_get_device_address(device)});
    }
    std::sort(seen.begin(), seen.end(),
              [](const Seen& a, const Seen& b) { return a.product < b.product; });
    // Addresses count per bus from 2 (1 is the root hub's).
    EXPECT_EQ(seen, (std::vector<Seen>{{1, 3, 7, 2}, {2, 1, 1, 2}, {3, 1, 2, 3}, {4, 3, 2, 3}}));
}

TEST_F(VirtualUsbBusTest, LibusbListsTheDevicesInBusOrder) {
    EXPECT_EQ(bus_.AddDevice(0x1234, 0x5678), 0U);
    EXPECT_EQ(bus_.AddDevice(kVendor, kProduct), 1U);
    EXPECT_EQ(bus_.AddDevice(0x0001, 0x0002), 2U);
    StartLibusb();
    const auto devices = ListDevices();
    ASSERT_EQ(devices.size(), 3U);
    const std::array<std::array<std::uint16_t, 2>, 3> ids = {
        {{0x1234, 0x5678}, {kVendor, kProduct}, {0x0001, 0x0002}}};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        libusb_device_descriptor descriptor{};
        ASSERT_EQ(libusb_get_device_descriptor(devices[i], &descriptor), 0);
        EXPECT_EQ(descriptor.idVendor, ids[i][0]);
        EXPECT_EQ(descriptor.idProduct, ids[i][1]);
        EXPECT_EQ(descriptor.bDeviceClass, 0xFF);
        EXPECT_EQ(libusb_get_bus_number(devices[i]), 1);
        // Ports start at 1, positions at 0.
        EXPECT_EQ(libusb_get_port_number(devices[i]), i + 1);
        EXPECT_EQ(libusb_get_device_speed(devices[i]), LIBUSB_SPEED_LOW);
    }
}

TEST_F(VirtualUsbBusTest, DescriptorsComeOverTheWire) {
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);

    // Much larger than the answer, so the length of 18 is the device's doing and not a cut made by
    // the host.
    Bytes descriptor(4096);
    int n = libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, descriptor.data(),
                                  static_cast<int>(descriptor.size()));
    ASSERT_EQ(n, 18) << libusb_error_name(n);
    descriptor.resize(18);
    EXPECT_EQ(descriptor, MakeDeviceDescriptor(kVendor, kProduct));

    Bytes configuration(255);
    n = libusb_get_descriptor(handle, LIBUSB_DT_CONFIG, 0, configuration.data(), 255);
    ASSERT_EQ(n, 18) << libusb_error_name(n);
    configuration.resize(18);
    EXPECT_EQ(configuration, MakeConfigurationDescriptor());

    // The value holds the descriptor type in its high byte and the index in its low one: 0x0100 is
    // device descriptor 0, 0x0200 configuration 0. The length recorded is what the host asked for,
    // not the 18 bytes sent. Exact equality also shows that opening the handle sent no requests of
    // its own.
    EXPECT_THAT(bus_.Requests(0), ElementsAre(RequestRecord{0x80, 6, 0x0100, 0, 4096, "ok"},
                                              RequestRecord{0x80, 6, 0x0200, 0, 255, "ok"}));
}

TEST_F(VirtualUsbBusTest, ServesTheFourVendorRequests) {
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);

    const Transfer echo = Echo(handle, 0x12FE);
    EXPECT_EQ(echo.result, 2);
    EXPECT_THAT(echo.data, ElementsAre(0xFE, 0x12));
    EXPECT_EQ(SetBit(handle, 3).result, 0);
    EXPECT_EQ(SetBit(handle, 0).result, 0);
    EXPECT_EQ(SetBit(handle, 7).result, 0);
    EXPECT_EQ(ResetBit(handle, 3).result, 0);
    // Bits 3, 0 and 7 were set and 3 was reset again, which leaves 0x01 + 0x80 = 0x81.
    EXPECT_THAT(GetStatus(handle).data, ElementsAre(0x81, 0));
    EXPECT_EQ(bus_.Outputs(0), 0x81);

    EXPECT_EQ(libusb_release_interface(handle, 0), 0);
    // Claiming and releasing the interface leave no entry; only control requests are recorded, in
    // the order sent.
    EXPECT_THAT(
        bus_.Requests(0),
        ElementsAre(RequestRecord{0xC0, 0, 0x12FE, 0, 2, "ok"},
                    RequestRecord{0xC0, 2, 0, 3, 0, "ok"}, RequestRecord{0xC0, 2, 0, 0, 0, "ok"},
                    RequestRecord{0xC0, 2, 0, 7, 0, "ok"}, RequestRecord{0xC0, 3, 0, 3, 0, "ok"},
                    RequestRecord{0xC0, 1, 0, 0, 2, "ok"}));
}

TEST_F(VirtualUsbBusTest, StallsAreLibusbPipeErrorsAndTheDeviceGoesOn) {
    // One request that must stall; the fields after what go to Control in this order.
    struct Case {
        const char* what;
        std::uint8_t type;
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
        std::uint16_t length;
    };
    const std::vector<Case> cases = {
        {"unknown vendor request", kVendorIn, 9, 0, 0, 2},
        {"bit number over 7", kVendorIn, 2, 0, 8, 0},
        {"host-to-device vendor request", 0x40, 2, 0, 1, 0},
        {"faulted request code", kVendorIn, 1, 0, 0, 2},
        {"a descriptor the device lacks (BOS)", 0x80, 6, 0x0F00, 0, 255},
    };
    // Stalls request code 1, which would otherwise be answered, so the fourth case fails through
    // the fault alone.
    const Faults faults{.stalledRequests = {1}};
    bus_.AddDevice(kVendor, kProduct, faults);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Transfer stalled =
            Control(handle, test.type, test.request, test.value, test.index, test.length);
        EXPECT_EQ(stalled.result, LIBUSB_ERROR_PIPE) << libusb_error_name(stalled.result);
        // Has to come before the Echo below, which appends a record of its own.
        EXPECT_EQ(bus_.Requests(0).back().result, "stall");
        // A stall ends only the request it answers: the next one on the same handle works without
        // any clearing.
        EXPECT_THAT(Echo(handle, 0x0042).data, ElementsAre(0x42, 0x00));
    }
    // The refused attempts to set bit 8 and bit 1 changed no output.
    EXPECT_EQ(bus_.Outputs(0), 0);
}

TEST_F(VirtualUsbBusTest, FaultsOfLengthReachTheHost) {
    // Two separate limits: the descriptor is cut to 8 bytes and the vendor answer to 1. A short
    // answer is a success to libusb, with the smaller count as its result.
    const Faults faults{.descriptorLength = 8, .answerLength = 1};
    bus_.AddDevice(kVendor, kProduct, faults);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);
    Bytes descriptor(4096);
    EXPECT_EQ(libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, descriptor.data(), 4096), 8);
    const Transfer echo = Echo(handle, 0x0203);
    EXPECT_EQ(echo.result, 1);
    // The low byte of 0x0203 goes first, so it is the one that survives the cut.
    EXPECT_THAT(echo.data, ElementsAre(0x03));
}

TEST_F(VirtualUsbBusTest, UnplugGivesNoDeviceToOpenHandlesAndToNewOpens) {
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    const auto devices = ListDevices();
    ASSERT_EQ(devices.size(), 1U);
    libusb_device_handle* handle = Open(devices[0]);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SetBit(handle, 5).result, 0);

    bus_.Unplug(0);
    EXPECT_FALSE(bus_.Present(0));
    EXPECT_EQ(GetStatus(handle).result, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(SetBit(handle, 1).result, LIBUSB_ERROR_NO_DEVICE);
    libusb_device_handle* again = nullptr;
    // The reference from the earlier listing keeps devices[0] valid as an object, though its
    // device node is gone.
    EXPECT_EQ(libusb_open(devices[0], &again), LIBUSB_ERROR_NO_DEVICE);
    // The bus still reports the state from before the unplugging: bit 5 is set, and the later
    // attempt at bit 1 left no trace.
    EXPECT_EQ(bus_.Outputs(0), 1 << 5);

    // A fresh enumeration does not find it any more.
    libusb_context* fresh = nullptr;
    ASSERT_EQ(libusb_init(&fresh), 0);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(fresh, &list), 0);
    libusb_free_device_list(list, 1);
    libusb_exit(fresh);
}

TEST_F(VirtualUsbBusTest, UnplugAfterFaultTakesTheDeviceOffTheBus) {
    // Two requests are answered; the third triggers the unplugging and is itself lost.
    const Faults faults{.unplugAfter = 2};
    bus_.AddDevice(kVendor, kProduct, faults);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SetBit(handle, 2).result, 0);
    EXPECT_EQ(GetStatus(handle).result, 2);
    EXPECT_TRUE(bus_.Present(0));
    EXPECT_EQ(Echo(handle, 7).result, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(bus_.Present(0));
    EXPECT_EQ(Echo(handle, 8).result, LIBUSB_ERROR_NO_DEVICE);
    // Requests that found the device gone are recorded too, both the one that set off the fault
    // and the one after it.
    EXPECT_THAT(bus_.Requests(0), ElementsAre(RequestRecord{0xC0, 2, 0, 2, 0, "ok"},
                                              RequestRecord{0xC0, 1, 0, 0, 2, "ok"},
                                              RequestRecord{0xC0, 0, 7, 0, 2, "gone"},
                                              RequestRecord{0xC0, 0, 8, 0, 2, "gone"}));
}

// Plugged in again: at the same port under a new address, powered up afresh, its log going on;
// a handle on the old node stays gone.
TEST_F(VirtualUsbBusTest, APluggedInDeviceIsFreshAtItsPortAndOldHandlesStayGone) {
    bus_.AddDevice(kVendor, kProduct, Faults{.unplugAfter = 1});
    // Called in umockdev's worker thread for the fault, in this one for nothing here.
    std::mutex vanishedMutex;
    // Positions of vanished devices, guarded by vanishedMutex because the callback can run in
    // another thread.
    std::vector<std::size_t> vanished;
    bus_.OnVanished([&](std::size_t device) {
        std::lock_guard lock(vanishedMutex);
        vanished.push_back(device);
    });
    StartLibusb();
    libusb_device_handle* old = OpenAt(0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(SetBit(old, 6).result, 0);
    // The second request exceeds the limit of one, so it takes the device off the bus.
    EXPECT_EQ(GetStatus(old).result, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_THROW(bus_.Plug(1), std::out_of_range);
    const std::string oldNode = bus_.NodePath(0);
    bus_.Plug(0);
    EXPECT_THROW(bus_.Plug(0), std::logic_error) << "plugged in already";
    EXPECT_TRUE(bus_.Present(0));
    EXPECT_NE(bus_.NodePath(0), oldNode);
    // Bit 6 was set before the device vanished; plugging in starts again from 0.
    EXPECT_EQ(bus_.Outputs(0), 0);

    // A separate context makes a new enumeration, which finds the new node. Its handle and list
    // are not known to the fixture, so they are released here, the handle before the context.
    libusb_context* fresh = nullptr;
    ASSERT_EQ(libusb_init(&fresh), 0);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(fresh, &list), 1);
    EXPECT_EQ(libusb_get_port_number(list[0]), 1);
    libusb_device_handle* handle = nullptr;
    EXPECT_EQ(libusb_open(list[0], &handle), 0);
    libusb_free_device_list(list, 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetStatus(handle).data, (Bytes{0, 0})) << "outputs 0 after the power-up";
    EXPECT_EQ(GetStatus(old).result, LIBUSB_ERROR_NO_DEVICE) << "the old node reaches nothing";
    // The count towards unplugAfter starts again with each plugging in: the status read was the
    // one request allowed.
    EXPECT_EQ(SetBit(handle, 1).result, LIBUSB_ERROR_NO_DEVICE) << "unplugged again after one";
    libusb_close(handle);
    libusb_exit(fresh);
    {
        std::lock_guard lock(vanishedMutex);
        // Position 0 twice, once for each time the fault struck.
        EXPECT_THAT(vanished, ElementsAre(0, 0));
    }
    // The log runs on across the replugging. The last request on the old handle is missing from
    // it, since that node no longer leads to the device.
    EXPECT_THAT(bus_.Requests(0), ElementsAre(RequestRecord{0xC0, 2, 0, 6, 0, "ok"},
                                              RequestRecord{0xC0, 1, 0, 0, 2, "gone"},
                                              RequestRecord{0xC0, 1, 0, 0, 2, "ok"},
                                              RequestRecord{0xC0, 2, 0, 1, 0, "gone"}));
}

TEST_F(VirtualUsbBusTest, ASilencedDeviceTimesOutUntilItAnswersAgain) {
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);
    bus_.Silence(0, true);
    // 50 ms keeps the test short, as this timeout always has to run out in full.
    EXPECT_EQ(Echo(handle, 0x0102, 50).result, LIBUSB_ERROR_TIMEOUT);
    bus_.Silence(0, false);
    EXPECT_THAT(Echo(handle, 0x0102).data, ElementsAre(0x02, 0x01));
    // The unanswered request did reach the device and is recorded as such.
    EXPECT_EQ(bus_.Requests(0).front().result, "silent");
}

TEST_F(VirtualUsbBusTest, RequestsFromAPositionAreTheTailOfTheWholeRecord) {
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SetBit(handle, 2).result, 0);
    EXPECT_EQ(GetStatus(handle).result, 2);
    EXPECT_EQ(Echo(handle, 7).result, 2);
    const std::vector<RequestRecord> all = bus_.Requests(0);
    ASSERT_EQ(all.size(), 3U);
    // Goes one past the end on purpose: with three records, first = 3 and first = 4 must both give
    // an empty list instead of an error.
    for (std::size_t first = 0; first <= all.size() + 1; ++first) {
        SCOPED_TRACE(first);
        const std::vector<RequestRecord> tail(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
        EXPECT_EQ(bus_.RequestsFrom(0, first), tail);
    }
}

TEST_F(VirtualUsbBusTest, ALibusbTimeoutFiresBeforeADelayedAnswerAndTheBusGoesOn) {
    // The answer takes 400 ms: longer than the 20 ms of the first request, well within the default
    // timeout of the second.
    const Faults faults{.delayMs = 400};
    bus_.AddDevice(kVendor, kProduct, faults);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(0);
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(Echo(handle, 0x1111, 20).result, LIBUSB_ERROR_TIMEOUT);
    // The late answer of the discarded request must not turn up as the next one's.
    const Transfer next = Echo(handle, 0x2222);
    EXPECT_EQ(next.result, 2) << libusb_error_name(next.result);
    // The two requests carry different values, so a stale answer would show up here as 11 11.
    EXPECT_THAT(next.data, ElementsAre(0x22, 0x22));
    // The request that timed out at the host still counts as one the device received.
    EXPECT_EQ(bus_.Requests(0).size(), 2U);
}

TEST_F(VirtualUsbBusTest, TwoHandlesOnOneDeviceShareItsStateAndKeepTheirOwnAnswers) {
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    const auto devices = ListDevices();
    ASSERT_EQ(devices.size(), 1U);
    libusb_device_handle* first = Open(devices[0]);
    libusb_device_handle* second = Open(devices[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(SetBit(first, 6).result, 0);
    EXPECT_THAT(GetStatus(second).data, ElementsAre(0x40, 0));
    EXPECT_EQ(ResetBit(second, 6).result, 0);
    EXPECT_THAT(GetStatus(first).data, ElementsAre(0x00, 0));

    // libusb reaps on every open handle; each answer must reach the handle that asked.
    for (std::uint16_t value = 0; value < 64; ++value) {
        libusb_device_handle* asking = value % 2 == 0 ? first : second;
        // Gives each round its own value, with bit 7 of the low byte marking the second handle:
        // value 3 becomes 0x0303 + 0x80 = 0x0383, answered as 83 03. A swapped answer therefore
        // cannot match.
        const auto expected = static_cast<std::uint16_t>(value * 0x0101 + (value % 2) * 0x80);
        const Transfer echo = Echo(asking, expected);
        ASSERT_EQ(echo.result, 2) << libusb_error_name(echo.result);
        ASSERT_THAT(echo.data, ElementsAre(expected & 0xFF, expected >> 8));
    }

    // Closing one handle must leave the device and the other handle working. Bit 6 is off again by
    // now, so setting bit 1 gives exactly 0x02.
    Close(second);
    EXPECT_EQ(SetBit(first, 1).result, 0);
    EXPECT_EQ(bus_.Outputs(0), 0x02);
}

// The two devices have the same ids, so only their position tells them apart, both in OpenAt and
// on the bus.
TEST_F(VirtualUsbBusTest, DevicesKeepTheirOwnState) {
    bus_.AddDevice(kVendor, kProduct);
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    libusb_device_handle* first = OpenAt(0);
    libusb_device_handle* second = OpenAt(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SetBit(first, 0).result, 0);
    EXPECT_EQ(SetBit(second, 4).result, 0);
    EXPECT_THAT(GetStatus(first).data, ElementsAre(0x01, 0));
    EXPECT_EQ(bus_.Outputs(0), 0x01);
    EXPECT_EQ(bus_.Outputs(1), 0x10);
    EXPECT_EQ(bus_.Requests(0).size(), 2U);
    EXPECT_EQ(bus_.Requests(1).size(), 1U);

    bus_.Unplug(1);
    EXPECT_EQ(GetStatus(second).result, LIBUSB_ERROR_NO_DEVICE);
    // Unplugging position 1 neither disturbs the device at position 0 nor renumbers it.
    EXPECT_THAT(GetStatus(first).data, ElementsAre(0x01, 0));
}

TEST_F(VirtualUsbBusTest, ReportsEveryDeviceAsJson) {
    bus_.AddDevice(0x1234, 0x5678);
    bus_.AddDevice(kVendor, kProduct);
    StartLibusb();
    libusb_device_handle* handle = OpenAt(1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SetBit(handle, 3).result, 0);
    EXPECT_EQ(SetBit(handle, 9).result, LIBUSB_ERROR_PIPE);
    // The text is compared exactly, so key order and spacing count. Numbers are decimal: 0x1234 is
    // 4660 and 0xC0 is 192. Setting bit 9 stalled, so it is listed as a request while outputs
    // stays at 8, from bit 3.
    EXPECT_EQ(
        bus_.ReportJson(),
        R"({"devices": [{"vendor": 4660, "product": 22136, "outputs": 0, "requests": []}, )"
        R"({"vendor": 5824, "product": 1500, "outputs": 8, "requests": [)"
        R"({"type": 192, "request": 2, "value": 0, "index": 3, "length": 0, "result": "ok"}, )"
        R"({"type": 192, "request": 2, "value": 0, "index": 9, "length": 0, "result": "stall"}]}]})");
}

// Needs no libusb: the checks concern the bus alone. With one device, 1 is the first position out
// of range.
TEST_F(VirtualUsbBusTest, RejectsUnknownDevicePositions) {
    bus_.AddDevice(kVendor, kProduct);
    EXPECT_THROW(bus_.Outputs(1), std::out_of_range);
    EXPECT_THROW(bus_.Unplug(3), std::out_of_range);
    EXPECT_FALSE(bus_.RootDir().empty());
    EXPECT_EQ(bus_.RootDir().front(), '/');
}

}  // namespace
}  // namespace kelvora::vdev
