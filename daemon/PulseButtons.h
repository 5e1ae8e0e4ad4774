// SPDX-License-Identifier: MIT
#pragma once
// Configured pulses: the [pulses] section names a pulse of one Kelvora, `NAME.LABEL = BIT:MS`
// (bench-a.reset = 3:500 inverts bit 3 for 500 ms). Each becomes a button in Home Assistant's
// discovery; pressing it sends the service's own pulse command.

#include <string>
#include <string_view>
#include <variant>

#include "daemon/Payloads.h"

struct ConfiguredPulse {
    std::string device;  // the Kelvora's name, as in [names] or kelvora-PATH
    std::string label;   // letters, digits, - and _
    int bit = 0;
    int ms = 0;
};

// One line of [pulses]; the error is a reason for the configuration's one error line.
std::variant<ConfiguredPulse, std::string> ParsePulseEntry(std::string_view key,
                                                           std::string_view value);

// The pulse command's payload, {"bit": N, "ms": T}.
std::string PulsePayload(const ConfiguredPulse& pulse);
