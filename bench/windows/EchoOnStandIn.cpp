// SPDX-License-Identifier: MIT
// The Windows build under Wine: the window's 1000-request echo test through Windows' COM, the
// registered usbiocom.dll and the stand-in libusb-1.0.dll, against a bare loop of the same 1000
// control transfers made straight on the stand-in. Both answer from the same firmware model, so
// the difference is what the device layer, the wrapper, COM and the component add per request.

#include <windows.h>

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "tests/windows/WineTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Runs = 21;

double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

template <typename Call>
Call Find(HMODULE library, const char* name) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): FARPROC to the call's type
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// One run of the window's echo test through the device layer; nothing when it did not pass.
bool EchoThroughCom(double* milliseconds) {
    auto links = std::make_unique<TComponentOwner>();
    const OpenHost host{*links, [](const std::string& message) {
                            std::fprintf(stderr, "bench: %s\n", message.c_str());
                        }};
    if (OpenTargetDevice(host) != 0) return false;
    ClockSeededValues values;
    const EchoHost echo{[](StatusCode) {}, [] {}, [] { return GetTickCount(); }, &values};
    const auto start = Clock::now();
    const EchoResult result = RunEchoTest(echo);
    *milliseconds = Milliseconds(Clock::now() - start);
    DriverLink = nullptr;
    return result.Passed;
}

// The same 1000 echo requests straight on the stand-in.
bool BareLoop(double* milliseconds) {
    HMODULE library = LoadLibraryW((ProgramFolder() + L"libusb-1.0.dll").c_str());
    if (!library) return false;
    const auto init = Find<decltype(&libusb_init)>(library, "libusb_init");
    const auto exit = Find<decltype(&libusb_exit)>(library, "libusb_exit");
    const auto list = Find<decltype(&libusb_get_device_list)>(library, "libusb_get_device_list");
    const auto freeList =
        Find<decltype(&libusb_free_device_list)>(library, "libusb_free_device_list");
    const auto open = Find<decltype(&libusb_open)>(library, "libusb_open");
    const auto close = Find<decltype(&libusb_close)>(library, "libusb_close");
    const auto transfer =
        Find<decltype(&libusb_control_transfer)>(library, "libusb_control_transfer");
    libusb_context* context = nullptr;
    if (init(&context) != 0) return false;
    libusb_device** devices = nullptr;
    libusb_device_handle* handle = nullptr;
    bool passed = list(context, &devices) == 1 && open(devices[0], &handle) == 0;
    if (devices) freeList(devices, 1);
    if (passed) {
        unsigned char answer[8] = {};
        const auto start = Clock::now();
        for (std::uint16_t cycle = 0; cycle < EchoCycles; ++cycle) {
            const auto value = static_cast<std::uint16_t>(cycle % (HighestTestValue + 1));
            passed = transfer(handle, 0xC0, 0, value, 0, answer, sizeof answer, 5000) >= 1 &&
                     answer[0] == value && passed;
        }
        *milliseconds = Milliseconds(Clock::now() - start);
        close(handle);
    }
    exit(context);
    FreeLibrary(library);
    return passed;
}

}  // namespace

int main() {
    using namespace kelvora::bench;
    ComInitialisedForTest comForThisThread;
    if (RunRegsvr32(ComponentLibrary(), false) != 0) {
        std::fprintf(stderr, "bench: regsvr32 could not register usbiocom.dll\n");
        return 1;
    }
    UseVirtualBus("");
    std::vector<double> throughCom;
    std::vector<double> bare;
    bool ran = true;
    for (int run = 0; run < Runs && ran; ++run) {
        double com = 0;
        double loop = 0;
        ran = EchoThroughCom(&com) && BareLoop(&loop);
        throughCom.push_back(com);
        bare.push_back(loop);
    }
    RunRegsvr32(ComponentLibrary(), true);
    if (!ran) {
        std::fprintf(stderr, "bench: an echo run on the stand-in did not pass\n");
        return 1;
    }
    const double perRequestUs = (Median(throughCom) - Median(bare)) * 1000.0 / EchoCycles;
    PrintInformative("windows echo test, 1000 requests through COM on the stand-in (Wine)",
                     Fixed(Median(throughCom), 2), "ms", SpreadText(throughCom, 2));
    PrintInformative("windows bare loop, the same 1000 transfers on the stand-in (Wine)",
                     Fixed(Median(bare), 2), "ms", SpreadText(bare, 2));
    PrintFigure("windows cost per request of the device layer, COM and the component (Wine)",
                Fixed(perRequestUs, 2), "us", "<= 20", perRequestUs <= 20.0);
    return 0;
}
