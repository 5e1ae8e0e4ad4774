// SPDX-License-Identifier: MIT
#pragma once
// The system's millisecond tick counter, 32 bits wide, so it wraps after about 49.7 days, and
// differences must be taken in unsigned 32-bit arithmetic. On Windows it is the system's own
// GetTickCount (kernel32); here a monotonic clock cut to the same width.

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
std::uint32_t GetTickCount();
#endif
