// SPDX-License-Identifier: MIT
#pragma once
// The service's log: one line per event on stderr, "<level>: text", with the journal's "<N>"
// priority in front when stderr is the journal. Lines below the configured level are dropped.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "daemon/Config.h"

void SetLogLevel(LogLevel level);
bool LogWanted(LogLevel level);
void Log(LogLevel level, const std::string& text);

inline void LogError(const std::string& text) {
    Log(LogLevel::Error, text);
}
inline void LogWarning(const std::string& text) {
    Log(LogLevel::Warning, text);
}
inline void LogInfo(const std::string& text) {
    Log(LogLevel::Info, text);
}
inline void LogDebug(const std::string& text) {
    if (LogWanted(LogLevel::Debug)) Log(LogLevel::Debug, text);
}

// Text from outside (a topic, a payload) as the log and the error topic echo it: at most
// LongestEcho bytes, cut at a character's start and marked "…(N bytes)" with the whole length.
inline constexpr std::size_t LongestEcho = 256;
std::string Excerpt(std::string_view outside);

// A line that others can make the service write as often as they like (a refused command):
// at most RefusalBurst such lines per RefusalWindow; the lines left out are counted and said
// in one line when the window ends.
inline constexpr int RefusalBurst = 10;
inline constexpr std::chrono::seconds RefusalWindow{10};
void LogRefusal(LogLevel level, const std::string& text);
// Says how many refusals the window that ended left out; the service calls it every second.
void FlushRefusals();
