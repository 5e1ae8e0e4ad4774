// SPDX-License-Identifier: MIT
// kelvora-status-texts: prints every status text of the USB driver component as one JSON object,
// {"short": {KEY: TEXT, ...}, "full": {KEY: TEXT, ...}}, for tests that check what the window
// shows against what the component says.

#include <cstdio>

#include "common/Json.h"
#include "platform/usbiocom/UsbioStatus.h"

int main() {
    JsonObject shortTexts;
    JsonObject fullTexts;
    for (const ExplainedStatus& explained : ExplainedStatuses()) {
        shortTexts.Add(explained.key, StatusTextFor(explained.status, explained.finding));
        fullTexts.Add(explained.key, StatusDetailFor(explained.status, explained.finding));
    }
    JsonObject texts;
    texts.Add("short", shortTexts).Add("full", fullTexts);
    std::printf("%s\n", texts.Text().c_str());
    return 0;
}
