// SPDX-License-Identifier: MIT
#pragma once
// Home Assistant's MQTT discovery for the Kelvoras of one service: a switch per output bit and a
// button per configured pulse, each retained on `DISCOVERY/COMPONENT/NODE/OBJECT/config`, with
// a device block for the Kelvora and both availability topics (the device's and the service's).
// Entries are removed by an empty retained payload. The topics this service has published are
// kept, retained, on an index topic of its own, so that a later run can clear the entries of a
// Kelvora that left the configuration meanwhile.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/PulseButtons.h"

// A JSON value as the discovery payloads need them: texts, true/false, objects and lists.
struct DiscoveryMember;
struct DiscoveryValue {
    enum class Kind { Text, Flag, Object, List };
    Kind kind = Kind::Text;
    std::string text;                      // Kind::Text
    bool flag = false;                     // Kind::Flag
    std::vector<DiscoveryMember> members;  // Kind::Object, in order
    std::vector<DiscoveryValue> items;     // Kind::List

    // nullptr when absent or not an object.
    const DiscoveryValue* Member(std::string_view key) const;
};
struct DiscoveryMember {
    std::string key;
    DiscoveryValue value;
};

std::string DiscoveryJson(const DiscoveryValue& value);

// What the whole service shares.
struct DiscoveryNames {
    std::string discoveryPrefix;           // homeassistant
    std::string topicPrefix;               // the service's prefix, kelvora
    std::string serviceAvailabilityTopic;  // PREFIX/kelvorad/CLIENT-ID/availability
    std::string serviceVersion;
};

// One Kelvora as it is attached now.
struct DiscoveryKelvora {
    std::string name;
    std::string path;
    std::vector<ConfiguredPulse> pulses;  // those whose device is this name
};

struct DiscoveryEntry {
    std::string component;  // switch or button
    std::string topic;
    DiscoveryValue config;
};

// The node of one Kelvora: prefix and name, injective (see the .cpp).
std::string DiscoveryNode(const DiscoveryNames& names, std::string_view kelvora);

// Every entry of one Kelvora: its eight switches, then its buttons in the given order.
std::vector<DiscoveryEntry> DiscoveryEntries(const DiscoveryNames& names,
                                             const DiscoveryKelvora& kelvora);

// The retained index of what this service published: PREFIX/kelvorad/CLIENT-ID/discovery.
std::string DiscoveryIndexTopic(std::string_view topicPrefix, std::string_view clientId);
// One topic a line.
std::string DiscoveryIndexPayload(const std::vector<std::string>& topics);
// The topics of an earlier index that are not published now: only lines that are discovery
// topics of this service's nodes count, so that a stray or foreign index clears nothing else.
std::vector<std::string> StaleDiscoveryTopics(const DiscoveryNames& names,
                                              std::string_view earlierIndex,
                                              const std::vector<std::string>& publishedNow);
