// SPDX-License-Identifier: MIT
#pragma once
// The command convention that many automation tools already speak, as aliases of the service's
// own topics: `cmnd/NAME/POWERn` (n = bit + 1) with ON, OFF, TOGGLE or an empty payload to
// query; the answers on `stat/NAME/POWERn` and `stat/NAME/RESULT`; the device's availability on
// `tele/NAME/LWT` as Online or Offline. Pure text in, text out: the service wires it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

enum class CompatAction { On, Off, Toggle, Query };

// A command topic of one device: the device's name and, when the command is POWERn, the bit.
struct CompatTopic {
    std::string name;
    // The bit that POWERn names (0..7); empty when the topic names another command.
    std::optional<int> bit;
    // The topic's last level as it came, for the answer to a command that is not understood.
    std::string command;
};

struct CompatCommand {
    int bit = 0;
    CompatAction action = CompatAction::Query;
};

// Why a command on a device's own topic is refused; nothing changes.
struct CompatRefusal {
    std::string reason;
};

// `cmnd/NAME/COMMAND` with a non-empty NAME and COMMAND and nothing more; anything else is
// not a command topic (another tool's traffic is never ours to answer).
std::optional<CompatTopic> ParseCompatTopic(std::string_view topic);

// What a payload on a device's command topic asks for: ON, OFF, TOGGLE in any case, 1, 0, 2,
// or empty for a query; nothing else (no spaces, no other words).
std::variant<CompatCommand, CompatRefusal> ParseCompatCommand(const CompatTopic& topic,
                                                              std::string_view payload);

// The name a Kelvora has on these topics, which have no prefix: a configured name as it is,
// the default name kelvora-PATH after the service's client ID and a '.' (unique across the
// lab as the client ID is, and never a configured name, which holds no '.'), so that two
// computers' Kelvoras at the same port path never share cmnd/kelvora-1-1/POWER1.
std::string CompatAliasName(std::string_view name, bool configured, std::string_view clientId);

// The subscription that carries one device's commands.
std::string CompatCommandFilter(std::string_view name);
std::string CompatPowerTopic(std::string_view name, int bit);
std::string CompatResultTopic(std::string_view name);
std::string CompatLwtTopic(std::string_view name);

std::string_view CompatPowerPayload(bool on);
// {"POWERn":"ON"} for the bit and its level.
std::string CompatResultPayload(int bit, bool on);
std::string_view CompatLwtPayload(bool online);
