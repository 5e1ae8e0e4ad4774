// SPDX-License-Identifier: MIT
#include "daemon/HomeAssistantTopics.h"

#include "daemon/Log.h"

namespace {

// The index of a service with many Kelvoras stays far below this (about 500 bytes a Kelvora);
// a longer one is not this service's and is left alone.
constexpr std::size_t LongestIndex = std::size_t{256} * 1024;

}  // namespace

HomeAssistantTopics::HomeAssistantTopics(DiscoveryNames names, const std::string& clientId,
                                         bool enabled, std::vector<ConfiguredPulse> pulses,
                                         Publisher& publisher, DeviceRegistry& devices)
    : names_(std::move(names)),
      indexTopic_(DiscoveryIndexTopic(names_.topicPrefix, clientId)),
      enabled_(enabled),
      pulses_(std::move(pulses)),
      publisher_(publisher),
      devices_(devices) {}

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
    std::vector<std::string> current;
    for (const auto& [name, topics] : published_) {
        current.insert(current.end(), topics.begin(), topics.end());
    }
    const std::vector<std::string> stale = StaleDiscoveryTopics(names_, payload, current);
    for (const std::string& entry : stale) {
        LogInfo("discovery: clearing " + entry + ", which an earlier run published");
        publisher_.Publish(entry, "", true);
    }
    if (!stale.empty()) PublishIndex();
    return true;
}

void HomeAssistantTopics::Republish() {
    if (!enabled_) return;
    // A configured Kelvora that is away keeps its entries: its availability says it is away.
    for (const KelvoraView& device : devices_.All())
        Publish(device);
    PublishIndex();
}

void HomeAssistantTopics::Attached(const KelvoraView& device) {
    if (!enabled_) return;
    Publish(device);
    PublishIndex();
}

void HomeAssistantTopics::Publish(const KelvoraView& device) {
    DiscoveryKelvora kelvora{device.name, device.portPath, {}};
    for (const ConfiguredPulse& pulse : pulses_) {
        if (pulse.device == device.name) kelvora.pulses.push_back(pulse);
    }
    std::vector<std::string>& topics = published_[device.name];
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
