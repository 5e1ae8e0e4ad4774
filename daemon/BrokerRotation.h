// SPDX-License-Identifier: MIT
#pragma once
// Which broker of the list the service tries next, and when: in order, the next one after
// `reconnect-min-ms`, and after a whole round of the list has failed, the back-off, which
// doubles from `reconnect-min-ms` to `reconnect-max-ms` at each failed round. The back-off goes
// back to the minimum only once a connection has lasted (`LastingConnection`): a connection that
// the broker closes soon after it accepted it (another client with the same client ID taking
// over, say) counts as a failure. While the service is on a later broker, the first is tried
// again every `reconnect-max-ms`. No clock or network of its own: the service tells it what
// happened and when.

#include <chrono>
#include <cstddef>
#include <optional>

// A connection that stood this long was a good one: the next loss starts from the minimum wait.
inline constexpr std::chrono::seconds LastingConnection{10};

class BrokerRotation {
  public:
    using Clock = std::chrono::steady_clock;

    BrokerRotation(std::size_t brokers, std::chrono::milliseconds shortestWait,
                   std::chrono::milliseconds longestWait);

    // The broker to connect to next, or the one the service is on: an index into the list.
    std::size_t Current() const { return current_; }
    void Connected(Clock::time_point now);

    struct Retry {
        std::size_t broker;  // the broker to try next
        std::chrono::milliseconds wait;
        // Connections in a row that the broker closed within LastingConnection of accepting
        // them, this one included; 0 when this loss was of another kind.
        int closedSoonInARow;
    };
    // The connection, or the attempt to make one, ended; `closedByBroker`: the broker closed a
    // connection it had accepted, with no error on this side.
    Retry Lost(Clock::time_point now, bool closedByBroker);

    // While connected to a later broker: when to see whether the first is back.
    std::optional<Clock::time_point> FirstDueAt() const;
    // The first could not be reached again: the next look comes one period later.
    void FirstStillAway(Clock::time_point now);
    // The service leaves the later broker for the first, which answers again.
    void BackToFirst(Clock::time_point now);

  private:
    bool Lasted(Clock::time_point now) const;

    std::size_t brokers_;
    std::chrono::milliseconds shortestWait_;
    std::chrono::milliseconds longestWait_;
    std::chrono::milliseconds backoff_;
    std::size_t current_ = 0;
    // Brokers tried in this round without a connection that lasted.
    std::size_t failedInRound_ = 0;
    int closedSoonInARow_ = 0;
    std::optional<Clock::time_point> connectedAt_;
    std::optional<Clock::time_point> firstDueAt_;
};
