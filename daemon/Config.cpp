// SPDX-License-Identifier: MIT
#include "daemon/Config.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <variant>

#include "device/DeviceConnection.h"

namespace {

// Turns the text of a configuration file into a checked Config, or throws a ConfigError with a
// line number and a reason. ParseConfig walks the lines and hands each value to a setter from the
// Keys table, or to AddName or AddPulse in the two sections whose keys are free. These helpers
// don't know the line, so they throw with 0 and ParseConfig throws again with the real number.
// Rules that tie several keys together are checked after the last line, so the order of keys in
// the file doesn't matter to them. ConfigChanges compares two such results and tells live changes
// from the others.
constexpr std::size_t LongestValue = 4096;
constexpr std::size_t LongestName = 64;
constexpr std::size_t LongestPrefix = 128;
constexpr std::size_t LongestHost = 253;
constexpr int HighestPort = 65535;
constexpr int LongestIntervalMs = 3'600'000;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A '\r' is cut only at the end, so files with CRLF line ends read like those with LF. The result
// is a view into the caller's text and is valid only as long as that text.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A whole decimal number from `lowest` to `highest`: digits only.
int Number(std::string_view value, int lowest, int highest, const std::string& key) {
    // from_chars by itself would take a minus sign and stop quietly at a stray letter, hence
    // digitsOnly and the test of `stop`. A number too large for int comes back as an error, not as
    // a wrapped value. With the range 1 to 65535, "0080" gives 80, while "", "+80", "80a" and
    // "70000" are refused.
    int number = 0;
    const char* end = value.data() + value.size();
    const bool digitsOnly =
        !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (!digitsOnly || error != std::errc{} || stop != end || number < lowest || number > highest) {
        throw ConfigError(0, key + ": '" + std::string(value) + "' is not a whole number from " +
                                 std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return number;
}

bool Boolean(std::string_view value, const std::string& key) {
    // Only these exact lower-case words count: True, yes and 1 are refused.
    if (value == "true") return true;
    if (value == "false") return false;
    throw ConfigError(0, key + ": '" + std::string(value) + "' is neither true nor false");
}

std::string TopicPrefix(std::string_view value, const std::string& key) {
    if (!IsTopicPrefix(value)) {
        throw ConfigError(0, key + ": '" + std::string(value) +
                                 "' is not a topic prefix (letters, digits, '-', '_', levels "
                                 "joined by '/', none empty)");
    }
    return std::string(value);
}

SafeValue Safe(std::string_view value, const std::string& key) {
    // An empty SafeValue stands for keep, which leaves 0 free as a real output value.
    if (value == "keep") return std::nullopt;
    constexpr int Highest = 255;
    // -1 means that no number was read. Text that fits neither branch leaves it as it is, and the
    // range check at the end turns it into the error.
    int number = -1;
    if (value.size() > 2 && (value.starts_with("0x") || value.starts_with("0X"))) {
        const std::string_view digits = value.substr(2);
        const char* end = digits.data() + digits.size();
        const bool hexOnly =
            digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
        const auto [stop, error] = std::from_chars(digits.data(), end, number, 16);
        // from_chars stores the digits it could read before it stopped, so a partial result has to
        // be undone: 0x1G would otherwise pass as 1.
        if (!hexOnly || error != std::errc{} || stop != end) number = -1;
    } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos &&
               value.size() <= 3) {
        // At most three digits can't overflow an int, so the result needs no check here; 256 to
        // 999 fall to the range check below.
        std::from_chars(value.data(), value.data() + value.size(), number);
    }
    if (number < 0 || number > Highest) {
        throw ConfigError(0, key + ": '" + std::string(value) +
                                 "' is neither keep nor an output value from 0 to 255 "
                                 "(decimal or 0xHH)");
    }
    return static_cast<std::uint8_t>(number);
}

LogLevel Level(std::string_view value, const std::string& key) {
    if (value == "error") return LogLevel::Error;
    if (value == "warning") return LogLevel::Warning;
    if (value == "info") return LogLevel::Info;
    if (value == "debug") return LogLevel::Debug;
    throw ConfigError(
        0, key + ": '" + std::string(value) + "' is not one of error, warning, info, debug");
}

std::string Host(std::string_view value, const std::string& key) {
    // The brackets around an IPv6 address are dropped for storage, and BrokerAddressText puts them
    // back for display. "[]" is too short to count as bracketed, so its brackets stay and fail the
    // character check below.
    const bool bracketed = value.size() > 2 && value.front() == '[' && value.back() == ']';
    const std::string_view bare = bracketed ? value.substr(1, value.size() - 2) : value;
    // This judges the spelling only and looks nothing up. The colon is in the set for IPv6
    // addresses, so a caller has to split off a port before it comes here.
    const bool plain = !bare.empty() && bare.size() <= LongestHost &&
                       bare.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") ==
                           std::string_view::npos &&
                       bare.front() != '-';
    if (!plain) {
        throw ConfigError(0, key + ": '" + std::string(value) + "' is not a host name or address");
    }
    return std::string(bare);
}

// A file's path: anything printable but no control character; empty means none.
std::string Path(std::string_view value) {
    for (const char c : value) {
        // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative
        // there, thus below ' ', and an accented path would be refused as holding control
        // characters.
        if (static_cast<unsigned char>(c) < ' ')
            throw ConfigError(0, "a path holds a control character");
    }
    return std::string(value);
}

// What one key does with its value.
using Setter = std::function<void(Config&, std::string_view value, const std::string& key)>;

// Maps each section to its keys and each key to the setter that checks the value and stores it.
// The table is built once, on the first call, and ParseConfig uses it both to recognise a section
// and to find a key. [names] and [pulses] are absent because their keys are chosen by the user. A
// new key needs an entry here and also a row in ConfigChanges, or a change to it goes unreported.
const std::map<std::string, std::map<std::string, Setter>>& Keys() {
    static const std::map<std::string, std::map<std::string, Setter>> keys{
        {"broker",
         {
             {"host", [](Config& c, std::string_view v,
                         const std::string& k) { c.broker.hosts = ParseBrokerList(v, k, false); }},
             {"port", [](Config& c, std::string_view v,
                         const std::string& k) { c.broker.port = Number(v, 1, HighestPort, k); }},
             {"client-id",
              [](Config& c, std::string_view v, const std::string& k) {
                  if (!IsClientId(v)) {
                      throw ConfigError(0, k + ": '" + std::string(v) +
                                               "' is not 1 to 64 letters, digits, '.', '-', '_'");
                  }
                  c.broker.clientId = std::string(v);
              }},
             {"keepalive",
              [](Config& c, std::string_view v, const std::string& k) {
                  constexpr int MinSeconds = 5;
                  constexpr int MaxSeconds = 3600;
                  c.broker.keepaliveSeconds = Number(v, MinSeconds, MaxSeconds, k);
              }},
             {"username", [](Config& c, std::string_view v,
                             const std::string&) { c.broker.username = Path(v); }},
             {"password-file", [](Config& c, std::string_view v,
                                  const std::string&) { c.broker.passwordFile = Path(v); }},
             {"tls", [](Config& c, std::string_view v,
                        const std::string& k) { c.broker.tls = Boolean(v, k); }},
             {"ca-file",
              [](Config& c, std::string_view v, const std::string&) { c.broker.caFile = Path(v); }},
             {"cert-file", [](Config& c, std::string_view v,
                              const std::string&) { c.broker.certFile = Path(v); }},
             {"key-file", [](Config& c, std::string_view v,
                             const std::string&) { c.broker.keyFile = Path(v); }},
             {"reconnect-min-ms",
              [](Config& c, std::string_view v, const std::string& k) {
                  constexpr int Shortest = 10;
                  c.broker.reconnectMinMs = Number(v, Shortest, LongestIntervalMs, k);
              }},
             {"reconnect-max-ms",
              [](Config& c, std::string_view v, const std::string& k) {
                  constexpr int Shortest = 10;
                  c.broker.reconnectMaxMs = Number(v, Shortest, LongestIntervalMs, k);
              }},
         }},
        {"service",
         {
             {"prefix", [](Config& c, std::string_view v,
                           const std::string& k) { c.service.prefix = TopicPrefix(v, k); }},
             {"status-interval-ms",
              [](Config& c, std::string_view v, const std::string& k) {
                  constexpr int Shortest = 10;
                  const int ms = Number(v, 0, LongestIntervalMs, k);
                  // Number has to start at 0 to let "off" through, so the gap from 1 to 9 is
                  // closed here: 0 and 10 pass, 9 doesn't.
                  if (ms != 0 && ms < Shortest) {
                      throw ConfigError(0, k + ": '" + std::string(v) +
                                               "' is neither 0 (off) nor from 10 to 3600000");
                  }
                  c.service.statusIntervalMs = ms;
              }},
             {"log-level", [](Config& c, std::string_view v,
                              const std::string& k) { c.service.logLevel = Level(v, k); }},
         }},
        {"safe-state",
         {
             {"on-start", [](Config& c, std::string_view v,
                             const std::string& k) { c.safeState.onStart = Safe(v, k); }},
             {"on-attach", [](Config& c, std::string_view v,
                              const std::string& k) { c.safeState.onAttach = Safe(v, k); }},
             {"on-stop", [](Config& c, std::string_view v,
                            const std::string& k) { c.safeState.onStop = Safe(v, k); }},
             {"on-broker-lost",
              [](Config& c, std::string_view v, const std::string& k) {
                  c.safeState.onBrokerLost = Safe(v, k);
              }},
             {"broker-lost-after-ms",
              [](Config& c, std::string_view v, const std::string& k) {
                  constexpr int Longest = 86'400'000;
                  c.safeState.brokerLostAfterMs = Number(v, 0, Longest, k);
              }},
         }},
        {"compat",
         {
             {"topics", [](Config& c, std::string_view v,
                           const std::string& k) { c.automation.compatTopics = Boolean(v, k); }},
         }},
        {"homeassistant",
         {
             {"discovery", [](Config& c, std::string_view v,
                              const std::string& k) { c.automation.discovery = Boolean(v, k); }},
             {"prefix",
              [](Config& c, std::string_view v, const std::string& k) {
                  c.automation.discoveryPrefix = TopicPrefix(v, k);
              }},
         }},
    };
    return keys;
}

void AddName(Config& config, std::string_view name, std::string_view value) {
    const std::string key(name);
    if (!IsDeviceName(name)) {
        throw ConfigError(0, "name '" + key + "': not 1 to 64 letters, digits, '-' and '_'");
    }
    if (name == ServiceTopicLevel) {
        throw ConfigError(0, "name '" + key + "': taken by the service's own topics");
    }
    if (!IsPortPath(std::string(value))) {
        throw ConfigError(0, key + ": '" + std::string(value) +
                                 "' is not a port path (bus-port.port..., as 1-2.3)");
    }
    // kelvora-PATH is the name of the device at PATH: another path may not take it.
    const std::string defaultPrefix = DefaultDeviceName("");
    // The name kelvora-1-1 may be given to port path 1-1 itself but not to 1-2, where it would
    // point at the wrong port. A name such as kelvora-lamp is free for any path, since lamp is not
    // a port path.
    if (key.starts_with(defaultPrefix) && IsPortPath(key.substr(defaultPrefix.size())) &&
        key != DefaultDeviceName(std::string(value))) {
        throw ConfigError(0, "name '" + key + "': the name of the Kelvora at " +
                                 key.substr(defaultPrefix.size()) + " when it has none");
    }
    // Only the port path is searched for here. A name given twice never gets this far, because
    // ParseConfig refuses a repeated key within a section.
    for (const NamedPort& named : config.names) {
        if (named.portPath == value) {
            throw ConfigError(0, key + ": port path " + std::string(value) + " is named already (" +
                                     named.name + ")");
        }
    }
    config.names.push_back({key, std::string(value)});
}

std::string RepeatedKeyText(const std::string& key, const std::string& section) {
    return "'" + key + "' appears twice in [" + section + "]";
}

std::string UnknownKeyText(const std::string& key, const std::string& section) {
    return "unknown key '" + key + "' in [" + section + "]";
}

void AddPulse(Config& config, std::string_view key, std::string_view value) {
    // ParsePulseEntry answers with either a pulse or an error text. The text becomes a ConfigError
    // so that a bad pulse gets its line number the same way as any other key.
    auto parsed = ParsePulseEntry(key, value);
    if (auto* error = std::get_if<std::string>(&parsed)) throw ConfigError(0, *error);
    config.automation.pulses.push_back(std::move(std::get<ConfiguredPulse>(parsed)));
}

}  // namespace

bool IsDeviceName(std::string_view name) {
    return !name.empty() && name.size() <= LongestName &&
           std::ranges::all_of(name, [](char c) { return IsNameCharacter(c); });
}

bool IsTopicPrefix(std::string_view prefix) {
    if (prefix.empty() || prefix.size() > LongestPrefix) return false;
    std::size_t levelLength = 0;
    // The loop goes one step past the last character, so the final level is closed by the same
    // branch as one that ends at '/'. "a/b" passes, while "/a", "a//b" and "a/" each close a level
    // of length 0 and fail. The size test stands first in the condition so that prefix[at] isn't
    // read at the end.
    for (std::size_t at = 0; at <= prefix.size(); ++at) {
        if (at == prefix.size() || prefix[at] == '/') {
            if (levelLength == 0) return false;
            levelLength = 0;
        } else if (!IsNameCharacter(prefix[at])) {
            return false;
        } else {
            ++levelLength;
        }
    }
    return true;
}

bool IsClientId(std::string_view clientId) {
    return !clientId.empty() && clientId.size() <= LongestName &&
           std::ranges::all_of(clientId, [](char c) { return IsNameCharacter(c) || c == '.'; });
}

std::vector<BrokerAddress> ParseBrokerList(std::string_view text, const std::string& key,
                                           bool portRequired) {
    // A list longer than this is no list of brokers that a service could go through.
    constexpr std::size_t LongestList = 16;
    std::vector<BrokerAddress> list;
    // Always throws, so the code after a call to it can rely on the item having the right shape.
    const auto refuse = [&key](std::string_view item) {
        throw ConfigError(0,
                          key + ": '" + std::string(item) + "' is not HOST:PORT (port 1 to 65535)");
    };
    std::size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        // For the last item find_first_of returns npos, which min turns into the end of the text.
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        const std::string_view item = text.substr(at, end - at);
        at = end;
        std::string_view host = item;
        std::string_view port;
        if (item.front() == '[') {
            // [IPV6] or [IPV6]:PORT: the brackets keep the address's colons from the port's.
            const auto close = item.find(']');
            if (close == std::string_view::npos) refuse(item);
            // The brackets stay on, because Host recognises and strips them itself. After the
            // closing one only ':' with something behind it may follow, so "[IPV6]:" and "[IPV6]x"
            // are refused.
            host = item.substr(0, close + 1);
            const std::string_view rest = item.substr(close + 1);
            if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) refuse(item);
            if (!rest.empty()) port = rest.substr(1);
        } else if (const auto colon = item.find(':');
                   colon != std::string_view::npos &&
                   item.find(':', colon + 1) == std::string_view::npos) {
            // Exactly one colon parts host and port. An item with two or more and no brackets is
            // taken for a bare IPv6 address and stays whole, with no port.
            host = item.substr(0, colon);
            port = item.substr(colon + 1);
            if (port.empty()) refuse(item);
        } else if (portRequired) {
            // A bare IPv6 address has no room for a port.
            refuse(item);
        }
        if (portRequired && port.empty()) refuse(item);
        BrokerAddress address;
        try {
            address.host = Host(host, key);
            if (!port.empty()) address.port = Number(port, 1, HighestPort, key);
        } catch (const ConfigError&) {
            // When only a host was given and that is allowed, Host's own message fits and is
            // passed on. In all other cases it gives way to the HOST:PORT message, which shows the
            // whole item and not just the half that failed.
            if (!portRequired && port.empty()) throw;
            refuse(item);
        }
        // Entries are compared before the common port is filled in, so "hostA hostA:1883" passes
        // here even when that port is 1883. ParseConfig catches this case once all keys are read.
        if (std::ranges::find(list, address) != list.end())
            throw ConfigError(0, key + ": '" + std::string(item) + "' is in the list twice");
        list.push_back(address);
        // The test comes after the insertion, so 16 brokers pass and the 17th throws.
        if (list.size() > LongestList) {
            throw ConfigError(0, key + ": more than " + std::to_string(LongestList) + " brokers");
        }
    }
    // Empty or blank text ends up here, so a list that is returned holds at least one broker.
    if (list.empty()) throw ConfigError(0, key + ": '' is not a host name or address");
    return list;
}

std::vector<BrokerAddress> BrokerList(const BrokerSettings& broker) {
    std::vector<BrokerAddress> list = broker.hosts;
    // A port of 0 marks an entry that named none; a written port can't be 0, as Number starts at 1
    // there. With a common port of 8883, hostA and hostB:1884 become hostA:8883 and hostB:1884.
    // The change is made on a copy, so the settings still show which entries had no port.
    for (BrokerAddress& address : list) {
        if (address.port == 0) address.port = broker.port;
    }
    return list;
}

std::string BrokerAddressText(const BrokerAddress& address) {
    // Hosts are stored without brackets, so a colon inside one marks an IPv6 address, and the
    // brackets keep its colons apart from the port's.
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

Config ParseConfig(std::string_view text) {
    Config config;
    std::string section;
    std::set<std::string> seenSections;
    std::set<std::string> seenKeys;
    // The line of each key under its section.key name, for the checks after the loop, when the
    // lines themselves are gone.
    std::map<std::string, int> keyLines;
    int lineNumber = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        ++lineNumber;
        const std::size_t end = std::min(text.find('\n', position), text.size());
        const std::string_view raw = text.substr(position, end - position);
        // This steps over the newline. After a last line without one, the position lands past the
        // end of the text and the loop stops.
        position = end + 1;
        // The limit applies to the raw line, with its blanks and any '\r', and so to key and value
        // together.
        if (raw.size() > LongestValue) throw ConfigError(lineNumber, "the line is too long");
        if (raw.find('\0') != std::string_view::npos)
            throw ConfigError(lineNumber, "the line holds a NUL character");
        const std::string_view line = Trimmed(raw);
        // A # opens a comment only as the first character of a line; further on it is part of the
        // value.
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') throw ConfigError(lineNumber, "a section line ends with ']'");
            // A lone '[' has already failed the check for ']', so the line has at least two
            // characters and the subtraction can't wrap. Blanks inside the brackets aren't
            // trimmed: [ broker ] is an unknown section.
            section = std::string(line.substr(1, line.size() - 2));
            if (section != "names" && section != "pulses" && Keys().find(section) == Keys().end())
                throw ConfigError(lineNumber, "unknown section [" + section + "]");
            if (!seenSections.insert(section).second)
                throw ConfigError(lineNumber, "section [" + section + "] appears twice");
        } else {
            // The first '=' is the one that splits, so a value may contain more of them: "username
            // = a=b" gives the value a=b.
            const auto equals = line.find('=');
            if (equals == std::string_view::npos)
                throw ConfigError(lineNumber,
                                  "not a 'key = value' line, a [section] or a # comment");
            const std::string key(Trimmed(line.substr(0, equals)));
            const std::string_view value = Trimmed(line.substr(equals + 1));
            if (key.empty()) throw ConfigError(lineNumber, "a key is missing before '='");
            if (section.empty())
                throw ConfigError(lineNumber, "'" + key + "' comes before any [section]");
            std::string qualifiedKey = section;
            qualifiedKey += '.';
            qualifiedKey += key;
            // The section is part of the entry because the same key may occur in two of them, as
            // prefix does in [service] and [homeassistant].
            if (!seenKeys.insert(qualifiedKey).second)
                throw ConfigError(lineNumber, RepeatedKeyText(key, section));
            keyLines[qualifiedKey] = lineNumber;
            try {
                if (section == "names") {
                    AddName(config, key, value);
                } else if (section == "pulses") {
                    AddPulse(config, key, value);
                } else {
                    // at() finds its section here: the header line was checked against the same
                    // table, and the two sections outside it are handled above.
                    const auto& keys = Keys().at(section);
                    const auto setter = keys.find(key);
                    if (setter == keys.end()) throw ConfigError(0, UnknownKeyText(key, section));
                    setter->second(config, value, key);
                }
            } catch (const ConfigError& error) {
                throw ConfigError(lineNumber, error.what());
            }
        }
    }

    // What the keys mean together, blamed on the line of the key that needs another.
    const auto lineOf = [&keyLines](const std::string& key) {
        // A key that isn't in the file gives 0, since the setting concerned may hold its default.
        const auto found = keyLines.find(key);
        return found == keyLines.end() ? 0 : found->second;
    };
    const BrokerSettings& broker = config.broker;
    if (!broker.passwordFile.empty() && broker.username.empty())
        throw ConfigError(lineOf("broker.password-file"), "password-file needs a username");
    if (!broker.certFile.empty() && broker.keyFile.empty())
        throw ConfigError(lineOf("broker.cert-file"), "cert-file needs a key-file");
    if (!broker.keyFile.empty() && broker.certFile.empty())
        throw ConfigError(lineOf("broker.key-file"), "key-file needs a cert-file");
    const std::pair<const char*, const std::string*> tlsFiles[] = {{"ca-file", &broker.caFile},
                                                                   {"cert-file", &broker.certFile},
                                                                   {"key-file", &broker.keyFile}};
    for (const auto& [key, file] : tlsFiles) {
        // An empty value counts as not set, so "ca-file =" passes without tls.
        if (!broker.tls && !file->empty())
            throw ConfigError(lineOf(std::string("broker.") + key),
                              std::string(key) + " needs tls = true");
    }
    const std::vector<BrokerAddress> brokers = BrokerList(broker);
    for (auto address = brokers.begin(); address != brokers.end(); ++address) {
        // Repeats the duplicate check with the common port filled in. The search covers only the
        // entries before this one and returns `address` itself when none is equal, so any other
        // result means a repeated broker.
        if (std::find(brokers.begin(), address, *address) != address) {
            throw ConfigError(lineOf("broker.host"),
                              "host: " + BrokerAddressText(*address) + " is in the list twice");
        }
    }
    if (broker.reconnectMaxMs < broker.reconnectMinMs) {
        // Just one of the two keys may be in the file, with the other at its default. The line of
        // the maximum is used when there is one, else that of the minimum. Equal values pass.
        throw ConfigError(lineOf("broker.reconnect-max-ms") ? lineOf("broker.reconnect-max-ms")
                                                            : lineOf("broker.reconnect-min-ms"),
                          "reconnect-max-ms is below reconnect-min-ms");
    }
    // A pulse names a Kelvora of [names], or one without a name by its kelvora-PATH.
    for (const ConfiguredPulse& pulse : config.automation.pulses) {
        const std::string defaultPrefix = DefaultDeviceName("");
        // [names] may stand after [pulses] in the file, so a pulse's device can't be looked up
        // until all lines are read.
        const bool named = std::any_of(config.names.begin(), config.names.end(),
                                       [&](const NamedPort& n) { return n.name == pulse.device; });
        const bool unnamed = pulse.device.starts_with(defaultPrefix) &&
                             IsPortPath(pulse.device.substr(defaultPrefix.size()));
        if (!named && !unnamed) {
            // Builds the same section.key form under which the loop stored the line, so a pulse
            // blink of the device lamp is looked up as pulses.lamp.blink.
            throw ConfigError(lineOf("pulses." + pulse.device + "." + pulse.label),
                              "the pulse's Kelvora '" + pulse.device +
                                  "' is neither named in [names] nor kelvora-PATH");
        }
    }
    return config;
}

namespace {

// The fields that make two entries of [names] or [pulses] the same.
auto NameFields(const NamedPort& n) {
    // std::tie holds references into the entry, so comparing copies no strings, but the tuple must
    // not outlive the entry.
    return std::tie(n.name, n.portPath);
}

auto PulseFields(const ConfiguredPulse& p) {
    // A field left out of this tuple could change without ConfigChanges noticing.
    return std::tie(p.device, p.label, p.bit, p.ms);
}

}  // namespace

// Compares two configurations key by key and returns one entry for each key that differs, with
// true for those in the live table and false for those in the restart table. Live changes come
// first, whatever their order in the file. A key in neither table changes without a word to the
// caller. An empty result means that no listed key differs.
std::vector<ConfigChange> ConfigChanges(const Config& running, const Config& fresh) {
    const BrokerSettings& a = running.broker;
    const BrokerSettings& b = fresh.broker;
    const SafeStateSettings& sa = running.safeState;
    const SafeStateSettings& sb = fresh.safeState;
    const AutomationSettings& aa = running.automation;
    const AutomationSettings& ab = fresh.automation;
    // Lists are compared in order, so the same brokers, names or pulses in another order count as
    // a change. Host entries without a port are compared as written, which leaves a change of the
    // common port to its own row.
    const std::pair<const char*, bool> restartOnly[] = {
        {"[broker] host", a.hosts != b.hosts},
        {"[broker] port", a.port != b.port},
        {"[broker] client-id", a.clientId != b.clientId},
        {"[broker] keepalive", a.keepaliveSeconds != b.keepaliveSeconds},
        {"[broker] username", a.username != b.username},
        {"[broker] password-file", a.passwordFile != b.passwordFile},
        {"[broker] tls", a.tls != b.tls},
        {"[broker] ca-file", a.caFile != b.caFile},
        {"[broker] cert-file", a.certFile != b.certFile},
        {"[broker] key-file", a.keyFile != b.keyFile},
        {"[broker] reconnect-min-ms", a.reconnectMinMs != b.reconnectMinMs},
        {"[broker] reconnect-max-ms", a.reconnectMaxMs != b.reconnectMaxMs},
        {"[service] prefix", running.service.prefix != fresh.service.prefix},
        {"[safe-state] on-start", sa.onStart != sb.onStart},
        {"[safe-state] on-broker-lost", sa.onBrokerLost != sb.onBrokerLost},
        {"[safe-state] broker-lost-after-ms", sa.brokerLostAfterMs != sb.brokerLostAfterMs},
        {"[names]", !std::ranges::equal(running.names, fresh.names, {}, NameFields, NameFields)},
        {"[compat] topics", aa.compatTopics != ab.compatTopics},
        {"[homeassistant] discovery", aa.discovery != ab.discovery},
        {"[homeassistant] prefix", aa.discoveryPrefix != ab.discoveryPrefix},
        {"[pulses]", !std::ranges::equal(aa.pulses, ab.pulses, {}, PulseFields, PulseFields)},
    };
    const std::pair<const char*, bool> live[] = {
        {"[service] log-level", running.service.logLevel != fresh.service.logLevel},
        {"[service] status-interval-ms",
         running.service.statusIntervalMs != fresh.service.statusIntervalMs},
        {"[safe-state] on-attach", sa.onAttach != sb.onAttach},
        {"[safe-state] on-stop", sa.onStop != sb.onStop},
    };
    std::vector<ConfigChange> changes;
    for (const auto& [key, changed] : live) {
        if (changed) changes.push_back({key, true});
    }
    for (const auto& [key, changed] : restartOnly) {
        if (changed) changes.push_back({key, false});
    }
    return changes;
}
