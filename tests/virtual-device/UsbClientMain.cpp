// SPDX-License-Identifier: MIT
// A small libusb program for the launcher's test: opens the first 16c0:05dc device, reads its
// device descriptor, sets output bit 3, reads the status back and exits with the code given on
// its command line when everything answered as expected (1 otherwise, with the reason on stderr).

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kTimeoutMs = 1000;
constexpr std::uint8_t kVendorIn = 0xC0;  // vendor request, device to host

int Fail(const std::string& what, int error) {
    std::fprintf(stderr, "usb client: %s: %s\n", what.c_str(), libusb_error_name(error));
    return 1;
}

int Run(libusb_device_handle* handle, int exitCode) {
    unsigned char descriptor[18] = {};
    int n = libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, descriptor, sizeof descriptor);
    if (n != 18 || descriptor[8] != 0xC0 || descriptor[9] != 0x16) {
        return Fail("device descriptor", n < 0 ? n : LIBUSB_ERROR_OTHER);
    }
    n = libusb_control_transfer(handle, kVendorIn, 2, 0, 3, nullptr, 0, kTimeoutMs);
    if (n != 0) {
        return Fail("set bit 3", n < 0 ? n : LIBUSB_ERROR_OTHER);
    }
    unsigned char status[2] = {};
    n = libusb_control_transfer(handle, kVendorIn, 1, 0, 0, status, sizeof status, kTimeoutMs);
    if (n != 2 || status[0] != 8) {
        return Fail("get status", n < 0 ? n : LIBUSB_ERROR_OTHER);
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXIT-CODE\n", argv[0]);
        return 1;
    }
    const int exitCode = std::atoi(argv[1]);
    libusb_context* context = nullptr;
    if (const int error = libusb_init(&context); error != 0) {
        return Fail("libusb_init", error);
    }
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x16C0, 0x05DC);
    int result = 1;
    if (handle == nullptr) {
        std::fprintf(stderr, "usb client: no 16c0:05dc device found\n");
    } else {
        result = Run(handle, exitCode);
        libusb_close(handle);
    }
    libusb_exit(context);
    return result;
}
