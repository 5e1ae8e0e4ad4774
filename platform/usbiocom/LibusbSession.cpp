#include "platform/usbiocom/LibusbSession.h"

#include <cerrno>
#include <mutex>

#include <libusb.h>

namespace {
// The shared session lives while an instance holds it.
std::mutex sharedMutex;
std::weak_ptr<LibusbSession> shared;
}  // namespace

LibusbSession::~LibusbSession() {
    libusb_exit(context_);
}

LibusbSession::Started LibusbSession::Acquire(const LibusbInitFunction& init) {
    if (init) return Start(init);
    std::lock_guard lock(sharedMutex);
    if (auto running = shared.lock()) return Started{std::move(running), LIBUSB_SUCCESS, 0};
    Started started = Start(init);
    shared = started.session;
    return started;
}

LibusbSession::Started LibusbSession::Start(const LibusbInitFunction& init) {
    libusb_context* context = nullptr;
    errno = 0;
    const int result = init ? init(&context) : libusb_init(&context);
    const int systemError = errno;
    if (result < 0) return Started{nullptr, result, systemError};  // nothing to release
    // Without a context of its own every later call would fall to libusb's default one.
    if (!context) return Started{nullptr, LIBUSB_ERROR_OTHER, 0};
    return Started{std::shared_ptr<LibusbSession>(new LibusbSession(context)), result, 0};
}

std::string LibusbStartFailureText(const LibusbSession::Started& failed) {
    // libusb calls every failure to make its event descriptors an "other error".
    if (failed.systemError == EMFILE) return "too many open files";
    if (failed.systemError == ENFILE) return "too many open files on this computer";
    return LibusbErrorText(failed.result);
}

LibusbDeviceList::~LibusbDeviceList() {
    Clear();
}

int LibusbDeviceList::Refresh(libusb_context* context) {
    Clear();
    libusb_device** devices = nullptr;
    const ssize_t listed = libusb_get_device_list(context, &devices);
    if (listed < 0) return static_cast<int>(listed);
    devices_ = devices;
    count_ = static_cast<std::size_t>(listed);
    return LIBUSB_SUCCESS;
}

void LibusbDeviceList::Clear() {
    if (devices_) libusb_free_device_list(devices_, 1);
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
    if (!device || libusb_get_device_descriptor(device, &descriptor) < 0) return std::nullopt;
    return std::pair(descriptor.idVendor, descriptor.idProduct);
}

LibusbDeviceHandle::~LibusbDeviceHandle() {
    Close();
}

int LibusbDeviceHandle::Open(libusb_device* device) {
    Close();
    return libusb_open(device, &handle_);
}

void LibusbDeviceHandle::Close() {
    if (handle_) libusb_close(handle_);
    handle_ = nullptr;
}

std::string LibusbErrorText(int libusbResult) {
    return std::string(libusb_error_name(libusbResult)) + ": " + libusb_strerror(libusbResult);
}
