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
// The command worked, but its output could not be written (a full disk, a closed terminal).
inline constexpr int ExitOutputError = 5;
// An echo test stopped by SIGINT or SIGTERM, as a shell reports a command those signals end.
inline constexpr int ExitInterrupted = 128 + 2;
inline constexpr int ExitTerminated = 128 + 15;
