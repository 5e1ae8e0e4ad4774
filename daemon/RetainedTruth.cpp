// SPDX-License-Identifier: MIT
#include "daemon/RetainedTruth.h"

namespace {

// Messages under way to the broker and back at once on one topic: a burst of commands is a
// few dozen. Past this the oldest is dropped; its echo then looks foreign and is answered with
// the truth once, which is harmless.
constexpr std::size_t LongestUnheard = 256;

}  // namespace

void RetainedTruth::Published(const std::string& topic, std::string_view payload) {
    Topic& entry = topics_[topic];
    entry.truth = payload;
    entry.unheard.emplace_back(payload);
    if (entry.unheard.size() > LongestUnheard) entry.unheard.pop_front();
}

std::optional<std::string> RetainedTruth::Heard(const std::string& topic,
                                                std::string_view payload) {
    const auto found = topics_.find(topic);
    if (found == topics_.end()) return std::nullopt;
    Topic& entry = found->second;
    if (!entry.unheard.empty() && entry.unheard.front() == payload) {
        entry.unheard.pop_front();
        return std::nullopt;
    }
    if (payload == entry.truth) return std::nullopt;
    return entry.truth;
}

void RetainedTruth::Check(Publisher& publisher, const std::vector<std::string>& filters,
                          const std::vector<std::string>& topics,
                          const std::function<void(std::function<void()>)>& afterRoundTrip) {
    for (const std::string& topic : topics) {
        if (const auto found = topics_.find(topic); found != topics_.end())
            found->second.unheard.clear();
    }
    for (const std::string& filter : filters)
        publisher.Subscribe(filter);
    afterRoundTrip([&publisher, filters] {
        for (const std::string& filter : filters)
            publisher.Unsubscribe(filter);
    });
}

void RetainedTruth::Forget(const std::string& topic) {
    topics_.erase(topic);
}

void RetainedTruth::Reconnected() {
    for (auto& [topic, entry] : topics_)
        entry.unheard.clear();
}
