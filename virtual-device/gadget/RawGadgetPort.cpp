// SPDX-License-Identifier: MIT
#include "virtual-device/gadget/RawGadgetPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/usb/ch9.h>
#include <linux/usb/raw_gadget.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kelvora::vdev {

namespace {

// Drives one raw_gadget file descriptor through ioctls. The constructor opens and binds it, Run
// connects it, and then each setup packet from NextControl is finished with Answer, Acknowledge or
// Stall. Failures while setting up or fetching events throw, but the calls that finish a request
// return 0 or a negative errno, so the caller can carry on with the next one.
constexpr const char* kRawGadgetNode = "/dev/raw-gadget";
constexpr std::size_t kMaxAnswer = 4096;

// Takes the reason from errno, so nothing that may change errno can come between the failure and
// this call.
[[noreturn]] void Throw(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void CopyName(__u8 (&target)[UDC_NAME_LENGTH_MAX], const std::string& name) {
    // A name of exactly UDC_NAME_LENGTH_MAX characters is refused too, because the copy below
    // needs one more byte for the terminator.
    if (name.size() >= UDC_NAME_LENGTH_MAX) {
        errno = ENAMETOOLONG;
        Throw("controller name '" + name + "'");
    }
    std::memcpy(target, name.c_str(), name.size() + 1);
}

// An ep0 transfer: the header with its data right behind it, as the ioctl wants it.
class Ep0Io {
  public:
    explicit Ep0Io(const std::vector<std::uint8_t>& data = {}) {
        usb_raw_ep_io header{};
        header.ep = 0;
        // Data beyond kMaxAnswer is cut off without an error: 5000 bytes go out as 4096. No data
        // gives length 0, which Acknowledge relies on.
        header.length = static_cast<__u32>(std::min(data.size(), kMaxAnswer));
        std::memcpy(bytes_.data(), &header, sizeof(header));
        std::copy_n(data.begin(), header.length, bytes_.begin() + sizeof(header));
    }
    void* Argument() { return bytes_.data(); }

  private:
    alignas(usb_raw_ep_io) std::array<std::uint8_t, sizeof(usb_raw_ep_io) + kMaxAnswer> bytes_{};
};

// The event header with room for a setup packet behind it.
constexpr std::size_t kSetupSize = sizeof(usb_ctrlrequest);

// Positive byte counts from the ioctl become 0, so callers learn of success but not of how much
// was transferred.
int Result(int returned) {
    return returned < 0 ? -errno : 0;
}

}  // namespace

// Not inherited by the served command: closing the port must unplug the device.
RawGadgetPort::RawGadgetPort(const std::string& driver, const std::string& device)
    : fd_(open(kRawGadgetNode, O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) {
        Throw(std::string("cannot open ") + kRawGadgetNode + " (is the raw_gadget module loaded?)");
    }
    usb_raw_init init{};
    CopyName(init.driver_name, driver);
    CopyName(init.device_name, device);
    init.speed = USB_SPEED_FULL;
    if (ioctl(fd_, USB_RAW_IOCTL_INIT, &init) < 0) {
        // Closing may overwrite errno, so it is kept for the message. The explicit Close is needed
        // because the destructor does not run when a constructor throws.
        const int error = errno;
        Close();
        errno = error;
        Throw("cannot bind to the controller " + device);
    }
}

RawGadgetPort::~RawGadgetPort() {
    Close();
}

void RawGadgetPort::Run() {
    if (ioctl(fd_, USB_RAW_IOCTL_RUN, 0) < 0) {
        Throw("cannot connect the gadget (is another gadget bound to the controller?)");
    }
}

std::optional<RawControlEvent> RawGadgetPort::NextControl() {
    alignas(usb_raw_event) std::array<std::uint8_t, sizeof(usb_raw_event) + kSetupSize> event{};
    usb_raw_event header{};
    // On the way in, this tells the kernel how much room follows the header; after the fetch it
    // holds the size of the event's data.
    header.length = kSetupSize;
    std::memcpy(event.data(), &header, sizeof(header));
    if (ioctl(fd_, USB_RAW_IOCTL_EVENT_FETCH, event.data()) < 0) {
        if (errno == EINTR) {
            return std::nullopt;
        }
        Throw("cannot fetch the next event");
    }
    std::memcpy(&header, event.data(), sizeof(header));
    if (header.type != USB_RAW_EVENT_CONTROL || header.length < kSetupSize) {
        return std::nullopt;
    }
    RawControlEvent control{};
    std::memcpy(control.setup, event.data() + sizeof(header), sizeof(control.setup));
    return control;
}

int RawGadgetPort::Answer(const std::vector<std::uint8_t>& data) {
    Ep0Io io(data);
    return Result(ioctl(fd_, USB_RAW_IOCTL_EP0_WRITE, io.Argument()));
}

int RawGadgetPort::Acknowledge() {
    Ep0Io io;
    return Result(ioctl(fd_, USB_RAW_IOCTL_EP0_READ, io.Argument()));
}

int RawGadgetPort::Stall() {
    return Result(ioctl(fd_, USB_RAW_IOCTL_EP0_STALL, 0));
}

int RawGadgetPort::Configure(unsigned milliamps) {
    if (ioctl(fd_, USB_RAW_IOCTL_CONFIGURE, 0) < 0) {
        return -errno;
    }
    return Result(ioctl(fd_, USB_RAW_IOCTL_VBUS_DRAW, milliamps));
}

void RawGadgetPort::Close() {
    if (fd_ >= 0) {
        close(fd_);
    }
    // Marks the port as closed for IsOpen, and keeps a second Close, such as the destructor's,
    // from closing a descriptor number that has since been reused.
    fd_ = -1;
}

}  // namespace kelvora::vdev
