// SPDX-License-Identifier: MIT
#pragma once
// The service's log: one line per event on stderr, "<level>: text", with the journal's "<N>"
// priority in front when stderr is the journal. Lines below the configured level are dropped.

#include <string>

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
