// SPDX-License-Identifier: MIT
// The list of brokers: how it is written, the order and the waits in which the service goes
// through it, and the words for what the MQTT library and the broker answer.

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "daemon/BrokerRotation.h"
#include "daemon/Config.h"
#include "daemon/MqttErrorText.h"
#include "daemon/ServiceCommandLine.h"

namespace {

using std::chrono::milliseconds;
using Addresses = std::vector<BrokerAddress>;

// Feeds text to the configuration and command-line parsers and compares the broker addresses they
// give, then drives the rotation and the error texts directly. A host line parses to addresses in
// which port 0 means that none was written, and BrokerList fills those in from `port`. The
// rotation gets the time as an argument, so Connected and Lost are called with made-up instants
// and the waits cost no real time. The tests share no state and can run in any order.
struct GoodList {
    std::string text;
    Addresses wanted;
};

TEST(BrokerList, HostTakesAListWithAPortAfterANameOrAnAddress) {
    // An IPv6 address needs brackets before a port can follow it; without them, as in ::2, the
    // whole word is the address. Several blanks or tabs in a row count as one gap.
    const std::vector<GoodList> table{
        {"broker-a", {{"broker-a", 0}}},
        {"broker-a:1884 broker-b", {{"broker-a", 1884}, {"broker-b", 0}}},
        {"  a:1\tb:2  c:65535 ", {{"a", 1}, {"b", 2}, {"c", 65535}}},
        {"[::1]:1883 [fe80::1] ::2", {{"::1", 1883}, {"fe80::1", 0}, {"::2", 0}}},
        {"10.0.0.1:8883 10.0.0.2", {{"10.0.0.1", 8883}, {"10.0.0.2", 0}}},
    };
    for (const GoodList& good : table) {
        SCOPED_TRACE(good.text);
        EXPECT_EQ(ParseConfig("[broker]\nhost = " + good.text + "\n").broker.hosts, good.wanted);
    }
    // A port in the list overrides `port`, which the others take.
    const Config config = ParseConfig("[broker]\nhost = a b:1 [::1]\nport = 8883\n");
    // Only a port of 0 is replaced: `a` becomes a:8883 while b:1 keeps its 1. The order of the
    // line is kept.
    EXPECT_EQ(BrokerList(config.broker), (Addresses{{"a", 8883}, {"b", 1}, {"::1", 8883}}));
    // The brackets are not part of the stored host, so the text form has to put them back, or the
    // port would read as one more group of the address.
    EXPECT_EQ(BrokerAddressText({"::1", 8883}), "[::1]:8883");
    EXPECT_EQ(BrokerAddressText({"broker-a", 1}), "broker-a:1");
}

TEST(BrokerList, BadListsAreRefusedNamingTheAddress) {
    // The reason is searched for inside the message, so a row may give just the part that matters.
    // The last row has 17 names, one more than the limit.
    const std::vector<std::pair<std::string, std::string>> table{
        {"a b:x", "host: 'b:x' is not HOST:PORT (port 1 to 65535)"},
        {"a:0", "'a:0' is not HOST:PORT"},
        {"a:65536", "'a:65536' is not HOST:PORT"},
        {"a:", "'a:' is not HOST:PORT"},
        {"[::1", "'[::1' is not HOST:PORT"},
        {"[::1]1883", "'[::1]1883' is not HOST:PORT"},
        {"[::1]:", "'[::1]:' is not HOST:PORT"},
        {"a -b", "'-b' is not a host name or address"},
        {"a/b:1", "'a/b:1' is not HOST:PORT"},
        {"a:1 a:1", "'a:1' is in the list twice"},
        {"a b c d e f g h i j k l m n o p q", "more than 16 brokers"},
    };
    for (const auto& [text, reason] : table) {
        SCOPED_TRACE(text);
        try {
            ParseConfig("[broker]\nhost = " + text + "\n");
            // Reached only if the parser did not throw. ADD_FAILURE records the failure without
            // throwing, so the handler below does not run and the loop goes on to the next row.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.Line(), 2);
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
    // The same broker twice once `port` is filled in.
    try {
        // As written the two entries differ, a:1883 and a with port 0. They clash only after the
        // default port 1883 is filled in, so this check cannot be made while the host line is
        // being split; the error still names the host line.
        ParseConfig("[broker]\nhost = a:1883 a\n");
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.Line(), 2);
        EXPECT_STREQ(error.what(), "host: a:1883 is in the list twice");
    }
}

TEST(BrokerList, TheCommandLineTakesAListOfHostsWithPorts) {
    EXPECT_EQ(ParseServiceCommandLine({"--broker", "127.0.0.1:1 [::1]:2"}).brokers,
              (Addresses{{"127.0.0.1", 1}, {"::1", 2}}));
    // The command line has no `port` setting to fall back on, so each address must bring its own.
    // A plain ::1 is an address without a port and fails for that reason.
    for (const char* bad : {"a:1 b", "a:1 ::1", "", "a:1 a:1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseServiceCommandLine({"--broker", bad}), ServiceUsageError);
    }
}

// What happens to a rotation, and what it must answer.
struct Step {
    // Connect is reported through Connected; the other three kinds all end in a call of Lost, and
    // only ClosedByBrokerAfter sets its second argument.
    enum Kind { Connect, LoseAfter, FailToConnect, ClosedByBrokerAfter } kind;
    milliseconds after;  // how long the connection stood (LoseAfter, ClosedByBrokerAfter)
    std::size_t broker;  // the broker tried next
    milliseconds wait;
    // How many connections in a row the broker closed before they had lasted. The default 0 is
    // checked too, so a step that leaves it out states that the count is cleared.
    int closedSoon = 0;
};

// One rotation object goes through all the steps in order, so each expected wait depends on the
// steps before it.
struct Rotation {
    const char* what;
    std::size_t brokers;
    std::vector<Step> steps;
};

TEST(BrokerRotation, TheNextBrokerAfterTheShortestWaitAndTheBackOffPerRound) {
    constexpr milliseconds Min{500};
    constexpr milliseconds Max{4000};
    // Exactly the threshold, not a little more: a connection that stood this long already counts
    // as lasting.
    const milliseconds lasting = LastingConnection;
    const milliseconds brief{100};
    // The wait doubles per round, not per failure. With three brokers the steps to brokers 1 and 2
    // wait 500 ms, and the returns to broker 0 wait 500, 1000 and then 2000 ms. With one broker
    // each failure is a whole round, which gives 500, 1000, 2000, 4000 and then 4000 again, the
    // longest wait.
    const std::vector<Rotation> table{
        {"one broker: the wait doubles at each failure up to the longest",
         1,
         {{Step::FailToConnect, {}, 0, Min},
          {Step::FailToConnect, {}, 0, Min * 2},
          {Step::FailToConnect, {}, 0, Min * 4},
          {Step::FailToConnect, {}, 0, Max},
          {Step::FailToConnect, {}, 0, Max}}},
        {"three brokers: the next one after the shortest wait, the back-off after a round",
         3,
         {{Step::FailToConnect, {}, 1, Min},
          {Step::FailToConnect, {}, 2, Min},
          {Step::FailToConnect, {}, 0, Min},
          {Step::FailToConnect, {}, 1, Min},
          {Step::FailToConnect, {}, 2, Min},
          {Step::FailToConnect, {}, 0, Min * 2},
          {Step::FailToConnect, {}, 1, Min},
          {Step::FailToConnect, {}, 2, Min},
          {Step::FailToConnect, {}, 0, Min * 4}}},
        {"a connection that lasted starts again from the shortest wait",
         2,
         {{Step::FailToConnect, {}, 1, Min},
          {Step::FailToConnect, {}, 0, Min},
          {Step::FailToConnect, {}, 1, Min},
          {Step::FailToConnect, {}, 0, Min * 2},
          {Step::Connect, {}, 0, {}},
          {Step::LoseAfter, lasting, 1, Min},
          {Step::FailToConnect, {}, 0, Min}}},
        {"a connection closed soon after it was accepted does not reset the back-off",
         1,
         {{Step::Connect, {}, 0, {}},
          {Step::ClosedByBrokerAfter, brief, 0, Min, 1},
          {Step::Connect, {}, 0, {}},
          {Step::ClosedByBrokerAfter, brief, 0, Min * 2, 2},
          {Step::Connect, {}, 0, {}},
          {Step::ClosedByBrokerAfter, brief, 0, Min * 4, 3},
          {Step::FailToConnect, {}, 0, Max, 0},
          {Step::Connect, {}, 0, {}},
          {Step::ClosedByBrokerAfter, brief, 0, Max, 1},
          {Step::Connect, {}, 0, {}},
          {Step::LoseAfter, brief, 0, Max, 0},
          {Step::Connect, {}, 0, {}},
          {Step::ClosedByBrokerAfter, lasting, 0, Min, 0}}},
    };
    for (const Rotation& rotation : table) {
        SCOPED_TRACE(rotation.what);
        BrokerRotation under(rotation.brokers, Min, Max);
        auto now = BrokerRotation::Clock::time_point{} + std::chrono::hours(1);
        for (std::size_t at = 0; at < rotation.steps.size(); ++at) {
            SCOPED_TRACE("step " + std::to_string(at));
            const Step& step = rotation.steps[at];
            // A Connect step has no answer to compare; its broker and wait are placeholders.
            if (step.kind == Step::Connect) {
                under.Connected(now);
                continue;
            }
            // For FailToConnect this adds nothing, and Lost is then called without a Connected
            // before it.
            now += step.after;
            const auto retry = under.Lost(now, step.kind == Step::ClosedByBrokerAfter);
            EXPECT_EQ(retry.broker, step.broker);
            EXPECT_EQ(retry.wait, step.wait);
            EXPECT_EQ(retry.closedSoonInARow, step.closedSoon);
            // Lost moves on to the next broker at once, before the wait is over, so Current names
            // the broker to try and not the one just lost.
            EXPECT_EQ(under.Current(), step.broker);
            now += retry.wait;
        }
    }
}

TEST(BrokerRotation, OnALaterBrokerTheFirstIsLookedForEveryLongestWait) {
    constexpr milliseconds Min{500};
    constexpr milliseconds Max{4000};
    BrokerRotation rotation(2, Min, Max);
    auto now = BrokerRotation::Clock::time_point{} + std::chrono::hours(1);
    rotation.Connected(now);
    EXPECT_FALSE(rotation.FirstDueAt()) << "on the first broker there is nothing to look for";
    // The connection has lasted, so this loss costs the shortest wait and moves on to broker 1.
    rotation.Lost(now + LastingConnection, false);
    now += LastingConnection + Min;
    ASSERT_EQ(rotation.Current(), 1U);
    EXPECT_FALSE(rotation.FirstDueAt()) << "not while connecting";
    rotation.Connected(now);
    EXPECT_EQ(rotation.FirstDueAt(), now + Max);
    // A failed look at the first broker sets the next one a full longest wait later, here from
    // 4000 to 8000 ms after the connection.
    rotation.FirstStillAway(now + Max);
    EXPECT_EQ(rotation.FirstDueAt(), now + Max * 2);
    rotation.BackToFirst(now + Max * 2);
    EXPECT_EQ(rotation.Current(), 0U);
    EXPECT_FALSE(rotation.FirstDueAt());
    // The move back is no failure: the first broker lost at once goes to the next one after
    // the shortest wait, as from any lasting connection.
    rotation.Connected(now + Max * 2);
    const auto retry = rotation.Lost(now + Max * 2 + milliseconds(1), false);
    EXPECT_EQ(retry.broker, 1U);
    EXPECT_EQ(retry.wait, Min);
}

TEST(MqttErrorText, EveryCodeOfTheLibraryHasItsOwnWords) {
    std::set<std::string> seen;
    // Walks the codes by number, from the negative ones through 0 upwards. The set catches two
    // codes with the same words, and the search for the fallback text catches a code that has none
    // of its own.
    for (int code = MOSQ_ERR_AUTH_CONTINUE; code <= MOSQ_ERR_ALREADY_EXISTS; ++code) {
        SCOPED_TRACE(code);
        const std::string text = MqttErrorText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("libmosquitto error"), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << "told as another code: " << text;
    }
    EXPECT_EQ(MqttErrorText(MOSQ_ERR_KEEPALIVE),
              "the broker stopped answering (no reply within the keep-alive)");
    EXPECT_EQ(MqttErrorText(MOSQ_ERR_CONN_LOST), "the broker closed the connection");
    EXPECT_EQ(MqttErrorText(MOSQ_ERR_AUTH), "the broker refused the user name or the password");
    // For this code the second argument carries errno. The expected words come from strerror as
    // well, so the test does not depend on how the platform phrases them.
    EXPECT_EQ(MqttErrorText(MOSQ_ERR_ERRNO, ECONNREFUSED),
              std::string("a system call failed: ") + std::strerror(ECONNREFUSED));
    // One past each end of the range gets the fallback text with its number.
    EXPECT_EQ(MqttErrorText(MOSQ_ERR_ALREADY_EXISTS + 1), "libmosquitto error 32");
    EXPECT_EQ(MqttErrorText(-5), "libmosquitto error -5");
}

TEST(MqttErrorText, EveryRefusalOfTheBrokerHasItsWords) {
    // MQTT 3.1.1 defines the refusals 1 to 5. Higher codes such as 6 and 135 fall back to a text
    // that shows the number.
    const std::vector<std::pair<int, std::string>> table{
        {1, "the broker does not take MQTT 3.1.1 (protocol version refused)"},
        {2, "the broker refused the client ID"},
        {3, "the broker's MQTT service is unavailable"},
        {4, "the broker refused the user name or the password"},
        {5,
         "not authorised (the broker takes no such user, password or certificate, or needs one)"},
        {6, "the broker refused the connection (CONNACK code 6)"},
        {135, "the broker refused the connection (CONNACK code 135)"},
    };
    for (const auto& [code, text] : table) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MqttConnackText(code), text);
    }
}

}  // namespace
