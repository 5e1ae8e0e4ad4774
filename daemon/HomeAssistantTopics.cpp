// SPDX-License-Identifier: MIT
#include "daemon/HomeAssistantTopics.h"

#include <algorithm>

#include "daemon/Log.h"

namespace {

// The index of a service with many Kelvoras stays far below this (about 500 bytes a Kelvora);
// a longer one is not this service's and is left alone.
constexpr std::size_t LongestIndex = std::size_t{256} * 1024;

// The third level from the end of DISCOVERY/COMPONENT/NODE/OBJECT/config.
std::string_view NodeLevel(std::string_view topic) {
    for (int level = 0; level < 2; ++level) {
        const auto slash = topic.rfind('/');
        if (slash == std::string_view::npos) return {};
        topic = topic.substr(0, slash);
    }
    const auto slash = topic.rfind('/');
    return slash == std::string_view::npos ? topic : topic.substr(slash + 1);
}

}  // namespace

HomeAssistantTopics::HomeAssistantTopics(DiscoveryNames names, const std::string& clientId,
                                         bool enabled, std::vector<ConfiguredPulse> pulses,
                                         Publisher& publisher, DeviceRegistry& devices,
                                         const NameClaims& claims)
    : names_(std::move(names)),
      indexTopic_(DiscoveryIndexTopic(names_.topicPrefix, clientId)),
      enabled_(enabled),
      pulses_(std::move(pulses)),
      publisher_(publisher),
      devices_(devices),
      claims_(claims) {}

std::vector<std::string> HomeAssistantTopics::Filters() const {
    return {indexTopic_};
}

bool HomeAssistantTopics::Handle(const std::string& topic, std::string_view payload) {
    if (topic != indexTopic_) return false;
    if (payload.size() > LongestIndex) {
        LogWarning("discovery: the index on " + topic + " is longer than " +
                   std::to_string(LongestIndex) + " bytes; nothing of it is cleared");
        return true;
    }
    heardIndex_ = std::string(payload);
    // Before the names are settled, what this run publishes is not known yet.
    if (claims_.Settled()) ClearStale();
    return true;
}

void HomeAssistantTopics::ClearStale() {
    if (!heardIndex_) return;
    const std::string earlier = std::move(*heardIndex_);
    heardIndex_.reset();
    std::vector<std::string> current;
    for (const auto& [name, topics] : published_) {
        current.insert(current.end(), topics.begin(), topics.end());
    }
    // The entries of a name that another service holds now are that service's.
    std::vector<std::string> othersNodes;
    for (const KelvoraView& device : devices_.All()) {
        if (claims_.Refused(device.name)) othersNodes.push_back(DiscoveryNode(names_, device.name));
    }
    bool cleared = false;
    for (const std::string& entry : StaleDiscoveryTopics(names_, earlier, current)) {
        if (std::ranges::find(othersNodes, NodeLevel(entry)) != othersNodes.end()) continue;
        LogInfo("discovery: clearing " + entry + ", which an earlier run published");
        publisher_.Publish(entry, "", true);
        cleared = true;
    }
    if (cleared) PublishIndex();
}

void HomeAssistantTopics::Republish() {
    if (!enabled_) return;
    // A configured Kelvora that is away keeps its entries: its availability says it is away.
    for (const KelvoraView& device : devices_.All()) {
        if (claims_.Holds(device.name)) Publish(device);
    }
    // Once the names are settled (Settled), unless they are already.
    if (claims_.Settled()) PublishIndex();
}

void HomeAssistantTopics::Attached(const KelvoraView& device) {
    if (!enabled_ || !claims_.Holds(device.name)) return;
    Publish(device);
    PublishIndex();
}

void HomeAssistantTopics::Claimed(const std::string& name) {
    if (!enabled_) return;
    if (const auto device = devices_.Find(name)) Publish(*device);
}

void HomeAssistantTopics::Settled() {
    ClearStale();
    if (enabled_) PublishIndex();
}

void HomeAssistantTopics::Publish(const KelvoraView& device) {
    DiscoveryKelvora kelvora{device.name, device.portPath, {}};
    for (const ConfiguredPulse& pulse : pulses_) {
        if (pulse.device == device.name) kelvora.pulses.push_back(pulse);
    }
    std::vector<std::string>& topics = published_[device.name];
    // A repeated publish after a reconnect replaces the record instead of doubling it.
    topics.clear();
    for (const DiscoveryEntry& entry : DiscoveryEntries(names_, kelvora)) {
        publisher_.Publish(entry.topic, DiscoveryJson(entry.config), true);
        topics.push_back(entry.topic);
    }
}

void HomeAssistantTopics::PublishIndex() {
    std::vector<std::string> topics;
    for (const auto& [name, published] : published_) {
        topics.insert(topics.end(), published.begin(), published.end());
    }
    // An empty retained payload removes the index: nothing of this service is left to clear.
    publisher_.Publish(indexTopic_, DiscoveryIndexPayload(topics), true);
}
