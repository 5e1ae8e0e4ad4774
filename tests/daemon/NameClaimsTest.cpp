// SPDX-License-Identifier: MIT
// Names on a shared broker as text: what a claim decides, what a heard retained message asks
// for, and the aliases of default names.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/CompatTopics.h"
#include "daemon/NameClaims.h"
#include "daemon/RetainedTruth.h"

namespace {

struct ClaimCase {
    std::string claim;
    bool claimantOnline;
    ClaimStep settle;   // a name not held yet
    ClaimStep contest;  // a name held, the claim heard after
};

TEST(NameClaims, WhatAClaimDecidesForANameNotHeldAndForOneHeld) {
    const std::string self = "kelvorad-lab07";
    const std::vector<ClaimCase> table{
        {"", false, ClaimStep::Take, ClaimStep::Take},  // no claim
        {"", true, ClaimStep::Take, ClaimStep::Take},
        {self, true, ClaimStep::Take, ClaimStep::Take},  // its own, from an earlier run
        {self, false, ClaimStep::Take, ClaimStep::Take},
        // another service, live: refused; in a tie the lower client ID keeps the name
        {"kelvorad-lab03", true, ClaimStep::Refuse, ClaimStep::Refuse},
        {"kelvorad-lab09", true, ClaimStep::Refuse, ClaimStep::Take},
        {"kelvorad-lab07x", true, ClaimStep::Refuse, ClaimStep::Take},
        {"kelvorad-lab0", true, ClaimStep::Refuse, ClaimStep::Refuse},
        // another service whose availability is offline or unknown: the name is free
        {"kelvorad-lab03", false, ClaimStep::Take, ClaimStep::Take},
        {"kelvorad-lab09", false, ClaimStep::Take, ClaimStep::Take},
    };
    for (const ClaimCase& c : table) {
        SCOPED_TRACE(c.claim + (c.claimantOnline ? " online" : " offline"));
        EXPECT_EQ(SettleClaim(self, c.claim, c.claimantOnline), c.settle);
        EXPECT_EQ(ContestClaim(self, c.claim, c.claimantOnline), c.contest);
    }
}

TEST(NameClaims, OfTwoLiveServicesInATieExactlyOneKeepsTheName) {
    const std::vector<std::string> ids{"a", "b", "kelvorad-1", "kelvorad-10", "kelvorad-2", "Z"};
    for (const std::string& one : ids) {
        for (const std::string& other : ids) {
            if (one == other) continue;
            SCOPED_TRACE(testing::Message() << one << ' ' << other);
            const bool oneKeeps = ContestClaim(one, other, true) == ClaimStep::Take;
            const bool otherKeeps = ContestClaim(other, one, true) == ClaimStep::Take;
            EXPECT_NE(oneKeeps, otherKeeps);
        }
    }
}

TEST(NameClaims, TheTopics) {
    EXPECT_EQ(ClaimTopic("lab/host-07", "bench-a"), "lab/host-07/bench-a/owner");
    EXPECT_EQ(ServiceAvailabilityTopic("kelvora", "kelvorad-lab07"),
              "kelvora/kelvorad/kelvorad-lab07/availability");
}

// One step: the service publishes, or a message is heard and answered (or not).
struct TruthStep {
    bool publish;
    std::string payload;
    std::optional<std::string> answer{};  // for a message heard
};

struct TruthCase {
    std::string what;
    std::vector<TruthStep> steps;
};

TEST(RetainedTruth, OwnMessagesPassAndOthersThatDifferAreAnsweredOnce) {
    const std::vector<TruthCase> table{
        {"its own echo", {{true, "ON"}, {false, "ON", std::nullopt}}},
        {"somebody else's, different",
         {{true, "ON"}, {false, "ON", std::nullopt}, {false, "OFF", "ON"}, {false, "ON"}}},
        {"somebody else's, the truth", {{true, "ON"}, {false, "ON"}, {false, "ON"}}},
        {"a burst, echoed in order",
         {{true, "1"}, {true, "2"}, {true, "3"}, {false, "1"}, {false, "2"}, {false, "3"}}},
        {"another's between the echoes of a burst",
         {{true, "1"},
          {true, "2"},
          {false, "1"},
          {false, "9", "2"},
          {false, "2"},
          {false, "2"},
          {false, "9", "2"}}},
        {"an old value that was the service's own long ago",
         {{true, "1"}, {false, "1"}, {true, "2"}, {false, "2"}, {false, "1", "2"}}},
        {"the retained one from before, then its own",
         {{true, "5"}, {false, "7", "5"}, {false, "5"}, {false, "5"}}},
        {"an empty payload (the topic cleared)", {{true, "ON"}, {false, "ON"}, {false, "", "ON"}}},
    };
    for (const TruthCase& c : table) {
        SCOPED_TRACE(c.what);
        RetainedTruth truth;
        const std::string topic = "kelvora/bench-a/bit/3";
        int step = 0;
        for (const TruthStep& s : c.steps) {
            SCOPED_TRACE(step++);
            if (s.publish) {
                truth.Published(topic, s.payload);
                continue;
            }
            const auto answer = truth.Heard(topic, s.payload);
            EXPECT_EQ(answer, s.answer);
            // The service publishes its answer, whose echo then passes.
            if (answer) truth.Published(topic, *answer);
        }
    }
}

TEST(RetainedTruth, ATopicForgottenOrNeverPublishedIsLeftAlone) {
    RetainedTruth truth;
    EXPECT_EQ(truth.Heard("kelvora/bench-a/state", "x"), std::nullopt);
    truth.Published("kelvora/bench-a/state", "a");
    EXPECT_TRUE(truth.Follows("kelvora/bench-a/state"));
    truth.Forget("kelvora/bench-a/state");
    EXPECT_FALSE(truth.Follows("kelvora/bench-a/state"));
    EXPECT_EQ(truth.Heard("kelvora/bench-a/state", "x"), std::nullopt);
}

TEST(RetainedTruth, AfterAReconnectNothingOfTheLastConnectionIsAwaited) {
    RetainedTruth truth;
    truth.Published("t", "1");
    truth.Published("t", "2");
    truth.Reconnected();
    // "1" never comes back; one heard now is somebody else's.
    EXPECT_EQ(truth.Heard("t", "1"), "2");
    EXPECT_EQ(truth.Heard("t", "2"), std::nullopt);
}

TEST(RetainedTruth, AFloodOfOwnMessagesStaysBoundedAndEndsInTheTruth) {
    RetainedTruth truth;
    constexpr int Many = 10'000;
    for (int at = 0; at < Many; ++at)
        truth.Published("t", std::to_string(at));
    // The oldest were dropped: their echoes look foreign and get the truth, once each at most.
    int answered = 0;
    for (int at = 0; at < Many; ++at) {
        if (const auto answer = truth.Heard("t", std::to_string(at))) {
            EXPECT_EQ(*answer, std::to_string(Many - 1));
            ++answered;
        }
    }
    EXPECT_LT(answered, Many);
    EXPECT_EQ(truth.Heard("t", std::to_string(Many - 1)), std::nullopt);
}

struct AliasCase {
    std::string name;
    bool configured;
    std::string alias;
};

TEST(CompatAlias, DefaultNamesCarryTheClientIdAndConfiguredOnesAreKept) {
    const std::vector<AliasCase> table{
        {"bench-a", true, "bench-a"},
        {"kelvora-1-1", true, "kelvora-1-1"},  // configured as such: the user's
        {"kelvora-1-1", false, "kelvorad-lab07.kelvora-1-1"},
        {"kelvora-1-2.3", false, "kelvorad-lab07.kelvora-1-2.3"},
    };
    for (const AliasCase& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompatAliasName(c.name, c.configured, "kelvorad-lab07"), c.alias);
    }
    EXPECT_NE(CompatAliasName("kelvora-1-1", false, "kelvorad-lab07"),
              CompatAliasName("kelvora-1-1", false, "kelvorad-lab08"));
}

}  // namespace
