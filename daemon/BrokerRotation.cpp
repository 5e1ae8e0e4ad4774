// SPDX-License-Identifier: MIT
#include "daemon/BrokerRotation.h"

#include <algorithm>

// Turns reported connects and losses into the next broker and the wait before it. Connected stamps
// the time, and Lost and BackToFirst judge by that stamp whether the connection lasted before they
// clear it. The count of brokers is at least 1, since Lost takes the index modulo that count.
BrokerRotation::BrokerRotation(std::size_t brokers, std::chrono::milliseconds shortestWait,
                               std::chrono::milliseconds longestWait)
    : brokers_(std::max<std::size_t>(brokers, 1)),
      shortestWait_(shortestWait),
      longestWait_(longestWait),
      backoff_(shortestWait) {}

bool BrokerRotation::Lasted(Clock::time_point now) const {
    return connectedAt_ && now - *connectedAt_ >= LastingConnection;
}

void BrokerRotation::Connected(Clock::time_point now) {
    connectedAt_ = now;
    firstDueAt_.reset();
    // Only a later broker gets a due time; on the first there is nothing to go back to.
    if (current_ != 0) firstDueAt_ = now + longestWait_;
}

BrokerRotation::Retry BrokerRotation::Lost(Clock::time_point now, bool closedByBroker) {
    if (Lasted(now)) {
        backoff_ = shortestWait_;
        failedInRound_ = 0;
        closedSoonInARow_ = 0;
    } else if (connectedAt_) {
        closedSoonInARow_ = closedByBroker ? closedSoonInARow_ + 1 : 0;
    } else {
        // The broker could not be reached: it went away, rather than someone taking over.
        closedSoonInARow_ = 0;
    }
    // Must come before the reset below, since Lasted reads connectedAt_.
    const int closedSoon = connectedAt_ && !Lasted(now) && closedByBroker ? closedSoonInARow_ : 0;
    connectedAt_.reset();
    firstDueAt_.reset();
    current_ = (current_ + 1) % brokers_;
    std::chrono::milliseconds wait = shortestWait_;
    if (++failedInRound_ >= brokers_) {
        // A whole round failed: wait the back-off, and longer after the next round.
        wait = backoff_;
        // With two brokers and waits from 1 s to 8 s, losses in a row wait 1, 1, 1, 2, 1, 4, 1 and
        // 8 s, and each later round ends with 8 s.
        backoff_ = std::min(backoff_ * 2, longestWait_);
        failedInRound_ = 0;
    }
    return {current_, wait, closedSoon};
}

std::optional<BrokerRotation::Clock::time_point> BrokerRotation::FirstDueAt() const {
    return firstDueAt_;
}

void BrokerRotation::FirstStillAway(Clock::time_point now) {
    if (firstDueAt_) firstDueAt_ = now + longestWait_;
}

void BrokerRotation::BackToFirst(Clock::time_point now) {
    // After a short connection the longer back-off stays in force.
    if (Lasted(now)) {
        backoff_ = shortestWait_;
        closedSoonInARow_ = 0;
    }
    connectedAt_.reset();
    firstDueAt_.reset();
    current_ = 0;
    failedInRound_ = 0;
}
