// SPDX-License-Identifier: MIT
#include "daemon/Log.h"

#include <unistd.h>

#include <cstdlib>

namespace {

// Formats each event as one line and writes it to stderr, dropping levels numerically above
// wantedLevel. Log does the filtering and writing; LogRefusal stands in front of it with a burst
// limit and counts in refusals what it holds back. That count is reported only when a later
// LogRefusal or FlushRefusals finds the window over. Both globals are shared by every caller
// without a lock.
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
    // Debug leaves the switch to end here, so a value outside the enum gets a text too.
    return {"debug", "<7>"};
}

bool ToJournal() {
    // The environment is read at the first call only; systemd sets this variable for services
    // whose output goes to the journal.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

}  // namespace

void SetLogLevel(LogLevel level) {
    wantedLevel = level;
}

bool LogWanted(LogLevel level) {
    // The enumerators' numeric order decides what passes, so reordering LogLevel changes the
    // filter.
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
        // A write may take only part: 40 of 100 bytes moves the pointer on and leaves 60 for the
        // next round.
        const ssize_t written = write(STDERR_FILENO, at, left);
        if (written <= 0) return;  // nowhere left to say it
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string Excerpt(std::string_view outside) {
    if (outside.size() <= LongestEcho) return std::string(outside);
    std::size_t cut = LongestEcho;
    // UTF-8 continuation bytes are 10xxxxxx: the cut goes before the character they belong to.
    constexpr unsigned char ContinuationMask = 0xC0;
    constexpr unsigned char Continuation = 0x80;
    // Indexing at cut is in range because the text is longer than LongestEcho. If a three-byte
    // character fills bytes 255 to 257, byte 256 is a continuation, so the cut moves to 255.
    while (cut > 0 && (static_cast<unsigned char>(outside[cut]) & ContinuationMask) == Continuation)
        --cut;
    return std::string(outside.substr(0, cut)) + "\u2026(" + std::to_string(outside.size()) +
           " bytes)";
}

namespace {

struct RefusalCount {
    std::chrono::steady_clock::time_point windowStart{};
    int logged = 0;
    unsigned long long leftOut = 0;
    // The level of the latest refusal left out; the summary line is logged at it.
    LogLevel level = LogLevel::Info;
};

RefusalCount refusals;

void EndRefusalWindow(std::chrono::steady_clock::time_point now) {
    if (refusals.leftOut > 0) {
        Log(refusals.level, std::to_string(refusals.leftOut) +
                                " more refused commands were left out of the log in the last " +
                                std::to_string(RefusalWindow.count()) + " s");
    }
    refusals.windowStart = now;
    refusals.logged = 0;
    refusals.leftOut = 0;
}

}  // namespace

void LogRefusal(LogLevel level, const std::string& text) {
    if (!LogWanted(level)) return;
    const auto now = std::chrono::steady_clock::now();
    // The window is rolled over before the burst is tested, so this refusal counts towards the new
    // one. Of 25 refusals in one window, 10 are logged and 15 counted.
    if (now - refusals.windowStart >= RefusalWindow) EndRefusalWindow(now);
    if (refusals.logged < RefusalBurst) {
        ++refusals.logged;
        Log(level, text);
        return;
    }
    ++refusals.leftOut;
    refusals.level = level;
}

// Without this call the count would wait for the next refusal, however late that came.
void FlushRefusals() {
    const auto now = std::chrono::steady_clock::now();
    if (now - refusals.windowStart >= RefusalWindow) EndRefusalWindow(now);
}
