// SPDX-License-Identifier: MIT
#pragma once
// Echo test values that are the same on every run (0, 37, 74, ... modulo 255), for tests that
// pin the requests an echo test sends.

#include "device/EchoTest.h"

namespace kelvora::testing {

class RepeatableValues final : public TestValueSource {
  public:
    void Seed() override { next_ = 0; }
    int Next() override { return next_++ * 37 % (HighestTestValue + 1); }

  private:
    int next_ = 0;
};

}  // namespace kelvora::testing
