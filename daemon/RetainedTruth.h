// SPDX-License-Identifier: MIT
#pragma once
// The retained topics whose payload the service alone decides (a Kelvora's state, its bits),
// and what to do when one of them is heard. Every RetainedCheckSeconds the service subscribes
// to them for one round trip to the broker (Check): the broker hands over what it keeps there,
// and the service's own messages of that moment come back too, in the order sent. Its own are
// passed over; any other that differs from the truth is answered with the truth, which ends
// there (its echo is the service's own). A subscription that lasted would bring every message
// the service publishes back to it: two to three more per command, which cost more CPU than
// the rest of the command and, on a broker without set_tcp_nodelay, 40 ms of Nagle's wait.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/TopicHandler.h"

// How often the retained topics are checked against the truth.
inline constexpr int RetainedCheckSeconds = 10;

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

    // Subscribes to `filters` until `afterRoundTrip` calls back; `topics` are those they
    // match. Only what is published from now on comes back: messages sent before the
    // subscription never do.
    void Check(Publisher& publisher, const std::vector<std::string>& filters,
               const std::vector<std::string>& topics,
               const std::function<void(std::function<void()>)>& afterRoundTrip);

  private:
    struct Topic {
        std::string truth;
        // Sent, not heard back yet, oldest first.
        std::deque<std::string> unheard;
    };
    std::map<std::string, Topic> topics_;
};
