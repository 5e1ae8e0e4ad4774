// SPDX-License-Identifier: MIT
// Drives the real component through real libusb on the virtual device, which answers each request
// as the fuzz input chooses: as usual, a stall, no answer (a timeout), a wrong echo, an unplug,
// an answer or a descriptor cut to a length. The input also chooses the calls: opens, each
// command with its bit, echo runs of a few cycles. Whatever the device does, nothing may crash,
// read past an array or leave an array or a wide string behind.
// Runs under the launcher: kelvora-virtual-device --control PIPE -- component_fuzzer ..., with
// KELVORA_FUZZ_CONTROL naming the pipe, through which an unplugged device is plugged in again.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "driver/OleError.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "virtual-device/SharedDevices.h"

using kelvora::vdev::ScriptedAnswer;
using kelvora::vdev::SharedDevices;

namespace {

// Short: every unanswered request waits this long.
constexpr unsigned kRequestTimeoutMs = 2;
constexpr int kMostCalls = 12;
constexpr int kMostEchoCycles = 40;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "component_fuzzer: %s\n", why.c_str());
    std::abort();
}

SharedDevices& Shared() {
    static SharedDevices shared = [] {
        const char* name = std::getenv(kelvora::vdev::kSharedDevicesVariable);
        if (name == nullptr) Die("run me under kelvora-virtual-device (see the top of the file)");
        return SharedDevices::Attach(name);
    }();
    return shared;
}

bool Present() {
    SharedDevices::Lock lock(Shared());
    return Shared().Device(0).present;
}

// An unplugged device comes back before the next input, as after a power-up; within 5 s.
void PlugInAgain() {
    if (Present()) return;
    const char* control = std::getenv("KELVORA_FUZZ_CONTROL");
    if (control == nullptr) Die("KELVORA_FUZZ_CONTROL names no control pipe");
    std::ofstream(control) << "plug 1\n";
    for (int wait = 0; wait < 5000 && !Present(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!Present()) Die("the device did not come back within 5 s");
}

// The answers of the next requests; the rest of the call's requests are answered as usual.
void Script(FuzzedDataProvider& input) {
    const auto count = input.ConsumeIntegralInRange<std::uint32_t>(0, 8);
    SharedDevices::Lock lock(Shared());
    kelvora::vdev::SharedDevice& device = Shared().Device(0);
    for (std::uint32_t at = 0; at < count; ++at) {
        // Mostly as usual, so that calls get far.
        const auto pick = input.ConsumeIntegralInRange<int>(0, 11);
        ScriptedAnswer answer{ScriptedAnswer::Kind::AsUsual, 0};
        switch (pick) {
            case 6:
                answer.kind = ScriptedAnswer::Kind::Stall;
                break;
            case 7:
                answer.kind = ScriptedAnswer::Kind::Silent;
                break;
            case 8:
                answer.kind = ScriptedAnswer::Kind::Unplug;
                break;
            case 9:
                answer.kind = ScriptedAnswer::Kind::WrongEcho;
                break;
            case 10:
            case 11:
                answer.kind = ScriptedAnswer::Kind::CutTo;
                answer.length = input.ConsumeIntegralInRange<std::uint16_t>(0, 20);
                break;
            default:
                break;
        }
        device.script[at] = answer;
    }
    device.scriptLength = count;
    device.scriptNext = 0;
}

void CheckNothingLeft(std::size_t arrays, std::size_t strings) {
    if (SafeArrayLiveCount() != arrays || SysStringLiveCount() != strings) {
        std::fprintf(stderr, "leaked %zu arrays and %zu wide strings\n",
                     SafeArrayLiveCount() - arrays, SysStringLiveCount() - strings);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    if (CoInitialize(nullptr) < 0) Die("CoInitialize failed");
    UsbioOptions options;
    options.requestTimeoutMs = kRequestTimeoutMs;
    DWORD cookie = 0;
    if (RegisterUSBIOComponent(&cookie, options) != S_OK) Die("cannot register the component");
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    PlugInAgain();
    const std::size_t arrays = SafeArrayLiveCount();
    const std::size_t strings = SysStringLiveCount();
    {
        auto links = std::make_unique<TComponentOwner>();
        DriverLink = nullptr;
        LastStatus = 0;
        const StatusReport report = [](StatusCode) {};
        const OpenHost host{*links, [](const std::string&) {}};
        for (int call = 0; call < kMostCalls && input.remaining_bytes() > 0; ++call) {
            Script(input);
            // The commands need an open component, as the window's are shown only after one.
            const int pick = input.ConsumeIntegralInRange<int>(0, 5);
            if (pick != 0 && DriverLink == nullptr) continue;
            try {
                switch (pick) {
                    case 0:
                        OpenTargetDevice(host);
                        break;
                    case 1:
                        GetOutputStatus(report);
                        break;
                    case 2:
                        SetOutputBit(input.ConsumeIntegralInRange<LONG>(-1, 9), report);
                        break;
                    case 3:
                        ResetOutputBit(input.ConsumeIntegralInRange<LONG>(-1, 9), report);
                        break;
                    case 4: {
                        EchoHost echo;
                        echo.ReportStatus = report;
                        echo.ProcessPendingEvents = [] {};
                        echo.Cycles = input.ConsumeIntegralInRange<int>(1, kMostEchoCycles);
                        RunEchoTest(echo);
                        break;
                    }
                    default: {
                        // A second open on the same links, as a second press of the button.
                        OpenTargetDevice(host);
                        GetOutputStatus(report);
                        break;
                    }
                }
            } catch (const EOleSysError&) {
                // A failure of the component layer ends the command, as it does in the window.
            }
        }
        DriverLink = nullptr;
    }
    {
        SharedDevices::Lock lock(Shared());
        Shared().Device(0).scriptLength = 0;
    }
    CheckNothingLeft(arrays, strings);
    return 0;
}
