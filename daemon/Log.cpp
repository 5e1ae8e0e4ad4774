// SPDX-License-Identifier: MIT
#include "daemon/Log.h"

#include <unistd.h>

#include <cstdlib>

namespace {

LogLevel wantedLevel = LogLevel::Info;

struct LevelText {
    const char* name;
    const char* journalPriority;
};

LevelText TextOf(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return {"error", "<3>"};
        case LogLevel::Warning:
            return {"warning", "<4>"};
        case LogLevel::Info:
            return {"info", "<6>"};
        case LogLevel::Debug:
            break;
    }
    return {"debug", "<7>"};
}

bool ToJournal() {
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

}  // namespace

void SetLogLevel(LogLevel level) {
    wantedLevel = level;
}

bool LogWanted(LogLevel level) {
    return static_cast<int>(level) <= static_cast<int>(wantedLevel);
}

void Log(LogLevel level, const std::string& text) {
    if (!LogWanted(level)) return;
    const LevelText names = TextOf(level);
    std::string line = ToJournal() ? names.journalPriority : "";
    line += names.name;
    line += ": ";
    // One event, one line: a line break from a device's or the broker's text does not split it.
    for (const char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    // stderr is unbuffered: one write per line keeps lines whole between processes.
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, at, left);
        if (written <= 0) return;  // nowhere left to say it
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}
