// SPDX-License-Identifier: MIT
// The service's core in one process: the registry, its per-Kelvora workers and the topic
// modules over the scripted component, with a publisher that records what it is given. Nothing
// waits for a time: a pulse's end is asked for with a moment past it, and a silent device holds
// its requests until the test lets them go.

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "daemon/CompatTopicHandler.h"
#include "daemon/CoreTopics.h"
#include "daemon/DeviceRegistry.h"
#include "daemon/NameClaims.h"
#include "tests/daemon/KelvoraBench.h"

namespace {

using kelvora::testing::Answering;
using kelvora::testing::ComInitialised;
using kelvora::testing::FakeComponentRegistration;
using kelvora::testing::KelvoraBench;
using Request = KelvoraBench::Request;

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
};

class RecordingPublisher final : public Publisher {
  public:
    void Publish(const std::string& topic, std::string_view payload, bool retain) override {
        messages.push_back({topic, std::string(payload), retain});
        // The service is subscribed to its own check of the claims: a broker hands it back.
        if (topic.ends_with("/name-check")) echoes.push_back(messages.back());
    }
    void Subscribe(const std::string& filter) override { subscribed.push_back(filter); }
    void Unsubscribe(const std::string& /*filter*/) override {}

    std::vector<std::string> On(const std::string& topic) const {
        std::vector<std::string> payloads;
        for (const Message& message : messages) {
            if (message.topic == topic) payloads.push_back(message.payload);
        }
        return payloads;
    }

    std::vector<Message> messages;
    std::vector<std::string> subscribed;
    // Published and not handed back yet.
    std::vector<Message> echoes;
};

// The answers of commands given straight to the registry, in the order they came.
struct Answers {
    DeviceRegistry::Answer Next(const std::string& label) {
        return [this, label](const std::optional<CommandFailure>& failure) {
            given.emplace_back(label, failure);
        };
    }
    std::vector<std::pair<std::string, std::optional<CommandFailure>>> given;
};

constexpr char First[] = "kelvora-1-1";
constexpr char Second[] = "kelvora-1-2";
constexpr Request GetStatus{RequestGetStatus, 0, 0};

Request SetBit(int bit) {
    return {RequestSetBit, 0, bit};
}
Request ResetBit(int bit) {
    return {RequestResetBit, 0, bit};
}

class RegistryTest : public ::testing::Test {
  public:
    void Start(int devices, SafeStateSettings safe = {}) {
        bench = std::make_unique<KelvoraBench>(devices);
        registration = std::make_unique<FakeComponentRegistration>(bench->script);
        registry = std::make_unique<DeviceRegistry>(std::vector<NamedPort>{}, safe);
        claims = std::make_unique<NameClaims>("kelvora", "test-service", publisher, *registry);
        core = std::make_unique<CoreTopics>("kelvora", publisher, *registry, *claims);
        compat = std::make_unique<CompatTopicHandler>(publisher, *registry, *core, *claims,
                                                      "test-service", std::set<std::string>{});
        // As the service does: the claims hear of a name first.
        registry->Observe(*claims);
        registry->Observe(*core);
        registry->Observe(*compat);
        claims->Observe(*core);
        claims->Observe(*compat);
        Scan(safe.onAttach);
        ASSERT_EQ(registry->All().size(), static_cast<std::size_t>(devices));
    }

    void TearDown() override {
        // The registry's workers go before the component they call.
        if (bench) bench->LetGo();
        compat.reset();
        core.reset();
        claims.reset();
        registry.reset();
        registration.reset();
    }

    // Runs the loop's side until `done` holds; false after 10 s.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > giveUp) return false;
            pollfd watched{registry->WakeDescriptor(), POLLIN, 0};
            poll(&watched, 1, 100);
            registry->RunFinished();
            HandBackChecks();
        }
        return true;
    }
    // What a broker does with the service's check of its claims: hands it back.
    void HandBackChecks() {
        while (!publisher.echoes.empty()) {
            const Message echo = publisher.echoes.front();
            publisher.echoes.erase(publisher.echoes.begin());
            claims->Handle(echo.topic, echo.payload);
        }
    }
    void Settle() {
        ASSERT_TRUE(PumpUntil([this] { return registry->Idle(); }));
    }
    void Scan(SafeValue safe = std::nullopt) {
        registry->Scan(safe);
        Settle();
    }
    void Command(const std::string& name, const std::string& command, const std::string& payload) {
        ASSERT_TRUE(core->Handle("kelvora/" + std::string(name) + "/" + command, payload));
    }
    std::uint8_t Value(const std::string& name) { return registry->Find(name)->value.value(); }
    std::vector<std::string> Errors(const std::string& name) {
        return publisher.On("kelvora/" + name + "/error");
    }

    ComInitialised com;
    std::unique_ptr<KelvoraBench> bench;
    std::unique_ptr<FakeComponentRegistration> registration;
    RecordingPublisher publisher;
    std::unique_ptr<DeviceRegistry> registry;
    std::unique_ptr<NameClaims> claims;
    std::unique_ptr<CoreTopics> core;
    std::unique_ptr<CompatTopicHandler> compat;
};

// Pulses: a writer of the pulse's bit cancels its restore; a writer of another bit does not.
struct PulseCase {
    const char* what;
    std::uint8_t before;
    int pulseBit;
    // What comes while the pulse lasts.
    std::function<void(RegistryTest&)> meanwhile;
    std::uint8_t after;
    bool restored;
};

void PrintTo(const PulseCase& pulse, std::ostream* out) {
    *out << pulse.what;
}

class PulseTest : public RegistryTest, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(PulseTest, EndsAsTheLastWriterLeftIt) {
    const PulseCase& pulse = GetParam();
    Start(1);
    bench->SetOutputs(0, pulse.before);
    registry->ReadStatuses();
    Settle();
    Command(First, "pulse", R"({"bit": )" + std::to_string(pulse.pulseBit) + R"(, "ms": 15000})");
    Settle();
    const auto mask = static_cast<std::uint8_t>(1U << pulse.pulseBit);
    ASSERT_EQ(bench->Outputs(0), pulse.before ^ mask);
    pulse.meanwhile(*this);
    Settle();
    const auto writes = bench->BitWrites(0).size();
    // Long past the pulse's end.
    registry->RunDue(Clock::now() + std::chrono::hours(2));
    Settle();
    EXPECT_EQ(bench->Outputs(0), pulse.after);
    EXPECT_EQ(bench->BitWrites(0).size(), writes + (pulse.restored ? 1 : 0));
    EXPECT_EQ(Value(First), pulse.after);
    EXPECT_FALSE(registry->NextDeadline());
    EXPECT_EQ(Errors(First), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Registry, PulseTest,
    ::testing::Values(
        PulseCase{"nothing meanwhile", 0, 2, [](RegistryTest&) {}, 0, true},
        PulseCase{"set 255", 0, 1,
                  [](RegistryTest& test) { test.Command(First, "set", R"({"value": 255})"); }, 255,
                  false},
        PulseCase{"the bit set off", 0, 3,
                  [](RegistryTest& test) { test.Command(First, "bit/3/set", "OFF"); }, 0, false},
        PulseCase{"another bit", 0, 1,
                  [](RegistryTest& test) { test.Command(First, "bit/0/set", "ON"); }, 1, true},
        PulseCase{
            "a mask without the bit", 0, 4,
            [](RegistryTest& test) { test.Command(First, "set", R"({"value": 255, "mask": 3})"); },
            3, true},
        PulseCase{"the alias", 0, 0,
                  [](RegistryTest& test) {
                      ASSERT_TRUE(
                          test.compat->Handle("cmnd/test-service.kelvora-1-1/POWER1", "OFF"));
                  },
                  0, false},
        PulseCase{"the broker lost", 1, 0,
                  [](RegistryTest& test) { test.registry->WriteSafeValue(0, "broker lost"); }, 0,
                  false},
        PulseCase{"another program", 0, 5, [](RegistryTest& test) { test.bench->SetOutputs(0, 0); },
                  0, false}),
    [](const auto& testCase) {
        std::string name = testCase.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(RegistryTest, TheStopCancelsAPulseAndWritesOnStop) {
    for (const SafeValue onStop : {SafeValue{}, SafeValue{0x80}}) {
        SCOPED_TRACE(onStop ? "on-stop 0x80" : "keep");
        Start(1);
        Command(First, "pulse", R"({"bit": 1, "ms": 15000})");
        Settle();
        registry->Stop(onStop);
        EXPECT_EQ(bench->Outputs(0), onStop.value_or(2));
        const auto writes = bench->BitWrites(0).size();
        registry->RunDue(Clock::now() + std::chrono::hours(2));
        EXPECT_TRUE(registry->Idle());
        EXPECT_EQ(bench->BitWrites(0).size(), writes);
        TearDown();
    }
}

TEST_F(RegistryTest, AWriteThatFailsHalfwayPublishesWhatWentThrough) {
    Start(1);
    // Bits 0 and 1 go through, bit 2's Set bit stalls, bit 3's is not sent.
    bench->StallNext(0, RequestSetBit, 2);
    Command(First, "set", R"({"value": 15})");
    Settle();
    EXPECT_EQ(bench->BitWrites(0), (std::vector<Request>{SetBit(0), SetBit(1), SetBit(2)}));
    EXPECT_EQ(bench->Outputs(0), 3);
    EXPECT_EQ(Value(First), 3);
    EXPECT_EQ(publisher.On("kelvora/kelvora-1-1/state").back(),
              R"({"value": 3, "bits": "00000011"})");
    const auto errors = Errors(First);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].find(R"("command": "set")"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(R"("code": "0xE0002003")"), std::string::npos) << errors[0];
}

TEST_F(RegistryTest, ADetachCutsAPulseAndAnEchoRun) {
    Start(1);
    Command(First, "pulse", R"({"bit": 6, "ms": 15000})");
    Command(First, "echo-test/run", R"({"cycles": 100000})");
    ASSERT_TRUE(PumpUntil([this] { return bench->Requests(0).size() > 60; }));
    bench->script.devices.clear();
    Scan();
    EXPECT_FALSE(registry->Find(First));
    EXPECT_TRUE(registry->IsOwn(First));
    const auto results = publisher.On("kelvora/kelvora-1-1/echo-test/result");
    ASSERT_EQ(results.size(), 1U);
    EXPECT_NE(results[0].find("the device went away"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find(R"("verdict": "failed")"), std::string::npos) << results[0];
    const auto errors = Errors(First);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].find("before the pulse ended"), std::string::npos) << errors[0];
    EXPECT_EQ(publisher.On("kelvora/kelvora-1-1/availability").back(), "offline");
    EXPECT_EQ(publisher.On("tele/test-service.kelvora-1-1/LWT").back(), "Offline");
}

TEST_F(RegistryTest, ANameThatLeftIsAnsweredByEveryModule) {
    Start(1);
    bench->script.devices.clear();
    Scan();
    ASSERT_FALSE(registry->Find(First));
    EXPECT_TRUE(core->Handle("kelvora/kelvora-1-1/bit/0/set", "ON"));
    EXPECT_TRUE(compat->Handle("cmnd/test-service.kelvora-1-1/POWER1", "ON"));
    const auto errors = Errors(First);
    ASSERT_EQ(errors.size(), 2U);
    for (const std::string& error : errors)
        EXPECT_NE(error.find("no Kelvora named kelvora-1-1 is attached"), std::string::npos)
            << error;
    // A name never known is another service's.
    EXPECT_FALSE(core->Handle("kelvora/kelvora-9-9/bit/0/set", "ON"));
    EXPECT_FALSE(compat->Handle("cmnd/kelvora-9-9/POWER1", "ON"));
    // Both modules subscribe to it at the next connect.
    EXPECT_NE(
        std::find(core->Filters().begin(), core->Filters().end(), "kelvora/kelvora-1-1/bit/+/set"),
        core->Filters().end());
    EXPECT_EQ(compat->Filters(), std::vector<std::string>{"cmnd/test-service.kelvora-1-1/+"});
}

TEST_F(RegistryTest, AnAliasIsAnsweredOnceWhenItsCommandIsDone) {
    Start(1);
    const auto before = publisher.messages.size();
    ASSERT_TRUE(compat->Handle("cmnd/test-service.kelvora-1-1/POWER3", "ON"));
    // Nothing is answered before the device has done it.
    EXPECT_TRUE(publisher.On("stat/test-service.kelvora-1-1/RESULT").empty());
    Settle();
    EXPECT_EQ(bench->Outputs(0), 4);
    EXPECT_EQ(publisher.On("stat/test-service.kelvora-1-1/RESULT"),
              std::vector<std::string>{R"({"POWER3":"ON"})"});
    std::vector<std::string> power3;
    for (std::size_t index = before; index < publisher.messages.size(); ++index) {
        if (publisher.messages[index].topic == "stat/test-service.kelvora-1-1/POWER3")
            power3.push_back(publisher.messages[index].payload);
    }
    EXPECT_EQ(power3, std::vector<std::string>{"ON"});
    EXPECT_EQ(publisher.On("kelvora/kelvora-1-1/bit/2").back(), "ON");
}

TEST_F(RegistryTest, ASilentKelvoraHoldsUpNoOther) {
    Start(2);
    bench->Answer(0, Answering::Holding);
    Answers answers;
    registry->ChangeOutputs(First, {1, 0xFF}, answers.Next("silent"));
    ASSERT_TRUE(bench->WaitHeld(0, 1));
    for (int value = 1; value <= 3; ++value) {
        registry->ChangeOutputs(Second, {static_cast<std::uint8_t>(value), 0xFF},
                                answers.Next("healthy"));
        ASSERT_TRUE(
            PumpUntil([&] { return answers.given.size() == static_cast<std::size_t>(value); }));
        EXPECT_EQ(answers.given.back().first, "healthy");
        EXPECT_FALSE(answers.given.back().second);
        EXPECT_EQ(bench->Outputs(1), value);
    }
    // A status read goes through the workers too: the silent one's waits, the other's answers.
    bench->SetOutputs(1, 0x55);
    registry->ReadStatuses();
    ASSERT_TRUE(PumpUntil([&] { return registry->Find(Second)->value == 0x55; }));
    EXPECT_EQ(answers.given.size(), 3U);
    bench->LetGo();
    ASSERT_TRUE(PumpUntil([&] { return answers.given.size() == 4; }));
    ASSERT_TRUE(answers.given.back().second);
    EXPECT_EQ(answers.given.back().second->code, UsbioStatusTimeout);
}

TEST_F(RegistryTest, CommandsToASilentKelvoraQueueUpToTheBound) {
    Start(1);
    // A first timeout marks it silent.
    bench->Answer(0, Answering::TimingOut);
    Answers answers;
    registry->ChangeOutputs(First, {1, 0xFF}, answers.Next("first"));
    Settle();
    bench->Answer(0, Answering::Holding);
    registry->ChangeOutputs(First, {2, 0xFF}, answers.Next("under way"));
    ASSERT_TRUE(bench->WaitHeld(0, 1));
    const std::size_t bound = DeviceRegistry::QueueBound;
    for (std::size_t queued = 0; queued < bound + 2; ++queued)
        registry->ChangeBit(First, 1, BitAction::Toggle, answers.Next(std::to_string(queued)));
    registry->StartPulse(First, {5, 1000}, answers.Next("pulse"));
    // The three past the bound are refused at once.
    const std::vector<std::string> refused{std::to_string(bound), std::to_string(bound + 1),
                                           "pulse"};
    ASSERT_EQ(answers.given.size(), 4U);
    for (std::size_t index = 0; index < refused.size(); ++index) {
        const auto& [label, failure] = answers.given[index + 1];
        EXPECT_EQ(label, refused[index]);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->error.find("refused, not run"), std::string::npos) << failure->error;
    }
    const auto sent = bench->Requests(0).size();
    bench->LetGo();
    Settle();
    // Every one answered once, in order, with the timeout; those that waited were not sent.
    ASSERT_EQ(answers.given.size(), 2 + bound + 3);
    EXPECT_EQ(answers.given[4].first, "under way");
    for (std::size_t queued = 0; queued < bound; ++queued) {
        const auto& [label, failure] = answers.given[5 + queued];
        EXPECT_EQ(label, std::to_string(queued));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, UsbioStatusTimeout);
    }
    EXPECT_EQ(bench->Requests(0).size(), sent);
    EXPECT_FALSE(registry->HoldsCommands(Clock::now()));
    // Answering again, it takes the refused pulse's bit for a pulse.
    bench->Answer(0, Answering::Normally);
    registry->StartPulse(First, {5, 1000}, answers.Next("pulse again"));
    Settle();
    EXPECT_EQ(answers.given.back().first, "pulse again");
    EXPECT_FALSE(answers.given.back().second);
    EXPECT_EQ(bench->Outputs(0), 1U << 5);
}

// A Kelvora that answers, but slowly: its full queue stops the reading of the broker only until
// its request under way counts as slow; then what the queue cannot take is refused, and the
// other Kelvoras' commands come through.
TEST_F(RegistryTest, ASlowKelvorasFloodHoldsUpTheOthersOnlyBriefly) {
    Start(2);
    bench->Answer(0, Answering::Holding);
    Answers answers;
    registry->ChangeOutputs(First, {1, 0xFF}, answers.Next("under way"));
    ASSERT_TRUE(bench->WaitHeld(0, 1));
    const std::size_t bound = DeviceRegistry::QueueBound;
    for (std::size_t queued = 0; queued < bound; ++queued)
        registry->ChangeBit(First, 1, BitAction::Toggle, answers.Next(std::to_string(queued)));
    const auto now = Clock::now();
    EXPECT_TRUE(registry->HoldsCommands(now));
    EXPECT_FALSE(registry->HoldsCommands(now + DeviceRegistry::StalledAfter));
    std::this_thread::sleep_for(DeviceRegistry::StalledAfter);
    EXPECT_FALSE(registry->HoldsCommands(Clock::now()));
    registry->ChangeBit(First, 2, BitAction::On, answers.Next("past the bound"));
    ASSERT_EQ(answers.given.size(), 1U);
    ASSERT_TRUE(answers.given[0].second);
    EXPECT_NE(answers.given[0].second->error.find("answers slowly"), std::string::npos)
        << answers.given[0].second->error;
    registry->ChangeOutputs(Second, {7, 0xFF}, answers.Next("the other"));
    ASSERT_TRUE(PumpUntil([&] { return answers.given.size() == 2; }));
    EXPECT_EQ(answers.given[1].first, "the other");
    EXPECT_FALSE(answers.given[1].second);
    // The slow one answers at last: everything it took is carried out, in order.
    bench->Answer(0, Answering::Normally);
    ASSERT_TRUE(PumpUntil([&] { return answers.given.size() == 3 + bound; }));
    EXPECT_EQ(answers.given[2].first, "under way");
    for (std::size_t queued = 0; queued < bound; ++queued) {
        EXPECT_EQ(answers.given[3 + queued].first, std::to_string(queued));
        EXPECT_FALSE(answers.given[3 + queued].second);
    }
    EXPECT_EQ(bench->Outputs(0), 1U);  // 1, then bit 1 toggled an even number of times
}

TEST_F(RegistryTest, CommandsRunInTheOrderTheyCame) {
    Start(2);
    Answers answers;
    std::vector<std::uint8_t> values;
    for (int index = 1; index <= 40; ++index) {
        const auto value = static_cast<std::uint8_t>(index * 37);
        values.push_back(value);
        registry->ChangeOutputs(index % 2 ? First : Second, {value, 0xFF},
                                answers.Next(std::to_string(index)));
    }
    // Twenty wait for each board, which answers: the service reads no more from the broker
    // until they have room, and refuses none.
    EXPECT_TRUE(registry->HoldsCommands(Clock::now()));
    Settle();
    EXPECT_FALSE(registry->HoldsCommands(Clock::now()));
    ASSERT_EQ(answers.given.size(), 40U);
    // Per device, the answers come in order; the last value stands.
    std::vector<int> first;
    std::vector<int> second;
    for (const auto& [label, failure] : answers.given) {
        EXPECT_FALSE(failure);
        (std::stoi(label) % 2 ? first : second).push_back(std::stoi(label));
    }
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
    EXPECT_EQ(bench->Outputs(0), values[38]);
    EXPECT_EQ(bench->Outputs(1), values[39]);
    // Each write read the outputs the one before left: the sets ran one after the other.
    const auto requests = bench->Requests(0);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), GetStatus), 20 + 1);
}

TEST_F(RegistryTest, TheStopWaitsForTheRequestUnderWayThenWritesOnStopToEveryBoard) {
    Start(3);
    bench->Answer(0, Answering::Holding);
    bench->Answer(2, Answering::TimingOut);
    Answers answers;
    registry->ChangeOutputs(First, {0x0F, 0xFF}, answers.Next("under way"));
    ASSERT_TRUE(bench->WaitHeld(0, 1));
    registry->ChangeOutputs(First, {0xF0, 0xFF}, answers.Next("waiting"));
    // The board answers again while the stop waits for it.
    std::thread answering([this] {
        bench->Answer(0, Answering::Normally);
        bench->LetGo();
    });
    bench->SetOutputs(1, 0xFF);
    registry->Stop(SafeValue{0});
    answering.join();
    EXPECT_TRUE(registry->Idle());
    ASSERT_EQ(answers.given.size(), 2U);
    EXPECT_EQ(answers.given[0].first, "waiting");
    EXPECT_NE(answers.given[0].second->error.find("service stops"), std::string::npos);
    EXPECT_EQ(answers.given[1].first, "under way");
    // The request under way came before on-stop, on every board that answers.
    EXPECT_EQ(bench->Outputs(0), 0);
    EXPECT_EQ(bench->Outputs(1), 0);
    // The silent one was tried and its failure told.
    EXPECT_FALSE(Errors("kelvora-1-3").empty());
    EXPECT_EQ(bench->BitWrites(0).back(), ResetBit(3));
}

}  // namespace
