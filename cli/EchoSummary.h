// SPDX-License-Identifier: MIT
#pragma once
// What kelvoractl makes of an echo run: the cycles that came back right, wrong, without an
// answer byte or with a failed request, the first failing one, and the spread of round-trip times.

#include <chrono>
#include <cstdint>
#include <vector>

#include "device/EchoTest.h"

struct RoundTripSpread {
    double medianMs = 0;
    double percentile99Ms = 0;
    double maximumMs = 0;
};

class EchoSummary {
  public:
    explicit EchoSummary(int cyclesAsked) : asked_(cyclesAsked) {}

    void Add(const EchoCycle& cycle);

    int Asked() const { return asked_; }
    int Run() const { return static_cast<int>(roundTrips_.size()); }
    int Good() const { return Run() - wrong_ - missing_ - failed_; }
    int Wrong() const { return wrong_; }
    int Missing() const { return missing_; }
    int Failed() const { return failed_; }
    // Every cycle asked for ran and came back right.
    bool Passed() const { return Run() == asked_ && Good() == asked_; }
    // 0 when none failed.
    int FirstFailingCycle() const { return firstFailing_; }
    // The status of the first failed request; 0 when no request failed.
    StatusCode FirstFailedStatus() const { return firstFailedStatus_; }
    // Nearest rank over the cycles run; all 0 for none.
    RoundTripSpread Spread() const;

  private:
    int asked_;
    int wrong_ = 0;
    int missing_ = 0;
    int failed_ = 0;
    int firstFailing_ = 0;
    StatusCode firstFailedStatus_ = 0;
    std::vector<std::chrono::steady_clock::duration> roundTrips_;
};
