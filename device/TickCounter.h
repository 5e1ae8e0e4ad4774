// SPDX-License-Identifier: MIT
#pragma once
// The system's millisecond tick counter: a monotonic clock cut to 32 bits, so it wraps after
// about 49.7 days, and differences must be taken in unsigned 32-bit arithmetic.

#include <cstdint>

std::uint32_t GetTickCount();
