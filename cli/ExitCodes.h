// SPDX-License-Identifier: MIT
#pragma once
// What kelvoractl's exit code tells a script.

inline constexpr int ExitSuccess = 0;
// The device failed a request (or an echo test ran and failed), or the component failed a call.
inline constexpr int ExitDeviceFailure = 1;
inline constexpr int ExitUsage = 2;
// The USB driver component could not start.
inline constexpr int ExitComponentMissing = 3;
// No device with the Kelvora's IDs, or fewer than --device asks for.
inline constexpr int ExitNoDevice = 4;
