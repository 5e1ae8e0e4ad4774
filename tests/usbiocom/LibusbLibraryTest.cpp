// SPDX-License-Identifier: MIT
// libusb loaded at the first session: the calls it gives, and what a computer without it is told.

#include <gtest/gtest.h>
#include <libusb.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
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
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one expansion of the component's list
#define KELVORA_LIBUSB_CASE(member, function) \
    {#function, Address(calls.member), Address(&(function))},
        KELVORA_LIBUSB_CALLS(KELVORA_LIBUSB_CASE)
#undef KELVORA_LIBUSB_CASE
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

// Where the linked library lies, for a test that offers it under another path.
std::filesystem::path LinkedLibraryPath() {
    Dl_info info{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dladdr takes an address
    if (dladdr(reinterpret_cast<const void*>(&libusb_init), &info) == 0 || !info.dli_fname)
        return {};
    return std::filesystem::canonical(info.dli_fname);
}

TEST(LibusbLibrary, ALibraryInstalledAfterAFailedLoadIsFoundByTheNextUse) {
    const std::filesystem::path installed = LinkedLibraryPath();
    ASSERT_FALSE(installed.empty());
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kelvora-libusb-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / LibusbLibraryName).string();
    LibusbLoader loader(path.c_str());

    const LoadedLibusb& before = loader.Get();
    EXPECT_FALSE(before.loaded);
    EXPECT_NE(before.failure.find(path), std::string::npos) << before.failure;

    std::filesystem::create_symlink(installed, path);  // the library is installed meanwhile
    const LoadedLibusb& after = loader.Get();
    EXPECT_TRUE(after.loaded) << after.failure;
    EXPECT_EQ(Address(after.calls.init), Address(&libusb_init));
    std::filesystem::remove_all(folder);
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
