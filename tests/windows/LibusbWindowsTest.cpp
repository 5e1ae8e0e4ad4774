// SPDX-License-Identifier: MIT
// The libusb-1.0 DLL built for Windows loads, starts a session and lists the machine's devices, as
// the component will call it.

#include <windows.h>

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>

namespace {

// Loads the libusb DLL at run time, looks its calls up by name and runs one session from init to
// exit. Find casts each address to the type that decltype takes from the libusb header, so the
// compiler still checks the arguments of calls made through these pointers.
template <typename Call>
Call Find(HMODULE library, const char* name) {
    // GetProcAddress gives every call as FARPROC.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

TEST(LibusbForWindows, LoadsStartsAndListsDevices) {
    HMODULE library = LoadLibraryW(L"libusb-1.0.dll");
    ASSERT_NE(library, nullptr) << "error " << GetLastError();
    const auto version = Find<decltype(&libusb_get_version)>(library, "libusb_get_version");
    const auto init = Find<decltype(&libusb_init)>(library, "libusb_init");
    const auto exit = Find<decltype(&libusb_exit)>(library, "libusb_exit");
    const auto list = Find<decltype(&libusb_get_device_list)>(library, "libusb_get_device_list");
    const auto free = Find<decltype(&libusb_free_device_list)>(library, "libusb_free_device_list");
    const auto name = Find<decltype(&libusb_error_name)>(library, "libusb_error_name");
    // GetProcAddress gives null for a name the DLL does not export, so this stops the test before
    // a null pointer is called.
    ASSERT_TRUE(version && init && exit && list && free && name);

    EXPECT_EQ(version()->major, 1);
    EXPECT_EQ(version()->minor, 0);
    EXPECT_EQ(std::string(name(LIBUSB_ERROR_ACCESS)), "LIBUSB_ERROR_ACCESS");
    libusb_context* context = nullptr;
    ASSERT_EQ(init(&context), LIBUSB_SUCCESS);
    libusb_device** devices = nullptr;
    const ssize_t count = list(context, &devices);
    EXPECT_GE(count, 0) << name(static_cast<int>(count));
    // A negative count is an error code, with no list to free. The 1 also drops the list's
    // reference on each device, which has to happen before exit ends the context.
    if (count >= 0) free(devices, 1);
    exit(context);
    FreeLibrary(library);
}

}  // namespace
