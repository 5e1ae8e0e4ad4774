// SPDX-License-Identifier: MIT
#pragma once
// The scripted component (tests/support/FakeComponent.h) behind a front that names no COM type,
// for the Win32 window's tests, whose system headers would meet the runtime's names.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TestValueSource;

namespace kelvora::testing {

struct BenchDevice {
    std::uint16_t vendorId = 0x16C0;
    std::uint16_t productId = 0x05DC;
    std::uint32_t attachStatus = 0;
    std::uint32_t descriptorStatus = 0;
};

struct BenchRequest {
    long request = 0, value = 0, index = 0;
    long count = 0;  // the byte count passed in
};

struct BenchAnswer {
    std::uint32_t status = 0;
    std::vector<std::uint8_t> bytes;
};

// COM for the thread, and the scripted component, which answers as the test says.
class ScriptedBench {
  public:
    ScriptedBench();
    ScriptedBench(const ScriptedBench&) = delete;
    ScriptedBench& operator=(const ScriptedBench&) = delete;
    ~ScriptedBench();

    void Devices(const std::vector<BenchDevice>& devices);
    // The count the list gives instead of the devices' number.
    void ListedCount(long count);
    // Answers every request; by default the value's low byte, then 0.
    void Answer(std::function<BenchAnswer(const BenchRequest&)> answer);
    // Registers the component for the rest of the test, or takes it away.
    void Register();
    void Unregister();

    // Every call, in order: "#<instance> <Method>(<arguments>)".
    const std::vector<std::string>& Calls() const;
    void ClearCalls();
    // The control requests, in order.
    std::vector<BenchRequest> Requests() const;
    // Echo test values that are the same on every run, as long as the bench lives.
    TestValueSource* RepeatableEchoValues();
    // The text that the component gives for `status`.
    static std::string StatusText(std::uint32_t status);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kelvora::testing
