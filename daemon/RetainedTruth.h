// SPDX-License-Identifier: MIT
#pragma once
// The retained topics whose payload the service alone decides (a Kelvora's state, its bits),
// and what to do when one of them is heard: the service subscribes to them, so it hears its
// own messages come back, in the order sent, and anybody else's. Its own are passed over; any
// other that differs from the truth is answered with the truth, which ends there (its echo
// is the service's own).

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class RetainedTruth {
  public:
    // The service publishes `payload` on `topic`, retained.
    void Published(const std::string& topic, std::string_view payload);
    // `payload` was heard on `topic`: the truth to publish again, or nothing (the service's
    // own message, the truth already, or a topic it does not follow now).
    std::optional<std::string> Heard(const std::string& topic, std::string_view payload);
    // The topic has no truth for now (its Kelvora is away, its name another's).
    void Forget(const std::string& topic);
    // A new connection: nothing sent on the last one comes back.
    void Reconnected();
    bool Follows(const std::string& topic) const { return topics_.contains(topic); }

  private:
    struct Topic {
        std::string truth;
        // Sent, not heard back yet, oldest first.
        std::deque<std::string> unheard;
    };
    std::map<std::string, Topic> topics_;
};
