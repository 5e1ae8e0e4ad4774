// SPDX-License-Identifier: MIT
#include "daemon/CompatTopics.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Translates between MQTT-style topics with their payloads and typed values, keeping no state
// between calls. An incoming message takes two steps: ParseCompatTopic splits the topic, then
// ParseCompatCommand takes that result with the payload and gives a command or a refusal. The
// first step tells traffic to ignore (nullopt) from a device's topic with an unknown command,
// which still gets a reason back. The remaining functions build the filter, the answer topics and
// their payloads, and PowerName numbers the bits from 1 just as PowerBit reads them.
constexpr std::string_view CommandLevel = "cmnd/";
constexpr std::string_view PowerCommand = "POWER";
constexpr int BitCount = 8;

std::string PowerName(int bit) {
    return std::string(PowerCommand) + std::to_string(bit + 1);
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The convention's words ignore case: power1, Power1 and POWER1 are one command.
bool SameWord(std::string_view text, std::string_view upperWord) {
    // Only `text` is folded, so `upperWord` must already be in capitals: a lower-case letter in it
    // would never match.
    return text.size() == upperWord.size() &&
           std::ranges::equal(text, upperWord, [](char a, char b) { return Upper(a) == b; });
}

// POWER1..POWER8 to the bit 0..7, and POWER alone as POWER1; no leading zeros, no sign,
// nothing after the digit.
std::optional<int> PowerBit(std::string_view command) {
    if (command.size() < PowerCommand.size() ||
        !SameWord(command.substr(0, PowerCommand.size()), PowerCommand)) {
        return std::nullopt;
    }
    const std::string_view number = command.substr(PowerCommand.size());
    if (number.empty()) return 0;
    // '0' + BitCount is '8', so POWER8 gives bit 7, while POWER0, POWER9 and POWER10 give nothing.
    if (number.size() != 1 || number[0] < '1' || number[0] > '0' + BitCount) return std::nullopt;
    return number[0] - '1';
}

// The payloads the convention gives a power command, in any case.
constexpr std::array<std::pair<std::string_view, CompatAction>, 6> Actions{{
    {"OFF", CompatAction::Off},
    {"ON", CompatAction::On},
    {"TOGGLE", CompatAction::Toggle},
    {"0", CompatAction::Off},
    {"1", CompatAction::On},
    {"2", CompatAction::Toggle},
}};

}  // namespace

std::optional<CompatTopic> ParseCompatTopic(std::string_view topic) {
    if (!topic.starts_with(CommandLevel)) return std::nullopt;
    const std::string_view rest = topic.substr(CommandLevel.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const std::string_view name = rest.substr(0, slash);
    const std::string_view command = rest.substr(slash + 1);
    if (command.empty() || command.find('/') != std::string_view::npos) return std::nullopt;
    // An unknown command still makes a topic, with the bit left empty: cmnd/lamp/STATUS gives the
    // name lamp and the command STATUS, which ParseCompatCommand quotes in its refusal.
    return CompatTopic{std::string(name), PowerBit(command), std::string(command)};
}

std::variant<CompatCommand, CompatRefusal> ParseCompatCommand(const CompatTopic& topic,
                                                              std::string_view payload) {
    if (!topic.bit) {
        return CompatRefusal{"unknown command \"" + topic.command +
                             "\": the commands are POWER1 to POWER8"};
    }
    CompatCommand command{*topic.bit, CompatAction::Query};
    if (payload.empty()) return command;
    const auto* found = std::ranges::find_if(
        Actions, [&](const auto& action) { return SameWord(payload, action.first); });
    if (found == Actions.end()) {
        return CompatRefusal{"the payload of " + topic.command +
                             " is ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty (a query)"};
    }
    command.action = found->second;
    return command;
}

std::string CompatAliasName(std::string_view name, bool configured, std::string_view clientId) {
    if (configured) return std::string(name);
    return std::string(clientId) + "." + std::string(name);
}

std::string CompatCommandFilter(std::string_view name) {
    // The + stands for exactly one level, so commands other than POWERn arrive too and can be
    // refused, while cmnd/lamp/a/b does not match.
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
    // Nothing here needs JSON escaping, as the parts are fixed words and a number: bit 0 switched
    // on gives {"POWER1":"ON"}.
    return "{\"" + PowerName(bit) + "\":\"" + std::string(CompatPowerPayload(on)) + "\"}";
}

std::string_view CompatLwtPayload(bool online) {
    return online ? "Online" : "Offline";
}
