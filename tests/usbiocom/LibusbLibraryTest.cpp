// SPDX-License-Identifier: MIT
// libusb loaded at the first session: the calls it gives, and what a computer without it is told.

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>

#include "platform/usbiocom/LibusbLibrary.h"
#include "platform/usbiocom/LibusbSession.h"

namespace {

template <typename Call>
const void* Address(Call call) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): compared, never called
    return reinterpret_cast<const void*>(call);
}

TEST(LibusbLibrary, TheInstalledLibraryGivesEveryCallTheComponentMakes) {
    const LoadedLibusb& libusb = Libusb();
    ASSERT_TRUE(libusb.loaded) << libusb.failure;
    EXPECT_TRUE(libusb.failure.empty());
    const LibusbLibrary& calls = libusb.calls;
    // Each loaded call is the very call that linking gives this test program.
    const struct {
        const char* name;
        const void* loaded;
        const void* linked;
    } everyCall[] = {
        {"libusb_init", Address(calls.init), Address(&libusb_init)},
        {"libusb_exit", Address(calls.exit), Address(&libusb_exit)},
        {"libusb_get_device_list", Address(calls.get_device_list),
         Address(&libusb_get_device_list)},
        {"libusb_free_device_list", Address(calls.free_device_list),
         Address(&libusb_free_device_list)},
        {"libusb_get_device_descriptor", Address(calls.get_device_descriptor),
         Address(&libusb_get_device_descriptor)},
        {"libusb_get_bus_number", Address(calls.get_bus_number), Address(&libusb_get_bus_number)},
        {"libusb_get_port_numbers", Address(calls.get_port_numbers),
         Address(&libusb_get_port_numbers)},
        {"libusb_get_device_address", Address(calls.get_device_address),
         Address(&libusb_get_device_address)},
        {"libusb_open", Address(calls.open), Address(&libusb_open)},
        {"libusb_close", Address(calls.close), Address(&libusb_close)},
        {"libusb_control_transfer", Address(calls.control_transfer),
         Address(&libusb_control_transfer)},
        {"libusb_error_name", Address(calls.error_name), Address(&libusb_error_name)},
        {"libusb_strerror", Address(calls.strerror), Address(&libusb_strerror)},
    };
    for (const auto& call : everyCall) {
        SCOPED_TRACE(call.name);
        EXPECT_NE(call.loaded, nullptr);
        EXPECT_EQ(call.loaded, call.linked);
    }
    EXPECT_STREQ(calls.error_name(LIBUSB_ERROR_PIPE), "LIBUSB_ERROR_PIPE");
    // Loaded once for the process: the second asking gets the same library.
    EXPECT_EQ(&Libusb(), &libusb);
}

TEST(LibusbLibrary, AMissingLibraryIsAStartFailureWithTheLoadersReason) {
    const LoadedLibusb missing = LoadLibusbLibrary("libkelvora-no-such-library.so.0");
    EXPECT_FALSE(missing.loaded);
    EXPECT_EQ(missing.calls.init, nullptr);
    EXPECT_NE(missing.failure.find("libkelvora-no-such-library.so.0"), std::string::npos)
        << missing.failure;

    LibusbSession::Started started;
    started.result = LIBUSB_ERROR_OTHER;
    started.loadFailure = missing.failure;
    // The reason in the dynamic loader's words, not libusb's "other error".
    EXPECT_EQ(LibusbStartFailureText(started), "it could not be loaded: " + missing.failure);
}

}  // namespace
