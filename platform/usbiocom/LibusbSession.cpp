#include "platform/usbiocom/LibusbSession.h"

#include <libusb.h>

LibusbSession::~LibusbSession() {
    if (context_) libusb_exit(context_);
}

int LibusbSession::Start(const LibusbInitFunction& init) {
    libusb_context* started = nullptr;
    const int result = init ? init(&started) : libusb_init(&started);
    if (result < 0) return result;  // a failed init leaves nothing to release
    // Without a context of its own every later call would fall to libusb's default one.
    if (!started) return LIBUSB_ERROR_OTHER;
    if (context_) libusb_exit(context_);
    context_ = started;
    return result;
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
