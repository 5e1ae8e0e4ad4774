// SPDX-License-Identifier: MIT
#pragma once
// The echo test: 1000 echo requests with fresh test values, every one of them run whatever
// fails, except that the first request that times out ends the run; it ends with a verdict and
// the whole seconds the run took.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "device/DeviceCommands.h"

inline constexpr int EchoCycles = 1000;
inline constexpr int HighestTestValue = 254;  // 255 is never sent

// Test values for one run; Seed starts a new sequence.
class TestValueSource {
  public:
    virtual ~TestValueSource() = default;
    virtual void Seed() = 0;
    // A value from 0 to HighestTestValue.
    virtual int Next() = 0;
};

// Evenly spread values from a generator seeded anew from the wall clock at every run.
class ClockSeededValues final : public TestValueSource {
  public:
    void Seed() override;
    int Next() override;

  private:
    std::mt19937 engine_;
    std::uniform_int_distribution<int> spread_{0, HighestTestValue};
};

// One cycle of a run, for a caller that wants more than the verdict.
struct EchoCycle {
    int Number = 0;  // from 1
    int TestValue = 0;
    StatusCode Status = 0;
    // The answer byte, when one came.
    std::optional<std::uint8_t> Echoed;
    // The request with its status report.
    std::chrono::steady_clock::duration RoundTrip{};
};

struct EchoHost {
    StatusReport ReportStatus;
    // One pass over the window's pending events, before the first cycle.
    std::function<void()> ProcessPendingEvents;
    // Replaceable in tests; the real tick counter and generator by default.
    std::function<std::uint32_t()> TickCount;
    TestValueSource* Values = nullptr;
    // The window's run has EchoCycles; another caller may ask for more or fewer.
    int Cycles = EchoCycles;
    // Told of every cycle once it is done; optional.
    std::function<void(const EchoCycle&)> CycleDone = nullptr;
    // The link and status the run goes through; absent: DriverLink and LastStatus (before the
    // first open the run reports "no device open", sends nothing and has not passed).
    std::optional<DeviceLink> Link = std::nullopt;
    // Asked before every cycle; true ends the run there, unpassed. Optional: the window's run
    // always runs to its end.
    std::function<bool()> StopRequested = nullptr;
};

struct EchoResult {
    bool Passed = true;
    std::uint32_t Seconds = 0;
    // StopRequested ended the run before all its cycles.
    bool Stopped = false;
};

EchoResult RunEchoTest(const EchoHost& host);

// "Passed Ok!  <seconds> Sek" or "Not Passed".
std::string EchoVerdictText(const EchoResult& result);
