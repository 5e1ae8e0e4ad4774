// SPDX-License-Identifier: MIT
// kelvora-status-texts: prints every status text of the USB driver component as one JSON object,
// {"short": {KEY: TEXT, ...}, "full": {KEY: TEXT, ...}}, for tests that check what the window
// shows against what the component says.

#include <cstdio>
#include <string>

#include "platform/usbiocom/UsbioStatus.h"

namespace {

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (code < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

template <typename TextOf>
std::string JsonObject(TextOf textOf) {
    std::string object = "{";
    const char* separator = "";
    for (const ExplainedStatus& explained : ExplainedStatuses()) {
        object += separator + JsonString(explained.key) + ": " + JsonString(textOf(explained));
        separator = ", ";
    }
    return object + "}";
}

}  // namespace

int main() {
    const std::string shortTexts =
        JsonObject([](const ExplainedStatus& e) { return StatusTextFor(e.status, e.finding); });
    const std::string fullTexts =
        JsonObject([](const ExplainedStatus& e) { return StatusDetailFor(e.status, e.finding); });
    std::printf("{\"short\": %s, \"full\": %s}\n", shortTexts.c_str(), fullTexts.c_str());
    return 0;
}
