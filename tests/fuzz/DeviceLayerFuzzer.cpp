// SPDX-License-Identifier: MIT
// Drives the open, the output commands and the echo run through the fake component, with every
// answer of the component taken from the fuzz input: listed counts, attach and read statuses,
// descriptor bytes and lengths, byte counts written back, replaced arrays, answer bytes and
// failures of the component layer. Whatever the answers, nothing may crash, read past an array
// or leave an array or a wide string behind.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "driver/OleError.h"
#include "tests/support/FakeComponent.h"

using namespace kelvora::testing;

namespace {

StatusCode FuzzedStatus(FuzzedDataProvider& input) {
    // Mostly success, so that the walk and the commands get far.
    return input.ConsumeIntegralInRange<int>(0, 3) == 0 ? input.ConsumeIntegral<StatusCode>() : 0;
}

std::optional<LONG> FuzzedCount(FuzzedDataProvider& input) {
    if (!input.ConsumeBool()) return std::nullopt;
    return input.ConsumeIntegralInRange<LONG>(-4, 4200);
}

FakeDevice FuzzedDevice(FuzzedDataProvider& input) {
    FakeDevice device;
    device.attachStatus = FuzzedStatus(input);
    device.descriptorStatus = FuzzedStatus(input);
    if (input.ConsumeBool()) {
        device.descriptor = DescriptorWithIds(0x16C0, 0x05DC);
        device.descriptor.resize(input.ConsumeIntegralInRange<std::size_t>(0, 18));
    } else {
        device.descriptor =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 40));
    }
    device.descriptorCountBack = FuzzedCount(input);
    return device;
}

class FuzzedValues final : public TestValueSource {
  public:
    explicit FuzzedValues(FuzzedDataProvider& input) : input_(input) {}
    void Seed() override {}
    int Next() override { return input_.ConsumeIntegralInRange<int>(0, HighestTestValue); }

  private:
    FuzzedDataProvider& input_;
};

void CheckNothingLeft(std::size_t arrays, std::size_t strings) {
    if (SafeArrayLiveCount() != arrays || SysStringLiveCount() != strings) {
        std::fprintf(stderr, "leaked %zu arrays and %zu wide strings\n",
                     SafeArrayLiveCount() - arrays, SysStringLiveCount() - strings);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const HRESULT initialised = CoInitialize(nullptr);
    (void)initialised;
    FuzzedDataProvider input(data, size);
    const std::size_t arrays = SafeArrayLiveCount();
    const std::size_t strings = SysStringLiveCount();

    FakeComponentScript script;
    script.recordCalls = false;
    for (auto i = input.ConsumeIntegralInRange<std::size_t>(0, 4); i > 0; --i) {
        script.devices.push_back(FuzzedDevice(input));
    }
    if (input.ConsumeBool()) script.listedCount = input.ConsumeIntegralInRange<LONG>(-2, 6);
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
        static const char* const methods[] = {"ListDevices",          "AttachDevice",
                                              "ReadDeviceDescriptor", "DetachDevice",
                                              "ControlInRequest",     "StatusText"};
        script.failures[methods[input.ConsumeIntegralInRange<int>(0, 5)]] = {E_FAIL,
                                                                             "fuzzed failure"};
    }
    script.answerControlIn = [&input](const ControlRequest&) {
        ControlAnswer answer;
        answer.status = FuzzedStatus(input);
        answer.bytes =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 4));
        answer.countBack = FuzzedCount(input);
        if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
            answer.replaceArrayWith = input.ConsumeIntegralInRange<ULONG>(0, 8);
        }
        return answer;
    };

    {
        FakeComponentRegistration registration(script);
        TComponentOwner links;
        DriverLink = nullptr;
        LastStatus = 0;
        const StatusReport report = [](StatusCode) {};
        const auto commands = [&input, &report] {
            GetOutputStatus(report);
            SetOutputBit(input.ConsumeIntegralInRange<LONG>(-1, 8), report);
            ResetOutputBit(input.ConsumeIntegralInRange<LONG>(-1, 8), report);
            WriteOutputs(input.ConsumeIntegral<std::uint8_t>(),
                         input.ConsumeIntegral<std::uint8_t>(), report);
            // The echo run is a thousand cycles: one input in 32 takes it, so the walk and
            // the single commands get most of the executions (an input that has run out of
            // bytes reads 0, so the run takes 31).
            if (input.ConsumeIntegralInRange<int>(0, 31) == 31) {
                FuzzedValues values(input);
                EchoHost echo;
                echo.ReportStatus = report;
                echo.ProcessPendingEvents = [] {};
                echo.TickCount = [&input] { return input.ConsumeIntegral<std::uint32_t>(); };
                echo.Values = &values;
                RunEchoTest(echo);
            }
        };
        try {
            // A caller may send its commands before any open; one input in 8 does.
            if (input.ConsumeIntegralInRange<int>(0, 7) == 7) {
                commands();
                DeviceIds ids;
                ReadDeviceIds(ids);
            }
            const OpenHost host{links, [](const std::string&) {}};
            if (OpenTargetDevice(host) == 0) commands();
        } catch (const EOleSysError&) {
            // A failure of the component layer ends the command, as it does in the window.
        }
        DriverLink = nullptr;
    }
    CheckNothingLeft(arrays, strings);
    return 0;
}
