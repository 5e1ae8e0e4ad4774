// SPDX-License-Identifier: MIT
#include "platform/usbiocom/LibusbSession.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <tuple>
#include <vector>

#include <libusb.h>

#include "platform/usbiocom/LibusbLibrary.h"

namespace {
// The shared session lives while an instance holds it.
std::mutex sharedMutex;
std::weak_ptr<LibusbSession> shared;
}  // namespace

LibusbSession::~LibusbSession() {
    LibusbCalls().exit(context_);
}

LibusbSession::Started LibusbSession::Acquire(const LibusbInitFunction& init) {
    if (init) return Start(init);
    std::lock_guard lock(sharedMutex);
    if (auto running = shared.lock()) return Started{std::move(running), LIBUSB_SUCCESS, 0, {}};
    Started started = Start(init);
    shared = started.session;
    return started;
}

LibusbSession::Started LibusbSession::Start(const LibusbInitFunction& init) {
    if (const LoadedLibusb& library = Libusb(); !library.loaded)
        return Started{nullptr, LIBUSB_ERROR_OTHER, 0, library.failure};
    libusb_context* context = nullptr;
    errno = 0;
    const int result = init ? init(&context) : LibusbCalls().init(&context);
    const int systemError = errno;
    if (result < 0) return Started{nullptr, result, systemError, {}};  // nothing to release
    // Without a context of its own every later call would fall to libusb's default one.
    if (!context) return Started{nullptr, LIBUSB_ERROR_OTHER, 0, {}};
    return Started{std::shared_ptr<LibusbSession>(new LibusbSession(context)), result, 0, {}};
}

std::string LibusbStartFailureText(const LibusbSession::Started& failed) {
    if (!failed.loadFailure.empty()) return "it could not be loaded: " + failed.loadFailure;
    // libusb calls every failure to make its event descriptors an "other error".
    if (failed.systemError == EMFILE) return "too many open files";
    if (failed.systemError == ENFILE) return "too many open files on this computer";
    return LibusbErrorText(failed.result);
}

LibusbDeviceList::~LibusbDeviceList() {
    Clear();
}

namespace {

// Where a device sits: its bus, then the ports from the root hub down, as `lsusb -t` shows it.
struct PhysicalPlace {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    std::uint8_t address = 0;  // only to keep the order total

    explicit PhysicalPlace(libusb_device* device)
        : bus(LibusbCalls().get_bus_number(device)),
          address(LibusbCalls().get_device_address(device)) {
        std::array<std::uint8_t, 7> path{};  // USB nests at most 7 tiers
        const int depth = LibusbCalls().get_port_numbers(device, path.data(), path.size());
        if (depth > 0) ports.assign(path.begin(), path.begin() + depth);
    }
    bool operator<(const PhysicalPlace& other) const {
        return std::tie(bus, ports, address) < std::tie(other.bus, other.ports, other.address);
    }
};

}  // namespace

int LibusbDeviceList::Refresh(libusb_context* context) {
    Clear();
    libusb_device** devices = nullptr;
    const ssize_t listed = LibusbCalls().get_device_list(context, &devices);
    if (listed < 0) return static_cast<int>(listed);
    devices_ = devices;
    count_ = static_cast<std::size_t>(listed);
    // libusb lists in the order the system found the devices, which changes with every plug;
    // the physical order makes "the first" the same device every time.
    std::vector<std::pair<PhysicalPlace, libusb_device*>> placed;
    placed.reserve(count_);
    for (std::size_t index = 0; index < count_; ++index)
        placed.emplace_back(PhysicalPlace(devices_[index]), devices_[index]);
    std::sort(placed.begin(), placed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t index = 0; index < count_; ++index)
        devices_[index] = placed[index].second;
    return LIBUSB_SUCCESS;
}

void LibusbDeviceList::Clear() {
    if (devices_) LibusbCalls().free_device_list(devices_, 1);
    devices_ = nullptr;
    count_ = 0;
}

libusb_device* LibusbDeviceList::At(std::size_t index) const {
    return index < count_ ? devices_[index] : nullptr;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> LibusbDeviceList::ListedIds(
    std::size_t index) const {
    libusb_device* device = At(index);
    libusb_device_descriptor descriptor{};
    if (!device || LibusbCalls().get_device_descriptor(device, &descriptor) < 0)
        return std::nullopt;
    return std::pair(descriptor.idVendor, descriptor.idProduct);
}

// A libusb handle, closed when the last hold on it goes.
class LibusbSession::OpenDevice {
  public:
    explicit OpenDevice(libusb_device_handle* handle) : handle_(handle) {}
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    ~OpenDevice() { LibusbCalls().close(handle_); }

    libusb_device_handle* Handle() const { return handle_; }

  private:
    libusb_device_handle* handle_;
};

LibusbDeviceHandle::~LibusbDeviceHandle() {
    Close();
}

int LibusbDeviceHandle::Open(LibusbSession& session, libusb_device* device) {
    Close();
    std::lock_guard lock(session.openMutex_);
    // Forget the devices that every hold has let go of.
    std::erase_if(session.open_, [](const auto& entry) { return entry.second.expired(); });
    if (auto open = session.open_[device].lock()) {
        held_ = std::move(open);
        return LIBUSB_SUCCESS;
    }
    libusb_device_handle* handle = nullptr;
    const int result = LibusbCalls().open(device, &handle);
    if (result < 0) {
        session.open_.erase(device);
        return result;
    }
    held_ = std::make_shared<LibusbSession::OpenDevice>(handle);
    session.open_[device] = held_;
    return result;
}

void LibusbDeviceHandle::Close() {
    held_.reset();
}

libusb_device_handle* LibusbDeviceHandle::Get() const {
    return held_ ? held_->Handle() : nullptr;
}

std::string LibusbErrorText(int libusbResult) {
    return std::string(LibusbCalls().error_name(libusbResult)) + ": " +
           LibusbCalls().strerror(libusbResult);
}
