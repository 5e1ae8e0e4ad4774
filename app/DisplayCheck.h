// SPDX-License-Identifier: MIT
#pragma once
// Whether the window has a display to show on. Without one, and with no window system chosen,
// Qt would abort with a long message; the program says in one line what is missing instead.

#include <string>

struct DisplaySettings {
    // The environment's QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY; nullptr when not set.
    const char* platform = nullptr;
    const char* x11Display = nullptr;
    const char* waylandDisplay = nullptr;
};

DisplaySettings DisplaySettingsFromEnvironment();

// The one line to print before exiting with 1, or an empty string when the window can start.
std::string MissingDisplayMessage(const DisplaySettings& settings);

// The one line for a window system that was named but did not start: a DISPLAY or
// WAYLAND_DISPLAY of no display that answers, or a chosen platform that failed.
std::string UnreachableDisplayMessage(const DisplaySettings& settings);

// Watches the window system's start: from here until EndWindowSystemWatch, a fatal failure of
// the start prints UnreachableDisplayMessage in one line and ends the process with 1, instead of
// Qt's abort; the start's other messages are held and passed on at the end of the watch.
void WatchWindowSystemStart(const DisplaySettings& settings);
void EndWindowSystemWatch();
