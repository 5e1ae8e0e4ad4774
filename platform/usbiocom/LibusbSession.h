// SPDX-License-Identifier: MIT
#pragma once
// Owners of libusb's objects: a session, a device list and an open device. Each releases what
// it holds when it goes, on every path.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/usbiocom/UsbioOptions.h"

struct libusb_device;
struct libusb_device_handle;

// A started libusb session. The component's instances in one process share one (an open then
// keeps no more than its device handle); a test's own start function gets one of its own.
class LibusbSession {
  public:
    struct Started;

    // The process's shared session, started with libusb_init when no instance holds it now;
    // with `init` given, a session of its own started through it.
    static Started Acquire(const LibusbInitFunction& init);

    LibusbSession(const LibusbSession&) = delete;
    LibusbSession& operator=(const LibusbSession&) = delete;
    ~LibusbSession();

    libusb_context* Context() const { return context_; }

  private:
    friend class LibusbDeviceHandle;
    class OpenDevice;

    explicit LibusbSession(libusb_context* context) : context_(context) {}
    static Started Start(const LibusbInitFunction& init);

    libusb_context* context_;
    // The devices open in this session, each one handle however many instances attach it.
    std::mutex openMutex_;
    std::map<libusb_device*, std::weak_ptr<OpenDevice>> open_;
};

struct LibusbSession::Started {
    std::shared_ptr<LibusbSession> session;  // nullptr when libusb did not start
    int result = 0;                          // libusb's result
    int systemError = 0;                     // errno after a failed start
    std::string loadFailure;                 // why libusb itself could not be loaded
};

// Why libusb did not start, in words: libusb's own, or the system's when it ran out of files.
std::string LibusbStartFailureText(const LibusbSession::Started& failed);

// A snapshot of the devices on the buses, in physical order (bus number, then port path); holds a
// reference to each until replaced or destroyed.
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

// One instance's hold on an open device. The holds on one device in one session share one
// libusb handle, opened by the first and closed when the last lets go: every open of the
// window keeps its earlier link attached, and each would otherwise cost a handle (and its
// descriptors) for the rest of the process.
class LibusbDeviceHandle {
  public:
    LibusbDeviceHandle() = default;
    LibusbDeviceHandle(const LibusbDeviceHandle&) = delete;
    LibusbDeviceHandle& operator=(const LibusbDeviceHandle&) = delete;
    ~LibusbDeviceHandle();

    // Lets go of any device held first; then holds `device`, opening it unless the session has
    // it open already. Returns libusb's result of the open (success when shared).
    int Open(LibusbSession& session, libusb_device* device);
    void Close();
    libusb_device_handle* Get() const;

  private:
    std::shared_ptr<LibusbSession::OpenDevice> held_;
};

// libusb's own words for one of its results, for error descriptions.
std::string LibusbErrorText(int libusbResult);
