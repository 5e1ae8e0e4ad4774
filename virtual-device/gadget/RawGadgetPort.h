// SPDX-License-Identifier: MIT
#pragma once
// One gadget on the kernel's raw_gadget interface: the device as the USB host's kernel sees it,
// through a USB device controller (here dummy_hcd's). Closing the port unplugs the device.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::vdev {

struct RawControlEvent {
    std::uint8_t setup[8];  // the setup packet as it came over the wire
};

class RawGadgetPort {
  public:
    // Opens /dev/raw-gadget and binds a full-speed gadget to the controller `device` of driver
    // `driver` (dummy_hcd: "dummy_udc" and "dummy_udc.0"). Throws std::system_error.
    RawGadgetPort(const std::string& driver, const std::string& device);
    RawGadgetPort(const RawGadgetPort&) = delete;
    RawGadgetPort& operator=(const RawGadgetPort&) = delete;
    ~RawGadgetPort();

    // Connects the device to the host. Throws std::system_error.
    void Run();

    // Waits for the next control request; nothing when a signal interrupted the wait or the
    // event is not a control request. Throws std::system_error on any other failure.
    std::optional<RawControlEvent> NextControl();

    // The data stage of an IN request; 0 or -errno (the host gave up, the device went).
    int Answer(const std::vector<std::uint8_t>& data);
    // Acknowledges a request without data stage (raw_gadget takes an empty read for it).
    int Acknowledge();
    int Stall();
    // The host chose the configuration: enables it and draws its current.
    int Configure(unsigned milliamps);

    // Unplugs the device; later calls fail with EBADF.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace kelvora::vdev
