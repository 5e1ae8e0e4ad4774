// SPDX-License-Identifier: MIT
#include "daemon/CompatTopics.h"

namespace {

// Parsing goes in two steps: ParseCompatTopic splits a topic into device and command, then
// ParseCompatCommand combines its result with the payload into an action or a refusal. The
// remaining functions build the topics and payloads of the answers. Bits count from 0 inside and
// from 1 in the text, and PowerName and PowerBit are the two places that convert.
constexpr std::string_view CommandLevel = "cmnd/";
constexpr std::string_view PowerCommand = "POWER";
constexpr int BitCount = 8;

std::string PowerName(int bit) {
    return std::string(PowerCommand) + std::to_string(bit + 1);
}

// POWER1..POWER8 to the bit 0..7; no leading zeros, no sign, nothing after the digit.
std::optional<int> PowerBit(std::string_view command) {
    if (!command.starts_with(PowerCommand)) return std::nullopt;
    const std::string_view number = command.substr(PowerCommand.size());
    // The upper bound is '8', so POWER8 gives 7, while POWER, POWER0 and POWER10 give nothing.
    if (number.size() != 1 || number[0] < '1' || number[0] > '0' + BitCount) return std::nullopt;
    return number[0] - '1';
}

}  // namespace

std::optional<CompatTopic> ParseCompatTopic(std::string_view topic) {
    if (!topic.starts_with(CommandLevel)) return std::nullopt;
    const std::string_view rest = topic.substr(CommandLevel.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const std::string_view name = rest.substr(0, slash);
    const std::string_view command = rest.substr(slash + 1);
    // A further slash means a deeper topic, which is not a command.
    if (command.empty() || command.find('/') != std::string_view::npos) return std::nullopt;
    // An unknown command still yields a topic, with an empty bit, so that the refusal can quote
    // it.
    return CompatTopic{std::string(name), PowerBit(command), std::string(command)};
}

std::variant<CompatCommand, CompatRefusal> ParseCompatCommand(const CompatTopic& topic,
                                                              std::string_view payload) {
    if (!topic.bit) {
        return CompatRefusal{"unknown command \"" + topic.command +
                             "\": the commands are POWER1 to POWER8"};
    }
    // Starts as a query, which is what an empty payload leaves it.
    CompatCommand command{*topic.bit, CompatAction::Query};
    if (payload.empty()) return command;
    if (payload == "ON") {
        command.action = CompatAction::On;
    } else if (payload == "OFF") {
        command.action = CompatAction::Off;
    } else if (payload == "TOGGLE") {
        command.action = CompatAction::Toggle;
    } else {
        return CompatRefusal{"the payload of " + topic.command +
                             " is ON, OFF, TOGGLE or empty (a query)"};
    }
    return command;
}

std::string CompatCommandFilter(std::string_view name) {
    return std::string(CommandLevel) + std::string(name) + "/+";
}

std::string CompatPowerTopic(std::string_view name, int bit) {
    return "stat/" + std::string(name) + "/" + PowerName(bit);
}

std::string CompatResultTopic(std::string_view name) {
    return "stat/" + std::string(name) + "/RESULT";
}

std::string CompatLwtTopic(std::string_view name) {
    return "tele/" + std::string(name) + "/LWT";
}

std::string_view CompatPowerPayload(bool on) {
    return on ? "ON" : "OFF";
}

std::string CompatResultPayload(int bit, bool on) {
    // Bit 2 switched on gives {"POWER3":"ON"}.
    return "{\"" + PowerName(bit) + "\":\"" + std::string(CompatPowerPayload(on)) + "\"}";
}

std::string_view CompatLwtPayload(bool online) {
    return online ? "Online" : "Offline";
}
