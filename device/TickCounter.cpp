// SPDX-License-Identifier: MIT
#include "device/TickCounter.h"

#ifndef _WIN32
#include <chrono>

// Counts steady_clock's milliseconds; the cast keeps the low 32 bits, so 4294967296 ms reads as 0.
std::uint32_t GetTickCount() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}
#endif
