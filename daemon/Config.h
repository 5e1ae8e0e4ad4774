// SPDX-License-Identifier: MIT
#pragma once
// kelvorad's configuration: the INI file's sections and keys, parsed strictly. Every value has
// its range; an unknown section or key, a duplicate, a bad value or a malformed line is refused
// with its line number, and nothing falls back to a default in silence.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/PulseButtons.h"

inline constexpr char DefaultConfigPath[] = "/etc/kelvora/kelvorad.conf";
// PREFIX/kelvorad/CLIENT-ID/... holds the service's own topics: no device may be named so.
inline constexpr char ServiceTopicLevel[] = "kelvorad";

// One broker of the list; port 0 stands for [broker] port.
struct BrokerAddress {
    std::string host;
    int port = 0;
    bool operator==(const BrokerAddress&) const = default;
};

struct BrokerSettings {
    // Tried in this order; the service comes back to the first when it can.
    std::vector<BrokerAddress> hosts{{"localhost", 0}};
    int port = 1883;
    // Empty in the file: the default, kelvorad-<hostname>, made at start.
    std::string clientId;
    int keepaliveSeconds = 30;
    std::string username;
    std::string passwordFile;
    bool tls = false;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    int reconnectMinMs = 500;
    int reconnectMaxMs = 30000;
};

enum class LogLevel { Error, Warning, Info, Debug };

struct ServiceSettings {
    std::string prefix = "kelvora";
    // 0: no status reads.
    int statusIntervalMs = 1000;
    LogLevel logLevel = LogLevel::Info;
};

// An output value to write at a moment; nothing: keep the outputs as they are.
using SafeValue = std::optional<std::uint8_t>;

struct SafeStateSettings {
    SafeValue onStart;
    SafeValue onAttach;
    SafeValue onStop;
    SafeValue onBrokerLost;
    int brokerLostAfterMs = 10000;
};

struct NamedPort {
    std::string name;
    std::string portPath;
};

// [compat], [homeassistant] and [pulses]: the automation tools' conventions.
struct AutomationSettings {
    bool compatTopics = true;
    bool discovery = false;
    std::string discoveryPrefix = "homeassistant";
    std::vector<ConfiguredPulse> pulses;
};

struct Config {
    BrokerSettings broker;
    ServiceSettings service;
    SafeStateSettings safeState;
    std::vector<NamedPort> names;
    AutomationSettings automation;
};

// A refused file: the line (from 1; 0 when no line is to blame) and the reason.
class ConfigError : public std::runtime_error {
  public:
    ConfigError(int line, const std::string& reason) : std::runtime_error(reason), line_(line) {}
    int Line() const { return line_; }

  private:
    int line_;
};

// Parses the file's text; raises ConfigError.
Config ParseConfig(std::string_view text);

// A setting that differs between the running configuration and one read again (SIGHUP):
// "[section] key", and whether the running service takes it over. Only [service] log-level and
// status-interval-ms and [safe-state] on-attach and on-stop do; every other setting shapes the
// connection, the topics or the keep-alive, and takes effect at the next start.
struct ConfigChange {
    std::string key;
    bool live = false;
};
std::vector<ConfigChange> ConfigChanges(const Config& running, const Config& fresh);

// The checks that the configuration and the topics share.
bool IsDeviceName(std::string_view name);
bool IsTopicPrefix(std::string_view prefix);
bool IsClientId(std::string_view clientId);
// A list of brokers, one or more separated by spaces: HOST, HOST:PORT, [IPV6] or [IPV6]:PORT (a
// bare IPv6 address without a port too). With `portRequired` each needs its port. Raises
// ConfigError (line 0) naming `key` and the address it refuses.
std::vector<BrokerAddress> ParseBrokerList(std::string_view text, const std::string& key,
                                           bool portRequired);
// The list with every port filled in from `port`.
std::vector<BrokerAddress> BrokerList(const BrokerSettings& broker);
// HOST:PORT, an IPv6 address in brackets.
std::string BrokerAddressText(const BrokerAddress& address);
