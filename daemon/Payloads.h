// SPDX-License-Identifier: MIT
#pragma once
// The commands' payloads, parsed strictly: at most 1 KiB, exactly the words or the JSON object
// each command takes (no unknown or repeated fields, no trailing text, whole numbers in range).
// A payload that is refused says why in one sentence.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

inline constexpr std::size_t LongestPayload = 1024;
inline constexpr int HighestBit = 7;
inline constexpr int LongestPulseMs = 3'600'000;
inline constexpr int MostEchoCyclesPerRun = 100'000;

enum class BitAction { On, Off, Toggle };

struct OutputChange {
    std::uint8_t value = 0;
    std::uint8_t mask = 0xFF;
};

struct Pulse {
    int bit = 0;
    int ms = 0;
};

struct EchoRun {
    int cycles = 0;
};

// The reason a payload was refused.
struct PayloadError {
    std::string reason;
};

template <typename Command>
using Parsed = std::variant<Command, PayloadError>;

// ON, OFF or TOGGLE.
Parsed<BitAction> ParseBitAction(std::string_view payload);
// {"value": V} or {"value": V, "mask": M}, each 0..255.
Parsed<OutputChange> ParseOutputChange(std::string_view payload);
// {"bit": N, "ms": T}: N 0..7, T 1..3600000.
Parsed<Pulse> ParsePulse(std::string_view payload);
// {"cycles": N}: N 1..100000.
Parsed<EchoRun> ParseEchoRun(std::string_view payload);
