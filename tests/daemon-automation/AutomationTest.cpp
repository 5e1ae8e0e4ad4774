// SPDX-License-Identifier: MIT
// The command aliases, the configured pulses and Home Assistant's discovery entries, as text.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "daemon/CompatTopics.h"
#include "daemon/Config.h"
#include "daemon/HomeAssistantDiscovery.h"
#include "daemon/PulseButtons.h"

namespace {

// Checks how the daemon parses and builds its MQTT topics, payloads, pulse settings and Home
// Assistant discovery entries, mostly with tables that pair an input with its result or refusal.
// Everything goes in and comes out as values, with no broker or device; the one outside input is
// the field list read from KELVORA_HOME_ASSISTANT_FIELDS. Discovery tests walk the DiscoveryValue
// tree from DiscoveryEntries with Keys, TextOf and ExpectDocumented. Bits count from 0 in the code
// and in the service's own topics, but from 1 in the POWER names.
struct TopicCase {
    std::string topic;
    bool ours;
    std::string name;
    std::optional<int> bit;
};

TEST(CompatTopics, WhichTopicsAreCommandsAndOfWhichBit) {
    const std::vector<TopicCase> table{
        {"cmnd/bench-a/POWER1", true, "bench-a", 0},
        {"cmnd/bench-a/POWER8", true, "bench-a", 7},
        {"cmnd/kelvora-1-2.3/POWER4", true, "kelvora-1-2.3", 3},
        {"cmnd/bench-a/POWER9", true, "bench-a", std::nullopt},
        {"cmnd/bench-a/POWER0", true, "bench-a", std::nullopt},
        {"cmnd/bench-a/POWER", true, "bench-a", 0},
        {"cmnd/bench-a/power", true, "bench-a", 0},
        {"cmnd/bench-a/POWER10", true, "bench-a", std::nullopt},
        {"cmnd/bench-a/power1", true, "bench-a", 0},
        {"cmnd/bench-a/Power4", true, "bench-a", 3},
        {"cmnd/bench-a/pOwEr8", true, "bench-a", 7},
        {"cmnd/bench-a/POWERX", true, "bench-a", std::nullopt},
        {"cmnd/bench-a/POWE", true, "bench-a", std::nullopt},
        {"cmnd/bench-a/POWER01", true, "bench-a", std::nullopt},
        {"cmnd/bench-a/POWER1 ", true, "bench-a", std::nullopt},
        {"cmnd/bench-a/Dimmer", true, "bench-a", std::nullopt},
        {"cmnd/bench-a", false, "", std::nullopt},
        {"cmnd//POWER1", false, "", std::nullopt},
        {"cmnd/bench-a/", false, "", std::nullopt},
        {"cmnd/bench-a/POWER1/x", false, "", std::nullopt},
        {"stat/bench-a/POWER1", false, "", std::nullopt},
        {"kelvora/bench-a/bit/1/set", false, "", std::nullopt},
        {"", false, "", std::nullopt},
    };
    for (const TopicCase& c : table) {
        SCOPED_TRACE(c.topic);
        const auto parsed = ParseCompatTopic(c.topic);
        ASSERT_EQ(parsed.has_value(), c.ours);
        if (!c.ours) continue;
        EXPECT_EQ(parsed->name, c.name);
        EXPECT_EQ(parsed->bit, c.bit);
    }
}

// The reason is searched for reasonPart rather than compared whole, so its wording around that
// part may change.
struct PayloadCase {
    std::string topic;
    std::string payload;
    std::optional<CompatAction> action;  // empty: refused
    std::string reasonPart;
};

TEST(CompatTopics, WhatEachPayloadAsksForAndWhatIsRefused) {
    const std::vector<PayloadCase> table{
        {"cmnd/a/POWER3", "ON", CompatAction::On, ""},
        {"cmnd/a/POWER3", "OFF", CompatAction::Off, ""},
        {"cmnd/a/POWER3", "TOGGLE", CompatAction::Toggle, ""},
        {"cmnd/a/POWER3", "", CompatAction::Query, ""},
        {"cmnd/a/POWER3", "on", CompatAction::On, ""},
        {"cmnd/a/POWER3", "On", CompatAction::On, ""},
        {"cmnd/a/POWER3", "off", CompatAction::Off, ""},
        {"cmnd/a/POWER3", "oFF", CompatAction::Off, ""},
        {"cmnd/a/POWER3", "toggle", CompatAction::Toggle, ""},
        {"cmnd/a/POWER3", "Toggle", CompatAction::Toggle, ""},
        {"cmnd/a/POWER3", "1", CompatAction::On, ""},
        {"cmnd/a/POWER3", "0", CompatAction::Off, ""},
        {"cmnd/a/POWER3", "2", CompatAction::Toggle, ""},
        {"cmnd/a/power", "on", CompatAction::On, ""},
        {"cmnd/a/POWER3", "ON ", std::nullopt, "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"},
        {"cmnd/a/POWER3", " 1", std::nullopt, "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"},
        {"cmnd/a/POWER3", "3", std::nullopt, "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"},
        {"cmnd/a/POWER3", "01", std::nullopt, "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"},
        {"cmnd/a/POWER3", "OFFF", std::nullopt, "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"},
        {"cmnd/a/POWER3", "true", std::nullopt, "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"},
        {"cmnd/a/POWER3", std::string("ON\0", 3), std::nullopt,
         "ON, OFF, TOGGLE (in any case), 1, 0, 2 or empty"},
        {"cmnd/a/POWER9", "ON", std::nullopt, "unknown command \"POWER9\""},
        {"cmnd/a/Backlog", "POWER1 ON", std::nullopt, "unknown command \"Backlog\""},
    };
    for (const PayloadCase& c : table) {
        SCOPED_TRACE(c.topic + " " + c.payload);
        const auto topic = ParseCompatTopic(c.topic);
        ASSERT_TRUE(topic);
        const auto result = ParseCompatCommand(*topic, c.payload);
        if (c.action) {
            ASSERT_TRUE(std::holds_alternative<CompatCommand>(result));
            EXPECT_EQ(std::get<CompatCommand>(result).action, *c.action);
            EXPECT_EQ(std::get<CompatCommand>(result).bit, *topic->bit);
        } else {
            ASSERT_TRUE(std::holds_alternative<CompatRefusal>(result));
            EXPECT_NE(std::get<CompatRefusal>(result).reason.find(c.reasonPart), std::string::npos)
                << std::get<CompatRefusal>(result).reason;
        }
    }
}

TEST(CompatTopics, AnswersNameTheBitCountedFromOne) {
    EXPECT_EQ(CompatCommandFilter("bench-a"), "cmnd/bench-a/+");
    // The number in the topic is the bit plus one: bit 0 gives POWER1 and bit 7 gives POWER8.
    EXPECT_EQ(CompatPowerTopic("bench-a", 0), "stat/bench-a/POWER1");
    EXPECT_EQ(CompatPowerTopic("bench-a", 7), "stat/bench-a/POWER8");
    EXPECT_EQ(CompatResultTopic("bench-a"), "stat/bench-a/RESULT");
    EXPECT_EQ(CompatLwtTopic("kelvora-1-2.3"), "tele/kelvora-1-2.3/LWT");
    EXPECT_EQ(CompatPowerPayload(true), "ON");
    EXPECT_EQ(CompatPowerPayload(false), "OFF");
    // The key inside the JSON is counted the same way, so bit 2 is reported as POWER3.
    EXPECT_EQ(CompatResultPayload(2, true), R"({"POWER3":"ON"})");
    EXPECT_EQ(CompatResultPayload(7, false), R"({"POWER8":"OFF"})");
    EXPECT_EQ(CompatLwtPayload(true), "Online");
    EXPECT_EQ(CompatLwtPayload(false), "Offline");
}

// The members after good have defaults, so a refused row can stop there.
struct PulseCase {
    std::string key;
    std::string value;
    bool good;
    std::string device{};
    std::string label{};
    int bit = 0;
    int ms = 0;
};

TEST(PulseButtons, EachConfiguredPulseAndEachRefusal) {
    // The key is split at its last dot, since device names may contain dots:
    // kelvora-1-2.3.power_cycle is the device kelvora-1-2.3 with the label power_cycle. Bits run
    // from 0 to 7 and times from 1 to 3600000 ms, and the rows try both ends and the values just
    // outside. Signs and leading zeros are refused, and 99999999999, too big for a 32-bit number,
    // must be refused rather than wrapped into the range.
    const std::vector<PulseCase> table{
        {"bench-a.reset", "3:500", true, "bench-a", "reset", 3, 500},
        {"kelvora-1-2.3.power_cycle", "0:3600000", true, "kelvora-1-2.3", "power_cycle", 0,
         3600000},
        {"b.x", "7:1", true, "b", "x", 7, 1},
        {"bench-a", "3:500", false},
        {".reset", "3:500", false},
        {"bench-a.", "3:500", false},
        {"bench a.reset", "3:500", false},
        {"bench-a.re set", "3:500", false},
        {"bench-a.reset", "8:500", false},
        {"bench-a.reset", "3:0", false},
        {"bench-a.reset", "3:3600001", false},
        {"bench-a.reset", "3:0500", false},
        {"bench-a.reset", "3:+500", false},
        {"bench-a.reset", "3", false},
        {"bench-a.reset", ":500", false},
        {"bench-a.reset", "3:500:1", false},
        {"bench-a.reset", "-1:500", false},
        {"bench-a.reset", "3:99999999999", false},
    };
    for (const PulseCase& c : table) {
        SCOPED_TRACE(c.key + " = " + c.value);
        // The result holds either the pulse or the text of the refusal, which must not be empty.
        const auto result = ParsePulseEntry(c.key, c.value);
        ASSERT_EQ(std::holds_alternative<ConfiguredPulse>(result), c.good);
        if (!c.good) {
            EXPECT_FALSE(std::get<std::string>(result).empty());
            continue;
        }
        const auto& pulse = std::get<ConfiguredPulse>(result);
        EXPECT_EQ(pulse.device, c.device);
        EXPECT_EQ(pulse.label, c.label);
        EXPECT_EQ(pulse.bit, c.bit);
        EXPECT_EQ(pulse.ms, c.ms);
    }
    // Device and label are not in the payload: the device is named by the topic, and the label
    // serves only the configuration and the button. The spaces count, as the button's
    // payload_press is compared with this same text.
    EXPECT_EQ(PulsePayload({"b", "x", 3, 500}), R"({"bit": 3, "ms": 500})");
}

// The documented field list, shared with the discovery test on the broker.
struct DocumentedFields {
    // Both maps go from a section, which is a component such as switch, or device, or
    // availability, to its field names. The first says what may appear, the second what must.
    std::map<std::string, std::set<std::string>> defined;
    std::map<std::string, std::set<std::string>> required;
};

// A plain line holds a section and a field; a line starting with REQUIRED holds the section and
// field after that word. Further words are ignored. A file that cannot be opened fails the
// expectation and gives empty maps, and the caller's check for an empty list then stops the test.
DocumentedFields ReadDocumentedFields() {
    std::ifstream file(KELVORA_HOME_ASSISTANT_FIELDS);
    EXPECT_TRUE(file) << KELVORA_HOME_ASSISTANT_FIELDS;
    DocumentedFields fields;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string first;
        std::string section;
        std::string field;
        words >> first;
        // A required field is not added to the defined ones here, so it also needs a plain line of
        // its own, or ExpectDocumented would call it undocumented.
        if (first == "REQUIRED") {
            words >> section >> field;
            fields.required[section].insert(field);
        } else {
            words >> field;
            fields.defined[first].insert(field);
        }
    }
    return fields;
}

// A set drops repeated keys, which is how ExpectDocumented finds them: three members with one key
// used twice give two keys.
std::set<std::string> Keys(const DiscoveryValue& object) {
    std::set<std::string> keys;
    for (const DiscoveryMember& member : object.members)
        keys.insert(member.key);
    return keys;
}

// Checks one object in both directions: each key it has must be defined for the section, and each
// required key must be there. Nested objects are not entered, so the caller passes device and the
// availability items separately. A failed ASSERT leaves only this helper, and the caller's loop
// goes on.
void ExpectDocumented(const DocumentedFields& documented, const std::string& section,
                      const DiscoveryValue& object) {
    SCOPED_TRACE(section);
    ASSERT_EQ(object.kind, DiscoveryValue::Kind::Object);
    const std::set<std::string> keys = Keys(object);
    EXPECT_EQ(keys.size(), object.members.size()) << "a field twice";
    // Without this check, at() below would throw for a section that the list does not have.
    ASSERT_TRUE(documented.defined.contains(section));
    for (const std::string& key : keys) {
        EXPECT_TRUE(documented.defined.at(section).contains(key)) << "undocumented: " << key;
    }
    if (documented.required.contains(section)) {
        for (const std::string& key : documented.required.at(section)) {
            EXPECT_TRUE(keys.contains(key)) << "missing: " << key;
        }
    }
}

// Uses EXPECT and an early return because ASSERT works only in functions that return void. A
// missing member gives an empty text and a recorded failure, not a null dereference.
std::string TextOf(const DiscoveryValue& object, const std::string& key) {
    const DiscoveryValue* member = object.Member(key);
    EXPECT_NE(member, nullptr) << key;
    if (member == nullptr) return {};
    EXPECT_EQ(member->kind, DiscoveryValue::Kind::Text) << key;
    return member->text;
}

// Shared by the discovery tests, in this order: Home Assistant's prefix, the service's topic
// prefix, the service's own availability topic and the version shown as sw_version.
const DiscoveryNames Names{"homeassistant", "kelvora",
                           "kelvora/kelvorad/kelvorad-lab1/availability", "0.1.0"};

TEST(HomeAssistantDiscovery, EveryFieldIsOneTheDocumentationDefines) {
    const DocumentedFields documented = ReadDocumentedFields();
    ASSERT_FALSE(documented.defined.empty());
    const DiscoveryKelvora kelvora{
        "bench-a", "1-2.3", {{"bench-a", "reset", 3, 500}, {"bench-a", "boot", 0, 100}}};
    const auto entries = DiscoveryEntries(Names, kelvora);
    // Eight switches, one for each bit, and two buttons, one for each pulse.
    ASSERT_EQ(entries.size(), 10U);
    for (const DiscoveryEntry& entry : entries) {
        SCOPED_TRACE(entry.topic);
        // The entry's component doubles as the section name, so switches and buttons are checked
        // against their own field lists.
        ExpectDocumented(documented, entry.component, entry.config);
        const DiscoveryValue* device = entry.config.Member("device");
        ASSERT_NE(device, nullptr);
        ExpectDocumented(documented, "device", *device);
        const DiscoveryValue* availability = entry.config.Member("availability");
        ASSERT_NE(availability, nullptr);
        ASSERT_EQ(availability->kind, DiscoveryValue::Kind::List);
        for (const DiscoveryValue& item : availability->items) {
            ExpectDocumented(documented, "availability", item);
        }
    }
}

TEST(HomeAssistantDiscovery, SwitchesNameTheServicesTopicsOfEachBit) {
    const auto entries = DiscoveryEntries(Names, {"bench-a", "1-2.3", {}});
    // With no pulses configured, only the eight switches are left.
    ASSERT_EQ(entries.size(), 8U);
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        // Switches come in bit order, so the index is the bit.
        const auto& entry = entries[static_cast<std::size_t>(bit)];
        const std::string b = std::to_string(bit);
        EXPECT_EQ(entry.component, "switch");
        // The device part of the topic joins the topic prefix and the device name, which keeps
        // devices of services with different prefixes apart.
        EXPECT_EQ(entry.topic, "homeassistant/switch/kelvora_bench-a/bit" + b + "/config");
        EXPECT_EQ(TextOf(entry.config, "unique_id"), "kelvora_bench-a_bit" + b);
        EXPECT_EQ(TextOf(entry.config, "name"), "bit " + b);
        EXPECT_EQ(TextOf(entry.config, "state_topic"), "kelvora/bench-a/bit/" + b);
        EXPECT_EQ(TextOf(entry.config, "command_topic"), "kelvora/bench-a/bit/" + b + "/set");
        EXPECT_EQ(TextOf(entry.config, "payload_on"), "ON");
        EXPECT_EQ(TextOf(entry.config, "payload_off"), "OFF");
        EXPECT_EQ(TextOf(entry.config, "state_on"), "ON");
        EXPECT_EQ(TextOf(entry.config, "state_off"), "OFF");
        // With all, Home Assistant shows the switch as available only while both topics below say
        // online: the device's and the service's. Either one going offline is enough to grey it
        // out.
        EXPECT_EQ(TextOf(entry.config, "availability_mode"), "all");
        const DiscoveryValue* retain = entry.config.Member("retain");
        ASSERT_NE(retain, nullptr);
        EXPECT_EQ(retain->kind, DiscoveryValue::Kind::Flag);
        EXPECT_FALSE(retain->flag) << "a retained command would switch again at every reconnect";
        const DiscoveryValue* availability = entry.config.Member("availability");
        ASSERT_NE(availability, nullptr);
        ASSERT_EQ(availability->items.size(), 2U);
        EXPECT_EQ(TextOf(availability->items[0], "topic"), "kelvora/bench-a/availability");
        EXPECT_EQ(TextOf(availability->items[1], "topic"),
                  "kelvora/kelvorad/kelvorad-lab1/availability");
        for (const auto& item : availability->items) {
            EXPECT_EQ(TextOf(item, "payload_available"), "online");
            EXPECT_EQ(TextOf(item, "payload_not_available"), "offline");
        }
        const DiscoveryValue* device = entry.config.Member("device");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(TextOf(*device, "name"), "bench-a");
        EXPECT_EQ(TextOf(*device, "hw_version"), "USB port 1-2.3");
        EXPECT_EQ(TextOf(*device, "manufacturer"), "Kelvora Tool");
        EXPECT_EQ(TextOf(*device, "sw_version"), "0.1.0");
        // The same identifier in all eight entries is what makes Home Assistant group them under
        // one device.
        const DiscoveryValue* identifiers = device->Member("identifiers");
        ASSERT_NE(identifiers, nullptr);
        ASSERT_EQ(identifiers->items.size(), 1U);
        EXPECT_EQ(identifiers->items[0].text, "kelvora_bench-a");
    }
}

TEST(HomeAssistantDiscovery, ButtonsSendTheConfiguredPulse) {
    const auto entries =
        DiscoveryEntries(Names, {"kelvora-1-2.3", "1-2.3", {{"kelvora-1-2.3", "reset", 3, 500}}});
    ASSERT_EQ(entries.size(), 9U);
    const DiscoveryEntry& button = entries.back();
    EXPECT_EQ(button.component, "button");
    EXPECT_EQ(button.topic,
              "homeassistant/button/kelvora_kelvora-1-2_3__f45b7845/pulse_reset/config");
    EXPECT_EQ(TextOf(button.config, "unique_id"), "kelvora_kelvora-1-2_3__f45b7845_pulse_reset");
    EXPECT_EQ(TextOf(button.config, "command_topic"), "kelvora/kelvora-1-2.3/pulse");
    EXPECT_EQ(TextOf(button.config, "payload_press"), R"({"bit": 3, "ms": 500})");
    EXPECT_EQ(TextOf(button.config, "name"), "reset");
}

TEST(HomeAssistantDiscovery, UniqueIdsAndTopicsDifferAcrossKelvorasAndPrefixes) {
    DiscoveryNames otherPrefix = Names;
    otherPrefix.topicPrefix = "lab/east";
    std::set<std::string> ids;
    std::set<std::string> topics;
    std::size_t count = 0;
    // Two devices under one prefix, then the first device again under another prefix: the same
    // name must not give the same identifiers.
    for (const auto& [names, kelvora] : std::vector<std::pair<DiscoveryNames, DiscoveryKelvora>>{
             {Names, {"bench-a", "1-1", {{"bench-a", "reset", 1, 10}}}},
             {Names, {"bench-b", "1-2", {{"bench-b", "reset", 1, 10}}}},
             {otherPrefix, {"bench-a", "1-1", {{"bench-a", "reset", 1, 10}}}}}) {
        for (const auto& entry : DiscoveryEntries(names, kelvora)) {
            ids.insert(TextOf(entry.config, "unique_id"));
            topics.insert(entry.topic);
            ++count;
        }
    }
    // Three times eight switches and one button make 27. The sets drop repeats, so a clash would
    // leave them smaller than this count.
    EXPECT_EQ(count, 27U);
    EXPECT_EQ(ids.size(), count);
    EXPECT_EQ(topics.size(), count);
    // The slash in lab/east becomes an underscore; left in, it would add a level to the topic.
    EXPECT_TRUE(topics.contains("homeassistant/switch/lab_east_bench-a/bit0/config"));
}

TEST(HomeAssistantDiscovery, JsonTextEscapesAndKeepsOrder) {
    // The initialisers are the kind, the text and the flag, followed by the two lists of children;
    // those a kind does not use stay empty.
    DiscoveryValue object{DiscoveryValue::Kind::Object, {}, false, {}, {}};
    object.members.push_back({"a", {DiscoveryValue::Kind::Text, "say \"hi\"\\\n", false, {}, {}}});
    object.members.push_back({"b", {DiscoveryValue::Kind::Flag, {}, true, {}, {}}});
    DiscoveryValue list{DiscoveryValue::Kind::List, {}, false, {}, {}};
    list.items.push_back({DiscoveryValue::Kind::Text, "x", false, {}, {}});
    // A list may mix kinds; the flag must come out as a bare false and not as quoted text.
    list.items.push_back({DiscoveryValue::Kind::Flag, {}, false, {}, {}});
    object.members.push_back({"c", list});
    EXPECT_EQ(DiscoveryJson(object),
              R"({"a": "say \"hi\"\\\u000a", "b": true, "c": ["x", false]})");
}

// index is the payload published earlier, one topic on each line; now is what is published at
// present; stale is what has to be cleared, in the order of the index.
struct StaleCase {
    std::string index;
    std::vector<std::string> now;
    std::vector<std::string> stale;
};

TEST(HomeAssistantDiscovery, AnEarlierIndexClearsOnlyOwnEntriesNoLongerPublished) {
    const std::string a0 = "homeassistant/switch/kelvora_bench-a/bit0/config";
    const std::string b0 = "homeassistant/switch/kelvora_bench-b/bit0/config";
    const std::string bp = "homeassistant/button/kelvora_bench-b/pulse_reset/config";
    // A topic still published is kept, and one listed twice is cleared once. The long row holds
    // lines that are not in the form this service publishes, including an empty device name and
    // the wildcards + and #. They are ignored, because clearing them could remove another
    // program's entries.
    const std::vector<StaleCase> table{
        {"", {a0}, {}},
        {a0 + "\n", {a0}, {}},
        {a0 + "\n" + b0 + "\n" + bp + "\n", {a0}, {b0, bp}},
        {b0 + "\n" + b0 + "\n", {}, {b0}},
        {b0, {}, {b0}},  // the last line without its newline
        // not this service's: another prefix, another node, another component, not a config
        {"homeassistant/switch/other_bench-b/bit0/config\n"
         "homeassistant/light/kelvora_bench-b/bit0/config\n"
         "homeassistant/switch/kelvora_bench-b/bit0/state\n"
         "homeassistant/switch/kelvora_bench-b/bit0/config/x\n"
         "homeassistant/switch/kelvora_/bit0/config\n"
         "homeassistant/switch/kelvora_a+/bit0/config\n"
         "homeassistant/switch/kelvora_a/#/config\n"
         "other/switch/kelvora_bench-b/bit0/config\n"
         "\n",
         {},
         {}},
    };
    for (const StaleCase& c : table) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(StaleDiscoveryTopics(Names, c.index, c.now), c.stale);
    }
    // Each topic ends with a newline, the last one too, which is the form the table above reads
    // back.
    EXPECT_EQ(DiscoveryIndexPayload({a0, b0}), a0 + "\n" + b0 + "\n");
    // The topic contains the instance name, so two services under one prefix keep separate
    // indexes.
    EXPECT_EQ(DiscoveryIndexTopic("kelvora", "kelvorad-lab1"),
              "kelvora/kelvorad/kelvorad-lab1/discovery");
}

}  // namespace

namespace {

struct ConfigCase {
    std::string text;
    int line;  // of the error; 0: accepted
    std::string reasonPart;
};

TEST(AutomationConfig, EachSectionAcceptedOrRefusedWithItsLine) {
    const std::vector<ConfigCase> table{
        {"[compat]\ntopics = false\n", 0, ""},
        {"[compat]\ntopics = no\n", 2, "topics"},
        {"[compat]\nother = true\n", 2, "unknown key"},
        {"[homeassistant]\ndiscovery = true\nprefix = ha/lab-1\n", 0, ""},
        {"[homeassistant]\ndiscovery = TRUE\n", 2, "discovery"},
        {"[homeassistant]\nprefix = ha/#\n", 2, "not a topic prefix"},
        {"[homeassistant]\nprefix = ha//x\n", 2, "not a topic prefix"},
        {"[names]\nbench-a = 1-2.3\n[pulses]\nbench-a.reset = 3:500\n", 0, ""},
        {"[pulses]\nkelvora-1-2.3.reset = 3:500\n", 0, ""},
        {"[pulses]\nbench-a.reset = 3:500\n", 2, "neither named in [names] nor kelvora-PATH"},
        {"[names]\nbench-a = 1-2.3\n[pulses]\nbench-a.reset = 8:500\n", 4, "BIT:MS"},
        {"[names]\nbench-a = 1-2.3\n[pulses]\nbench-a.reset = 3:500\nbench-a.reset = 3:9\n", 5,
         "twice"},
        {"[names]\nbench-a = 1-2.3\n[pulses]\nbench-a = 3:500\n", 4, "NAME.LABEL"},
    };
    for (const ConfigCase& c : table) {
        SCOPED_TRACE(c.text);
        try {
            const Config config = ParseConfig(c.text);
            // Reached only when nothing was thrown, so a row that expects an error fails here. A
            // row that expects acceptance but throws fails on the line comparison below.
            EXPECT_EQ(c.line, 0) << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.Line(), c.line) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.reasonPart), std::string::npos)
                << error.what();
        }
    }
    // An empty file is valid. The command aliases are then on, while discovery has to be asked
    // for.
    const Config defaults = ParseConfig("");
    EXPECT_TRUE(defaults.automation.compatTopics);
    EXPECT_FALSE(defaults.automation.discovery);
    EXPECT_EQ(defaults.automation.discoveryPrefix, "homeassistant");
    // Sets each of these options to something other than its default, so a value that was never
    // read would show.
    const Config set = ParseConfig(
        "[names]\nbench-a = 1-2.3\n[pulses]\nbench-a.reset = 3:500\nbench-a.boot = 0:20\n"
        "[homeassistant]\ndiscovery = true\nprefix = ha\n[compat]\ntopics = false\n");
    EXPECT_FALSE(set.automation.compatTopics);
    EXPECT_TRUE(set.automation.discovery);
    EXPECT_EQ(set.automation.discoveryPrefix, "ha");
    // Must stop the test on a wrong size, because the lines below index the second pulse. Pulses
    // keep the order of the file, so boot is at index 1.
    ASSERT_EQ(set.automation.pulses.size(), 2U);
    EXPECT_EQ(set.automation.pulses[1].label, "boot");
    EXPECT_EQ(set.automation.pulses[1].ms, 20);
}

}  // namespace
