// SPDX-License-Identifier: MIT
#include "app/DisplayCheck.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

namespace {
bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// Said to whoever installed the program: what it needs, not a script of the source tree.
constexpr char WhereTheWindowShows[] =
    "start it in a desktop session, or over ssh with X forwarding (ssh -X); kelvoractl works "
    "without a display";

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

struct WindowSystemWatch {
    DisplaySettings settings;
    QtMessageHandler passOn = nullptr;
    std::vector<HeldMessage> held;
};

WindowSystemWatch* watch = nullptr;

void HoldOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", UnreachableDisplayMessage(watch->settings).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    watch->held.push_back({type, context.category ? context.category : "", text});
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
    return std::string(
               "kelvora: there is no display to show the window on (neither DISPLAY nor "
               "WAYLAND_DISPLAY is set): ") +
           WhereTheWindowShows;
}

std::string UnreachableDisplayMessage(const DisplaySettings& settings) {
    std::string which;
    if (IsSet(settings.platform)) {
        which = std::string("the window system QT_QPA_PLATFORM=\"") + settings.platform +
                "\" chose did not start";
    } else if (IsSet(settings.waylandDisplay) && IsSet(settings.x11Display)) {
        which = std::string("neither the display \"") + settings.waylandDisplay +
                "\" (WAYLAND_DISPLAY) nor \"" + settings.x11Display + "\" (DISPLAY) answers";
    } else if (IsSet(settings.waylandDisplay)) {
        which = std::string("the display \"") + settings.waylandDisplay +
                "\" (WAYLAND_DISPLAY) does not answer";
    } else {
        which = std::string("the display \"") +
                (IsSet(settings.x11Display) ? settings.x11Display : "") +
                "\" (DISPLAY) does not answer";
    }
    return "kelvora: cannot show the window: " + which + ": " + WhereTheWindowShows;
}

void WatchWindowSystemStart(const DisplaySettings& settings) {
    static WindowSystemWatch started;
    started.settings = settings;
    watch = &started;
    started.passOn = qInstallMessageHandler(HoldOrEnd);
}

void EndWindowSystemWatch() {
    if (!watch) return;
    qInstallMessageHandler(watch->passOn);
    for (const HeldMessage& message : std::exchange(watch->held, {})) {
        const QByteArray category = QByteArray::fromStdString(message.category);
        const QMessageLogContext context(nullptr, 0, nullptr,
                                         category.isEmpty() ? nullptr : category.constData());
        qt_message_output(message.type, context, message.text);
    }
    watch = nullptr;
}
