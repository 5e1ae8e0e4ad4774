// SPDX-License-Identifier: MIT
#include "cli/EchoSummary.h"

#include <algorithm>
#include <cmath>

// Puts each echo cycle into one class, testing for a failed request, then a missing byte, then a
// wrong one, so `Echoed` is read only when present; Spread later ranks the stored times.
void EchoSummary::Add(const EchoCycle& cycle) {
    roundTrips_.push_back(cycle.RoundTrip);
    const bool failed = cycle.Status != 0;
    const bool missing = !failed && !cycle.Echoed;
    const bool wrong = !failed && !missing && *cycle.Echoed != cycle.TestValue;
    if (failed) ++failed_;
    if (missing) ++missing_;
    if (wrong) ++wrong_;
    if ((failed || missing || wrong) && firstFailing_ == 0) firstFailing_ = cycle.Number;
    if (failed && firstFailedStatus_ == 0) firstFailedStatus_ = cycle.Status;
}

RoundTripSpread EchoSummary::Spread() const {
    if (roundTrips_.empty()) return {};
    auto sorted = roundTrips_;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = [&](double fraction) {
        const auto nearest =
            static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
        // Turns the rank into an index: for 250 cycles, 0.99 gives 247.5, rounded up to 248, index
        // 247.
        const auto at = std::clamp<std::size_t>(nearest, 1, sorted.size()) - 1;
        return std::chrono::duration<double, std::milli>(sorted[at]).count();
    };
    return {rank(0.5), rank(0.99), rank(1.0)};
}
