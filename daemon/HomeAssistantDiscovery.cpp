// SPDX-License-Identifier: MIT
#include "daemon/HomeAssistantDiscovery.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/Json.h"
#include "daemon/CompatTopics.h"

namespace {

// Builds the Home Assistant entries of one Kelvora as a small tree of values, turns such a tree
// into JSON text, and handles the index by which a later run finds the entries to clear.
// DiscoveryEntries makes a topic and a config per output bit and per pulse; the topic, the unique
// ID and the device block share one node ID, which groups the entries under one device. The index
// is plain text, and StaleDiscoveryTopics reads back what DiscoveryIndexPayload wrote. Nothing
// here keeps state between calls.
constexpr std::string_view Manufacturer = "Kelvora Tool";
constexpr std::string_view Model = "Kelvora, eight output bits (USB 16c0:05dc)";
constexpr int BitCount = 8;

// This and the next three helpers fill DiscoveryValue by position (kind, text, flag, members,
// items), so a change in the order of its fields has to be made here too.
DiscoveryValue Text(std::string_view text) {
    return DiscoveryValue{DiscoveryValue::Kind::Text, std::string(text), false, {}, {}};
}

DiscoveryValue Flag(bool flag) {
    return DiscoveryValue{DiscoveryValue::Kind::Flag, {}, flag, {}, {}};
}

DiscoveryValue Object(std::vector<DiscoveryMember> members) {
    return DiscoveryValue{DiscoveryValue::Kind::Object, {}, false, std::move(members), {}};
}

DiscoveryValue List(std::vector<DiscoveryValue> items) {
    return DiscoveryValue{DiscoveryValue::Kind::List, {}, false, {}, std::move(items)};
}

// Discovery's node and object IDs allow letters, digits, '_' and '-'.
std::string IdText(std::string_view text) {
    std::string id(text);
    for (char& c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) c = '_';
    }
    return id;
}

// FNV-1a, 32 bits: short, and the same on every machine and in every release.
std::uint32_t Fnv1a(std::string_view text) {
    constexpr std::uint32_t Basis = 2166136261U;
    constexpr std::uint32_t Prime = 16777619U;
    std::uint32_t hash = Basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= Prime;
    }
    return hash;
}

// The node of one Kelvora: the service's prefix and the Kelvora's name, with '/' and '.'
// written '_'. That text alone is ambiguous once the prefix or the name holds a '_' or the
// name a '.' ("lab/kelvora" and "lab_kelvora"; prefix "a" with name "b_c" and prefix "a_b"
// with name "c"), so such a node ends in "__" and a hash of the exact prefix and name. Without
// either, the prefix's levels and the name are the '_'-separated parts, which never hold "__":
// those nodes stay as they always were.
std::string NodeId(const DiscoveryNames& names, std::string_view kelvora) {
    const std::string_view prefix = names.topicPrefix;
    std::string node = IdText(prefix) + "_" + IdText(kelvora);
    const bool plain = prefix.find('_') == std::string_view::npos &&
                       kelvora.find_first_of("_.") == std::string_view::npos;
    if (plain) return node;
    std::string exact(prefix);
    exact += '\0';
    exact += kelvora;
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(Fnv1a(exact)));
    return node + "__" + hash;
}

// NODE_OBJECT: unique across the lab as the node is.
std::string UniqueId(const std::string& node, std::string_view object) {
    std::string id = node;
    id += '_';
    id += object;
    return id;
}

// Takes the name as it stands, unlike NodeId: with the prefix "kelvora", a Kelvora named "lab 1"
// has the topic "kelvora/lab 1" but the node "kelvora_lab_1".
std::string DeviceTopic(const DiscoveryNames& names, std::string_view kelvora) {
    return names.topicPrefix + "/" + std::string(kelvora);
}

// Two topics, since either can go offline alone: the device when it is pulled out, the service
// when it stops. The entries set availability_mode to "all", so both must say online.
DiscoveryValue Availability(const DiscoveryNames& names, std::string_view kelvora) {
    const auto one = [](const std::string& topic) {
        return Object({{"topic", Text(topic)},
                       {"payload_available", Text("online")},
                       {"payload_not_available", Text("offline")}});
    };
    return List(
        {one(DeviceTopic(names, kelvora) + "/availability"), one(names.serviceAvailabilityTopic)});
}

DiscoveryValue Device(const DiscoveryNames& names, const DiscoveryKelvora& kelvora) {
    // The identifier is the same in every entry of a Kelvora; Home Assistant merges the entries
    // into one device by it.
    return Object({{"identifiers", List({Text(NodeId(names, kelvora.name))})},
                   {"name", Text(kelvora.name)},
                   {"manufacturer", Text(Manufacturer)},
                   {"model", Text(Model)},
                   {"hw_version", Text("USB port " + kelvora.path)},
                   {"sw_version", Text(names.serviceVersion)}});
}

std::string EntryTopic(const DiscoveryNames& names, std::string_view component,
                       std::string_view node, std::string_view object) {
    return names.discoveryPrefix + "/" + std::string(component) + "/" + std::string(node) + "/" +
           std::string(object) + "/config";
}

// NOLINTBEGIN(misc-no-recursion): a payload is three levels deep (entry, list, item)
JsonList ListOf(const DiscoveryValue& value);

JsonObject ObjectOf(const DiscoveryValue& value) {
    JsonObject object;
    for (const DiscoveryMember& member : value.members) {
        const DiscoveryValue& item = member.value;
        switch (item.kind) {
            case DiscoveryValue::Kind::Text:
                object.Add(member.key, item.text);
                break;
            case DiscoveryValue::Kind::Flag:
                object.Add(member.key, item.flag);
                break;
            case DiscoveryValue::Kind::Object:
                object.Add(member.key, ObjectOf(item));
                break;
            case DiscoveryValue::Kind::List:
                object.Add(member.key, ListOf(item));
                break;
        }
    }
    return object;
}

JsonList ListOf(const DiscoveryValue& value) {
    JsonList list;
    for (const DiscoveryValue& item : value.items) {
        switch (item.kind) {
            case DiscoveryValue::Kind::Text:
                list.Add(item.text);
                break;
            case DiscoveryValue::Kind::Flag:
                list.Add(item.flag);
                break;
            case DiscoveryValue::Kind::Object:
                list.Add(ObjectOf(item));
                break;
            case DiscoveryValue::Kind::List:
                list.Add(ListOf(item));
                break;
        }
    }
    return list;
}
// NOLINTEND(misc-no-recursion)

// DISCOVERY/(switch|button)/NODE/OBJECT/config with NODE one of this service's.
bool IsOwnEntryTopic(const DiscoveryNames& names, std::string_view topic) {
    // The prefix is cut off whole before the split, so it may itself contain slashes.
    const std::string start = names.discoveryPrefix + "/";
    if (!topic.starts_with(start)) return false;
    std::string_view rest = topic.substr(start.size());
    std::vector<std::string_view> levels;
    // Stops at five levels: a fifth is enough to show that the topic is too long.
    // "switch/kelvora_k1/bit0/config" gives four and passes the count; with "/x" behind it, it
    // gives five and fails.
    while (levels.size() < 5) {
        const auto slash = rest.find('/');
        levels.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    if (levels.size() != 4 || levels[3] != "config") return false;
    if (levels[0] != "switch" && levels[0] != "button") return false;
    const std::string nodeStart = IdText(names.topicPrefix) + "_";
    // The node needs at least one character after the prefix and its underscore, and node and
    // object must be text that IdText leaves alone, as in the topics DiscoveryEntries builds.
    return levels[1].size() > nodeStart.size() && levels[1].starts_with(nodeStart) &&
           !levels[2].empty() && IdText(levels[1]) == levels[1] && IdText(levels[2]) == levels[2];
}

}  // namespace

const DiscoveryValue* DiscoveryValue::Member(std::string_view key) const {
    // The pointer leads into this value's own members, so it is good only while they stay
    // unchanged. Of two equal keys the first is found.
    if (kind != Kind::Object) return nullptr;
    const auto found =
        std::find_if(members.begin(), members.end(),
                     [&](const DiscoveryMember& member) { return member.key == key; });
    return found == members.end() ? nullptr : &found->value;
}

std::string DiscoveryNode(const DiscoveryNames& names, std::string_view kelvora) {
    return NodeId(names, kelvora);
}

std::string DiscoveryJson(const DiscoveryValue& value) {
    switch (value.kind) {
        case DiscoveryValue::Kind::Text:
            return JsonString(value.text);
        case DiscoveryValue::Kind::Flag:
            return value.flag ? "true" : "false";
        case DiscoveryValue::Kind::Object:
            return ObjectOf(value).Text();
        case DiscoveryValue::Kind::List:
            return ListOf(value).Text();
    }
    return {};
}

std::vector<DiscoveryEntry> DiscoveryEntries(const DiscoveryNames& names,
                                             const DiscoveryKelvora& kelvora) {
    const std::string node = NodeId(names, kelvora.name);
    const std::string deviceTopic = DeviceTopic(names, kelvora.name);
    std::vector<DiscoveryEntry> entries;
    for (int bit = 0; bit < BitCount; ++bit) {
        // Bit 0 of Kelvora k1 under the prefix "kelvora" gets the object bit0, the unique ID
        // kelvora_k1_bit0, the state topic kelvora/k1/bit/0 and the command topic
        // kelvora/k1/bit/0/set.
        const std::string object = "bit" + std::to_string(bit);
        const std::string bitTopic = deviceTopic + "/bit/" + std::to_string(bit);
        // With optimistic off, Home Assistant shows a switch as changed only when the state topic
        // says so. With retain off, the broker does not keep a command and deliver it again after
        // a reconnect.
        entries.push_back({"switch", EntryTopic(names, "switch", node, object),
                           Object({{"name", Text("bit " + std::to_string(bit))},
                                   {"unique_id", Text(UniqueId(node, object))},
                                   {"state_topic", Text(bitTopic)},
                                   {"state_on", Text(CompatPowerPayload(true))},
                                   {"state_off", Text(CompatPowerPayload(false))},
                                   {"command_topic", Text(bitTopic + "/set")},
                                   {"payload_on", Text(CompatPowerPayload(true))},
                                   {"payload_off", Text(CompatPowerPayload(false))},
                                   {"optimistic", Flag(false)},
                                   {"retain", Flag(false)},
                                   {"availability", Availability(names, kelvora.name)},
                                   {"availability_mode", Text("all")},
                                   {"device", Device(names, kelvora)}})});
    }
    for (const ConfiguredPulse& pulse : kelvora.pulses) {
        // The ID takes the cleaned label while the shown name keeps the original: "Reset 1"
        // becomes pulse_Reset_1. The "pulse_" in front keeps a label such as "bit0" apart from the
        // switch's object.
        const std::string object = "pulse_" + IdText(pulse.label);
        // All buttons of a Kelvora share one command topic; the payload says which pulse is meant.
        entries.push_back({"button", EntryTopic(names, "button", node, object),
                           Object({{"name", Text(pulse.label)},
                                   {"unique_id", Text(UniqueId(node, object))},
                                   {"command_topic", Text(deviceTopic + "/pulse")},
                                   {"payload_press", Text(PulsePayload(pulse))},
                                   {"retain", Flag(false)},
                                   {"availability", Availability(names, kelvora.name)},
                                   {"availability_mode", Text("all")},
                                   {"device", Device(names, kelvora)}})});
    }
    return entries;
}

std::string DiscoveryIndexTopic(std::string_view topicPrefix, std::string_view clientId) {
    return std::string(topicPrefix) + "/kelvorad/" + std::string(clientId) + "/discovery";
}

// Every topic ends in a line break, the last one included. No topics give an empty payload, which
// as a retained message removes the index.
std::string DiscoveryIndexPayload(const std::vector<std::string>& topics) {
    std::string payload;
    for (const std::string& topic : topics)
        payload += topic + "\n";
    return payload;
}

std::vector<std::string> StaleDiscoveryTopics(const DiscoveryNames& names,
                                              std::string_view earlierIndex,
                                              const std::vector<std::string>& publishedNow) {
    // With A and B in the earlier index and only A published now, the result is B. An empty index
    // skips the loop and gives nothing.
    std::vector<std::string> stale;
    while (!earlierIndex.empty()) {
        const auto end = earlierIndex.find('\n');
        const std::string_view line = earlierIndex.substr(0, end);
        // After the last line break the remainder is empty and the loop ends; a last line without
        // a break is still read.
        earlierIndex =
            end == std::string_view::npos ? std::string_view{} : earlierIndex.substr(end + 1);
        if (!IsOwnEntryTopic(names, line)) continue;
        const bool current =
            std::find(publishedNow.begin(), publishedNow.end(), line) != publishedNow.end();
        // A topic listed twice in the index is returned once.
        const bool listed = std::find(stale.begin(), stale.end(), line) != stale.end();
        if (!current && !listed) stale.emplace_back(line);
    }
    return stale;
}
