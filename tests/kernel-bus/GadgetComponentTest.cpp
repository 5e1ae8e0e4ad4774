// SPDX-License-Identifier: MIT
// The component on the kernel's own USB stack: the firmware model enumerated by usbcore through
// dummy_hcd, every request carried by usbfs, a disconnect made by the kernel.

#include <libusb.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/usbiocom/UsbioStatus.h"
#include "tests/kernel-bus/ComponentCalls.h"
#include "tests/kernel-bus/GadgetFixture.h"
#include "virtual-device/FirmwareModel.h"
#include "virtual-device/UsbDescriptors.h"
#include "virtual-device/gadget/HostView.h"

using namespace kelvora::kernelbus;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Every USB device the kernel lists: entries of /sys/bus/usb/devices with an idVendor
// (interfaces have none).
LONG KernelDeviceCount() {
    LONG count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices")) {
        if (std::filesystem::exists(entry.path() / "idVendor")) ++count;
    }
    return count;
}

// A second program's view of the device: its own libusb session and handle.
class RawHandle {
  public:
    RawHandle() {
        if (libusb_init(&context_) != 0) return;
        handle_ = libusb_open_device_with_vid_pid(context_, kKelvoraVendor, kKelvoraProduct);
    }
    ~RawHandle() {
        if (handle_ != nullptr) libusb_close(handle_);
        if (context_ != nullptr) libusb_exit(context_);
    }
    RawHandle(const RawHandle&) = delete;
    RawHandle& operator=(const RawHandle&) = delete;
    libusb_device_handle* Get() const { return handle_; }

  private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

Bytes RawDescriptor(libusb_device_handle* handle, std::uint8_t type, std::uint8_t index) {
    Bytes bytes(255);
    const int received =
        libusb_get_descriptor(handle, type, index, bytes.data(), static_cast<int>(bytes.size()));
    bytes.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
    return bytes;
}

std::string RawString(libusb_device_handle* handle, std::uint8_t index) {
    std::array<unsigned char, 128> text{};
    const int length = libusb_get_string_descriptor_ascii(handle, index, text.data(),
                                                          static_cast<int>(text.size()));
    return length > 0 ? std::string(text.begin(), text.begin() + length) : std::string();
}

}  // namespace

TEST_F(GadgetTest, ListsEveryDeviceTheKernelHasAndFindsTheKelvora) {
    Plug();
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_TRUE(component);
    const LONG listed = ListDevices(*component.Get());
    EXPECT_EQ(listed, KernelDeviceCount()) << "the root hub and the Kelvora at least";
    EXPECT_GE(listed, 2);
    EXPECT_GE(AttachKelvora(*component.Get()), 0);
}

TEST_F(GadgetTest, AttachClaimsNoInterfaceSoAnotherProgramMay) {
    Plug();
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);

    // usbfs claims are exclusive between open files: the first other program gets interface 0,
    // a second is refused. So the component, attached before both, holds no claim.
    RawHandle first;
    RawHandle second;
    ASSERT_NE(first.Get(), nullptr);
    ASSERT_NE(second.Get(), nullptr);
    EXPECT_EQ(libusb_claim_interface(first.Get(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(second.Get(), 0), LIBUSB_ERROR_BUSY)
        << "the kernel keeps a claim to one open file";

    const Answer echo = Request(*component.Get(), kEcho, 0x3344, 0, 2);
    EXPECT_EQ(echo.status, 0u) << "a claim elsewhere does not stop the component's requests";
    EXPECT_EQ(echo.bytes, (Bytes{0x44, 0x33}));
    EXPECT_EQ(libusb_release_interface(first.Get(), 0), LIBUSB_SUCCESS);
}

TEST_F(GadgetTest, DescriptorsOnTheWireAreTheModels) {
    Plug();
    const kelvora::vdev::FirmwareModel model(kKelvoraVendor, kKelvoraProduct);
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);
    const Answer descriptor = ReadDescriptor(*component.Get());
    EXPECT_EQ(descriptor.status, 0u);
    EXPECT_EQ(descriptor.bytes, model.DeviceDescriptor());

    RawHandle raw;
    ASSERT_NE(raw.Get(), nullptr);
    EXPECT_EQ(RawDescriptor(raw.Get(), LIBUSB_DT_CONFIG, 0), model.ConfigurationDescriptor());
    EXPECT_EQ(RawString(raw.Get(), kelvora::vdev::kStringManufacturer),
              kelvora::vdev::kManufacturerText);
    EXPECT_EQ(RawString(raw.Get(), kelvora::vdev::kStringProduct), kelvora::vdev::kProductText);
    // What usbcore read while enumerating, as sysfs shows it.
    std::ifstream product("/sys/bus/usb/devices/1-1/product");
    std::string productText;
    std::getline(product, productText);
    EXPECT_EQ(productText, kelvora::vdev::kProductText);
}

TEST_F(GadgetTest, EachRequestGetsTheDevicesAnswer) {
    Plug();
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);

    for (const LONG value : {0x0000, 0x12A5, 0x00FE, 0xFFFF}) {
        const Answer echo = Request(*component.Get(), kEcho, value, 0, 2);
        EXPECT_EQ(echo.status, 0u) << value;
        EXPECT_EQ(echo.bytes, (Bytes{static_cast<std::uint8_t>(value & 0xFF),
                                     static_cast<std::uint8_t>(value >> 8)}))
            << value;
    }

    struct Step {
        LONG request;
        LONG bit;
        LONG count;  // 0: a request without data stage, as the program sends bit commands
        std::uint8_t outputsAfter;
    };
    for (const Step& step :
         {Step{kSetBit, 3, 0, 0x08}, Step{kSetBit, 7, 1, 0x88}, Step{kResetBit, 3, 0, 0x80},
          Step{kSetBit, 0, 0, 0x81}, Step{kResetBit, 7, 1, 0x01}}) {
        SCOPED_TRACE(testing::Message() << "request " << step.request << " bit " << step.bit);
        const Answer changed = Request(*component.Get(), step.request, 0, step.bit, step.count);
        EXPECT_EQ(changed.status, 0u) << StatusTextFor(changed.status);
        EXPECT_EQ(changed.count, 0) << "the device answers nothing to a bit command";
        const Answer status = Request(*component.Get(), kGetStatus, 0, 0, 2);
        EXPECT_EQ(status.status, 0u);
        EXPECT_EQ(status.bytes, (Bytes{step.outputsAfter, 0}));
    }
}

TEST_F(GadgetTest, BitOverSevenAndUnknownRequestsStallAndTheDeviceGoesOn) {
    Plug();
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);

    struct Case {
        LONG request;
        LONG index;
    };
    for (const Case& c : {Case{kSetBit, 8}, Case{kResetBit, 0x0100}, Case{4, 0}, Case{0xFF, 0}}) {
        SCOPED_TRACE(testing::Message() << "request " << c.request << " index " << c.index);
        const Answer stalled = Request(*component.Get(), c.request, 0, c.index, 0);
        EXPECT_EQ(stalled.status, UsbioStatusRequestStalled) << StatusTextFor(stalled.status);
        const Answer echo = Request(*component.Get(), kEcho, 0x0055, 0, 2);
        EXPECT_EQ(echo.status, 0u) << "a stall on endpoint 0 ends with its request";
    }
    EXPECT_EQ(Request(*component.Get(), kGetStatus, 0, 0, 2).bytes, (Bytes{0, 0}));
}

TEST_F(GadgetTest, UsbfsLetsVendorRequestsThroughAndChecksTheRecipientOfTheOthers) {
    Plug();
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);

    // Request 9 is none of the device's: one that reaches the device stalls there. usbfs refuses
    // a class or standard request for an interface or endpoint the device lacks before anything
    // is sent, and libusb reports that as an I/O failure.
    struct Case {
        LONG recipient;
        LONG requestType;
        LONG index;
        StatusCode status;
    };
    for (const Case& c :
         {Case{USBIO_RECIPIENT_DEVICE, USBIO_REQUEST_TYPE_VENDOR, 0x0304,
               UsbioStatusRequestStalled},
          Case{USBIO_RECIPIENT_INTERFACE, USBIO_REQUEST_TYPE_VENDOR, 0x0304,
               UsbioStatusRequestStalled},
          Case{USBIO_RECIPIENT_ENDPOINT, USBIO_REQUEST_TYPE_VENDOR, 0x0304,
               UsbioStatusRequestStalled},
          Case{USBIO_RECIPIENT_OTHER, USBIO_REQUEST_TYPE_STANDARD, 0x0304,
               UsbioStatusRequestStalled},
          Case{USBIO_RECIPIENT_INTERFACE, USBIO_REQUEST_TYPE_CLASS, 0x0304, UsbioStatusIoError},
          Case{USBIO_RECIPIENT_ENDPOINT, USBIO_REQUEST_TYPE_CLASS, 0x0004, UsbioStatusIoError}}) {
        SCOPED_TRACE(testing::Message() << "recipient " << c.recipient << " type " << c.requestType
                                        << " index " << c.index);
        const Answer answer =
            RequestTo(*component.Get(), c.recipient, c.requestType, 9, 0x0102, c.index, 3);
        EXPECT_EQ(answer.status, c.status) << StatusTextFor(answer.status);
    }
}

TEST_F(GadgetTest, AClassRequestToInterface0ClaimsItForTheComponent) {
    Plug();
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);
    // usbfs claims the interface a request names for the open file that sends it, if it can.
    EXPECT_EQ(
        RequestTo(*component.Get(), USBIO_RECIPIENT_INTERFACE, USBIO_REQUEST_TYPE_CLASS, 9, 0, 0, 3)
            .status,
        UsbioStatusRequestStalled);
    RawHandle other;
    ASSERT_NE(other.Get(), nullptr);
    EXPECT_EQ(libusb_claim_interface(other.Get(), 0), LIBUSB_ERROR_BUSY)
        << "the component holds interface 0 now";
}

TEST_F(GadgetTest, FaultsOfTheModelReachTheWire) {
    Plug({"--stall", "1", "--wrong-echo-at", "2"});
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);

    EXPECT_EQ(Request(*component.Get(), kGetStatus, 0, 0, 2).status, UsbioStatusRequestStalled);
    EXPECT_EQ(Request(*component.Get(), kEcho, 0x0011, 0, 2).bytes, (Bytes{0x11, 0}));
    EXPECT_EQ(Request(*component.Get(), kEcho, 0x0022, 0, 2).bytes, (Bytes{0xDD, 0}))
        << "the second echo answers the complement";
    EXPECT_EQ(Request(*component.Get(), kEcho, 0x0033, 0, 2).bytes, (Bytes{0x33, 0}));
}

TEST_F(GadgetTest, UnplugInTheMiddleFailsTheRequestInFlightAndThenReportsGone) {
    constexpr int kAnswered = 5;
    Plug({"--unplug-after", std::to_string(kAnswered)});
    const ComPtr<UsbioComponent> component = MakeComponent();
    ASSERT_GE(AttachKelvora(*component.Get()), 0);

    for (LONG value = 0; value < kAnswered; ++value) {
        EXPECT_EQ(Request(*component.Get(), kEcho, value, 0, 2).status, 0u) << value;
    }
    // The device takes the next request and vanishes with it. The kernel ends the transfer in
    // flight as an I/O failure when the port dies first, or as gone when the hub driver was
    // quicker; a request sent before the hub driver took the device off the bus meets the dead
    // port the same way.
    for (const LONG value : {0x0100, 0x0200}) {
        const Answer failed = Request(*component.Get(), kEcho, value, 0, 2);
        EXPECT_TRUE(failed.status == UsbioStatusIoError || failed.status == UsbioStatusDeviceGone)
            << StatusTextFor(failed.status);
    }
    // Once the hub driver has taken the device off the bus, every request finds no device.
    ASSERT_TRUE(kelvora::vdev::WaitForHost(
        kKelvoraVendor, kKelvoraProduct, kelvora::vdev::HostState::Absent,
        std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    for (int after = 0; after < 3; ++after) {
        const Answer later = Request(*component.Get(), kEcho, 0x0300, 0, 2);
        EXPECT_EQ(later.status, UsbioStatusDeviceGone) << StatusTextFor(later.status);
    }
    const ComPtr<UsbioComponent> afterwards = MakeComponent();
    EXPECT_EQ(AttachKelvora(*afterwards.Get()), -1) << "a new list no longer holds it";
}

TEST_F(GadgetTest, ADeviceThatAnswersTooLateTimesOut) {
    // The gadget holds every vendor answer far beyond the component's timeout.
    Plug({"--delay-ms", "3000"});
    const ComPtr<UsbioComponent> component = MakeComponent(500);
    ASSERT_GE(AttachKelvora(*component.Get()), 0);
    const Answer late = Request(*component.Get(), kEcho, 0x0001, 0, 2);
    EXPECT_EQ(late.status, UsbioStatusTimeout) << StatusTextFor(late.status);
}

TEST_F(GadgetTest, ASilentDeviceTimesOutAndTheKernelStallsWhatFollows) {
    // Three requests answered: the open's descriptor read and two echoes.
    Plug({"--silent-after", "3"});
    const ComPtr<UsbioComponent> component = MakeComponent(500);
    ASSERT_GE(AttachKelvora(*component.Get()), 0);
    EXPECT_EQ(Request(*component.Get(), kEcho, 0x0001, 0, 2).status, 0u);
    EXPECT_EQ(Request(*component.Get(), kEcho, 0x0002, 0, 2).status, 0u);

    const Answer silent = Request(*component.Get(), kEcho, 0x0003, 0, 2);
    EXPECT_EQ(silent.status, UsbioStatusTimeout) << StatusTextFor(silent.status);
    // What no real device would do: raw_gadget refuses a request while one is unanswered, and
    // dummy_hcd turns the refusal into a stall. Beyond this transport's reach.
    const Answer next = Request(*component.Get(), kEcho, 0x0004, 0, 2);
    EXPECT_EQ(next.status, UsbioStatusRequestStalled) << StatusTextFor(next.status);
}

TEST_F(GadgetTest, TwoInstancesOnOneDeviceShareItsState) {
    Plug();
    const ComPtr<UsbioComponent> first = MakeComponent();
    const ComPtr<UsbioComponent> second = MakeComponent();
    ASSERT_GE(AttachKelvora(*first.Get()), 0);
    ASSERT_GE(AttachKelvora(*second.Get()), 0);

    EXPECT_EQ(Request(*first.Get(), kSetBit, 0, 2, 0).status, 0u);
    EXPECT_EQ(Request(*second.Get(), kGetStatus, 0, 0, 2).bytes, (Bytes{0x04, 0}));
    EXPECT_EQ(first->DetachDevice(), S_OK);
    EXPECT_EQ(Request(*first.Get(), kEcho, 1, 0, 2).status, UsbioStatusNoDeviceAttached);
    EXPECT_EQ(Request(*second.Get(), kResetBit, 0, 2, 0).status, 0u);
    EXPECT_EQ(Request(*second.Get(), kGetStatus, 0, 0, 2).bytes, (Bytes{0, 0}));
}
