// SPDX-License-Identifier: MIT
// Home Assistant's node IDs: the same as before where the prefix and the name cannot be read
// two ways, and different for every pair of prefix and name where they could.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemon/HomeAssistantDiscovery.h"

namespace {

std::string NodeOf(const std::string& prefix, const std::string& name) {
    const DiscoveryNames names{"homeassistant", prefix, prefix + "/kelvorad/k/availability", "1"};
    const auto entries = DiscoveryEntries(names, {name, "1-1", {}});
    const DiscoveryValue* device = entries.at(0).config.Member("device");
    EXPECT_NE(device, nullptr);
    const DiscoveryValue* identifiers = device ? device->Member("identifiers") : nullptr;
    EXPECT_NE(identifiers, nullptr);
    return identifiers ? identifiers->items.at(0).text : std::string();
}

struct NodeCase {
    std::string prefix;
    std::string name;
    std::string node;
};

TEST(DiscoveryNode, PlainPrefixesAndNamesKeepTheirNodeAndTheOthersGetAHash) {
    const std::vector<NodeCase> table{
        {"kelvora", "bench-a", "kelvora_bench-a"},
        {"kelvora", "kelvora-1-1", "kelvora_kelvora-1-1"},
        {"lab/host-07", "bench-07", "lab_host-07_bench-07"},
        {"lab_kelvora", "bench-a", "lab_kelvora_bench-a__"},
        {"kelvora", "bench_a", "kelvora_bench_a__"},
        {"kelvora", "kelvora-1-2.3", "kelvora_kelvora-1-2_3__"},
    };
    for (const NodeCase& c : table) {
        SCOPED_TRACE(c.prefix + " " + c.name);
        const std::string node = NodeOf(c.prefix, c.name);
        if (c.node.ends_with("__")) {
            // The readable part, then eight hexadecimal digits.
            ASSERT_EQ(node.size(), c.node.size() + 8);
            EXPECT_TRUE(node.starts_with(c.node));
            EXPECT_EQ(node.find_first_not_of("0123456789abcdef", c.node.size()), std::string::npos);
        } else {
            EXPECT_EQ(node, c.node);
        }
        // Only what discovery allows in a node ID.
        EXPECT_EQ(node.find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos);
    }
}

TEST(DiscoveryNode, PairsThatOnceSharedANodeNoLongerDo) {
    // Each group once gave one node for all its pairs.
    const std::vector<std::vector<std::pair<std::string, std::string>>> groups{
        {{"lab/kelvora", "bench-a"}, {"lab_kelvora", "bench-a"}},
        {{"a", "b_c"}, {"a_b", "c"}, {"a/b", "c"}},
        {{"kelvora", "kelvora-1-2.3"}, {"kelvora", "kelvora-1-2_3"}},
        {{"a_", "b"}, {"a", "_b"}, {"a/_b", "x"}, {"a_/b", "x"}},
        {{"kelvora", "x__"}, {"kelvora", "x"}},
    };
    for (const auto& group : groups) {
        std::set<std::string> nodes;
        for (const auto& [prefix, name] : group) {
            SCOPED_TRACE(testing::Message() << prefix << ' ' << name);
            EXPECT_TRUE(nodes.insert(NodeOf(prefix, name)).second)
                << NodeOf(prefix, name) << " is taken already";
        }
    }
}

TEST(DiscoveryNode, TheSamePrefixAndNameGiveTheSameNodeEveryTime) {
    // A restart, or another release, must find its own entries again.
    EXPECT_EQ(NodeOf("lab_kelvora", "bench_a"), NodeOf("lab_kelvora", "bench_a"));
    EXPECT_NE(NodeOf("lab_kelvora", "bench_a"), NodeOf("lab_kelvora", "bench_b"));
}

}  // namespace
