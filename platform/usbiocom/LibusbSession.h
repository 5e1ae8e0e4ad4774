#pragma once
// Owners of libusb's objects: a session, a device list and an open device. Each releases what
// it holds when it goes, on every path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/usbiocom/UsbioOptions.h"

struct libusb_device;
struct libusb_device_handle;

class LibusbSession {
  public:
    LibusbSession() = default;
    LibusbSession(const LibusbSession&) = delete;
    LibusbSession& operator=(const LibusbSession&) = delete;
    ~LibusbSession();

    // Starts the session through `init` (libusb_init when empty). Returns libusb's result.
    int Start(const LibusbInitFunction& init);
    libusb_context* Context() const { return context_; }

  private:
    libusb_context* context_ = nullptr;
};

// A snapshot of the devices on the bus; holds a reference to each until replaced or destroyed.
class LibusbDeviceList {
  public:
    LibusbDeviceList() = default;
    LibusbDeviceList(const LibusbDeviceList&) = delete;
    LibusbDeviceList& operator=(const LibusbDeviceList&) = delete;
    ~LibusbDeviceList();

    // Replaces the snapshot with the devices there are now. Returns libusb's result; the list
    // is empty after a failure.
    int Refresh(libusb_context* context);
    void Clear();
    std::size_t Count() const { return count_; }
    // nullptr outside the list.
    libusb_device* At(std::size_t index) const;
    // The vendor and product ID the device at `index` is listed with, read from what the system
    // keeps of its descriptor without opening it; nothing when unknown.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ListedIds(std::size_t index) const;

  private:
    libusb_device** devices_ = nullptr;
    std::size_t count_ = 0;
};

// One open device.
class LibusbDeviceHandle {
  public:
    LibusbDeviceHandle() = default;
    LibusbDeviceHandle(const LibusbDeviceHandle&) = delete;
    LibusbDeviceHandle& operator=(const LibusbDeviceHandle&) = delete;
    ~LibusbDeviceHandle();

    // Closes any open device first. Returns libusb's result.
    int Open(libusb_device* device);
    void Close();
    libusb_device_handle* Get() const { return handle_; }

  private:
    libusb_device_handle* handle_ = nullptr;
};

// libusb's own words for one of its results, for error descriptions.
std::string LibusbErrorText(int libusbResult);
