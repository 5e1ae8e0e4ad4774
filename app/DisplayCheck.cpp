// SPDX-License-Identifier: MIT
#include "app/DisplayCheck.h"

#include <cstdlib>

namespace {
bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}
}  // namespace

DisplaySettings DisplaySettingsFromEnvironment() {
    return {std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")};
}

std::string MissingDisplayMessage(const DisplaySettings& settings) {
    // A chosen platform (offscreen, vnc, ...) needs no display, and Qt reports its own failures.
    if (IsSet(settings.platform) || IsSet(settings.x11Display) || IsSet(settings.waylandDisplay)) {
        return {};
    }
    // Said to whoever installed the program: what it needs, not a script of the source tree.
    return "kelvora: there is no display to show the window on (neither DISPLAY nor "
           "WAYLAND_DISPLAY is set): start it in a desktop session, or over ssh with X "
           "forwarding (ssh -X); kelvoractl works without a display";
}
