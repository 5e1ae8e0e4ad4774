// SPDX-License-Identifier: MIT
#include "daemon/CoreTopics.h"

#include <cstdio>

#include "common/Json.h"
#include "daemon/Log.h"
#include "daemon/Payloads.h"
#include "device/OutputText.h"

namespace {

// Turns MQTT command messages into calls on the device registry, and the registry's events back
// into messages. Handle splits a topic, checks that the name is known, parses the payload and
// calls the registry, which returns a failure or nothing; a failure goes out on the device's error
// topic. In the other direction the observer methods publish values, availability and echo
// results. published_ decides which bits need sending again, and attachedOnce_ helps decide whose
// commands are taken. The registry can report a value before it reports the device as attached, so
// PublishValue must not rely on Attached having run.
constexpr char Online[] = "online";
constexpr char Offline[] = "offline";

// The command part of a topic after PREFIX/NAME/, and its bit for bit/N/set.
struct CommandTopic {
    std::string name;
    // Kept as received even when it names no command, so that the error message can quote it.
    std::string command;
    // Stays -1 for set, pulse and echo-test/run; Handle takes 0 or more as a bit command.
    int bit = -1;
    bool known = true;
};

// Nothing for a topic outside PREFIX/NAME/...; a command of -1 bit and an empty command for
// one under it that names no command (bit/9/set, say).
std::optional<CommandTopic> Split(const std::string& prefix, const std::string& topic) {
    // The length test comes first and keeps the index of the slash in range. With the prefix
    // kelvora, the topic kelvora2/desk/set starts with the prefix but fails on the slash.
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/') {
        return std::nullopt;
    }
    const std::string rest = topic.substr(prefix.size() + 1);
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    CommandTopic split{rest.substr(0, slash), rest.substr(slash + 1)};
    const std::string& command = split.command;
    constexpr std::size_t BitOf = 4;  // the N of bit/N/set
    // The 5 is one digit plus the four characters of /set: bit/3/set has 9 characters and gives
    // bit 3, while bit/12/set is too long and ends up unknown. The length also makes the index
    // into the command valid.
    if (command.size() == BitOf + 5 && command.starts_with("bit/") && command.ends_with("/set") &&
        command[BitOf] >= '0' && command[BitOf] <= '0' + HighestBit) {
        split.bit = command[BitOf] - '0';
    } else if (command != "set" && command != "pulse" && command != "echo-test/run") {
        split.known = false;
    }
    return split;
}

// Hands the parsed payload to the command, or answers at once why the payload was refused.
template <typename Command, typename Run>
void WithPayload(const Parsed<Command>& parsed, const DeviceRegistry::Answer& answer, Run run) {
    if (const auto* error = std::get_if<PayloadError>(&parsed))
        return answer(CommandFailure{"payload refused: " + error->reason, std::nullopt});
    run(std::get<Command>(parsed));
}

JsonObject FailureFields(const CommandFailure& failure) {
    JsonObject fields;
    fields.Add("error", failure.error);
    if (failure.code) fields.Add("code", StatusCodeText(*failure.code));
    return fields;
}

}  // namespace

CoreTopics::CoreTopics(std::string prefix, Publisher& publisher, DeviceRegistry& devices,
                       NameClaims& claims)
    : prefix_(std::move(prefix)), publisher_(publisher), devices_(devices), claims_(claims) {}

std::string CoreTopics::TopicOf(const std::string& name, const std::string& leaf) const {
    return prefix_ + "/" + name + "/" + leaf;
}

std::vector<std::string> CoreTopics::FiltersOf(const std::string& name) const {
    return {TopicOf(name, "bit/+/set"), TopicOf(name, "set"), TopicOf(name, "pulse"),
            TopicOf(name, "echo-test/run")};
}

std::vector<std::string> CoreTopics::Filters() const {
    std::vector<std::string> filters;
    for (const std::string& name : devices_.OwnNames()) {
        // The others are subscribed once their claim is settled (Claimed).
        if (!claims_.Holds(name)) continue;
        for (std::string& filter : FiltersOf(name))
            filters.push_back(std::move(filter));
    }
    return filters;
}

bool CoreTopics::IsCommand(const std::string& topic) const {
    // Every topic of the command filters, bit/+/set with any level included.
    const auto split = Split(prefix_, topic);
    if (!split || split->name == ServiceTopicLevel) return false;
    const std::string& command = split->command;
    return command == "set" || command == "pulse" || command == "echo-test/run" ||
           (command.starts_with("bit/") && command.ends_with("/set") &&
            command.find('/', std::string_view("bit/").size()) ==
                command.size() - std::string_view("/set").size());
}

bool CoreTopics::Handle(const std::string& topic, std::string_view payload) {
    const auto split = Split(prefix_, topic);
    // The service's own topics are not devices' (another module may take them), and a name it
    // never knew belongs to another service on the same prefix.
    if (!split || split->name == ServiceTopicLevel) return false;
    const bool own = devices_.IsOwn(split->name);
    if (!own && !claims_.Knows(split->name)) return false;
    if (!own || !claims_.Holds(split->name)) {
        // Another live service holds it, or its claim is not settled yet: its owner answers.
        LogDebug("not this service's name: " + Excerpt(topic));
        return true;
    }
    if (HeardState(topic, split->command, payload)) return true;
    if (!split->known) {
        PublishError(split->name, split->command, topic,
                     CommandFailure{"no such command (the bits are 0 to 7)", std::nullopt});
        return true;
    }
    LogDebug("command " + topic);
    const std::string& name = split->name;
    // Answered once the device's worker has carried it out (or at once, when refused).
    const DeviceRegistry::Answer answer = [this, name, command = split->command,
                                           topic](const std::optional<CommandFailure>& failed) {
        if (failed) PublishError(name, command, topic, *failed);
    };
    if (split->bit >= 0) {
        WithPayload(ParseBitAction(payload), answer, [&](BitAction action) {
            devices_.ChangeBit(name, split->bit, action, answer);
        });
    } else if (split->command == "set") {
        WithPayload(ParseOutputChange(payload), answer,
                    [&](OutputChange change) { devices_.ChangeOutputs(name, change, answer); });
    } else if (split->command == "pulse") {
        WithPayload(ParsePulse(payload), answer,
                    [&](Pulse pulse) { devices_.StartPulse(name, pulse, answer); });
    } else {
        WithPayload(ParseEchoRun(payload), answer,
                    [&](EchoRun run) { devices_.StartEcho(name, run, answer); });
    }
    return true;
}

bool CoreTopics::HeardState(const std::string& topic, const std::string& leaf,
                            std::string_view payload) {
    // bit/N with any N: the others are not the service's, and get no error either.
    const bool bitLevel = leaf.starts_with("bit/") && leaf.find('/', 4) == std::string::npos;
    if (leaf != "state" && !bitLevel) return false;
    if (const auto truth = truth_.Heard(topic, payload)) {
        LogInfo("correcting " + topic + ": it said something else than the Kelvora");
        PublishTruth(topic, *truth);
    }
    return true;
}

void CoreTopics::PublishTruth(const std::string& topic, const std::string& payload) {
    truth_.Published(topic, payload);
    publisher_.Publish(topic, payload, true);
}

void CoreTopics::ForgetTruth(const std::string& name) {
    truth_.Forget(TopicOf(name, "state"));
    for (int bit = 0; bit <= HighestBit; ++bit)
        truth_.Forget(TopicOf(name, "bit/" + std::to_string(bit)));
}

void CoreTopics::PublishError(const std::string& name, const std::string& command,
                              const std::string& topic, const CommandFailure& failure) {
    // The topic's levels and a refused payload's words come from outside: each is echoed in
    // part, so that a 60 KB level gives neither a 120 KB error nor a 60 KB log line.
    const CommandFailure echoed{Excerpt(failure.error), failure.code};
    LogRefusal(LogLevel::Info, name + ": " + Excerpt(command) + " failed: " + echoed.error);
    // The error topic of a name another service holds is that service's.
    if (!claims_.Holds(name)) return;
    publisher_.Publish(TopicOf(name, "error"),
                       JsonObject()
                           .Add("command", Excerpt(command))
                           .Add("topic", Excerpt(topic))
                           .AddMembers(FailureFields(echoed))
                           .Text(),
                       false);
}

void CoreTopics::PublishValue(const KelvoraView& device, bool everyBit) {
    if (!device.value) return;
    const std::uint8_t value = *device.value;
    const auto last = published_.find(device.name);
    const bool known = last != published_.end();
    if (known && last->second == value && !everyBit) return;
    PublishTruth(TopicOf(device.name, "state"),
                 JsonObject().Add("value", value).Add("bits", BitsHighFirst(value)).Text());
    constexpr int Bits = 8;
    for (int bit = 0; bit < Bits; ++bit) {
        const unsigned mask = 1U << bit;
        if (!everyBit && known && ((last->second ^ value) & mask) == 0) continue;
        PublishTruth(TopicOf(device.name, "bit/" + std::to_string(bit)),
                     (value & mask) != 0 ? "ON" : "OFF");
    }
    published_[device.name] = value;
}

void CoreTopics::Republish() {
    truth_.Reconnected();
    for (const KelvoraView& device : devices_.All()) {
        if (!claims_.Holds(device.name)) continue;
        PublishValue(device, true);
        publisher_.Publish(TopicOf(device.name, "availability"), device.attached ? Online : Offline,
                           true);
    }
}

void CoreTopics::EverySecond() {
    if (++seconds_ < RetainedCheckSeconds) return;
    seconds_ = 0;
    std::vector<std::string> filters;
    std::vector<std::string> topics;
    for (const auto& [name, value] : published_) {
        if (!claims_.Holds(name)) continue;
        filters.push_back(TopicOf(name, "state"));
        filters.push_back(TopicOf(name, "bit/+"));
        topics.push_back(TopicOf(name, "state"));
        for (int bit = 0; bit <= HighestBit; ++bit)
            topics.push_back(TopicOf(name, "bit/" + std::to_string(bit)));
    }
    if (filters.empty()) return;
    truth_.Check(publisher_, filters, topics,
                 [this](std::function<void()> then) { claims_.AfterRoundTrip(std::move(then)); });
}

void CoreTopics::Stopping() {
    for (const KelvoraView& device : devices_.All()) {
        if (claims_.Holds(device.name))
            publisher_.Publish(TopicOf(device.name, "availability"), Offline, true);
    }
}

void CoreTopics::Claimed(const std::string& name) {
    for (const std::string& filter : FiltersOf(name))
        publisher_.Subscribe(filter);
    PublishOnceSubscribed(name);
}

void CoreTopics::PublishOnceSubscribed(const std::string& name) {
    // Its `online` once its commands are taken: whoever sees it may send one at once.
    publisher_.AfterSubscribed([this, name] {
        const auto device = devices_.Find(name);
        if (!device || !claims_.Holds(name)) return;
        PublishValue(*device, true);
        publisher_.Publish(TopicOf(name, "availability"), device->attached ? Online : Offline,
                           true);
    });
}

void CoreTopics::Yielded(const std::string& name) {
    published_.erase(name);
    ForgetTruth(name);
}

void CoreTopics::Attached(const KelvoraView& device) {
    // A Kelvora without a configured name is not among the filters of the last connect: it
    // is subscribed once its name is claimed (Claimed), or here when it comes back.
    const bool first = subscribedSinceStart_.insert(device.name).second;
    if (!claims_.Holds(device.name)) return;
    if (first) {
        for (const std::string& filter : FiltersOf(device.name))
            publisher_.Subscribe(filter);
    }
    PublishOnceSubscribed(device.name);
}

void CoreTopics::Detached(const KelvoraView& device) {
    published_.erase(device.name);
    ForgetTruth(device.name);
    if (claims_.Holds(device.name))
        publisher_.Publish(TopicOf(device.name, "availability"), Offline, true);
}

void CoreTopics::ValueChanged(const KelvoraView& device) {
    if (claims_.Holds(device.name)) PublishValue(device, false);
}

void CoreTopics::EchoFinished(const KelvoraView& device, const EchoReport& report) {
    const bool passed = report.run == report.cycles && report.failed == 0;
    JsonObject json;
    json.Add("cycles", report.cycles)
        .Add("run", report.run)
        .Add("passed", report.passed)
        .Add("failed", report.failed)
        .Add("seconds", report.seconds, 3)
        .Add("verdict", passed ? "passed" : "failed");
    if (report.firstFailure) json.AddMembers(FailureFields(*report.firstFailure));
    LogInfo(device.name + ": echo test " + (passed ? "passed" : "failed") + ", " +
            std::to_string(report.passed) + " of " + std::to_string(report.cycles));
    if (claims_.Holds(device.name))
        publisher_.Publish(TopicOf(device.name, "echo-test/result"), json.Text(), false);
}

void CoreTopics::Failed(const KelvoraView& device, const std::string& command,
                        const CommandFailure& failure) {
    // No message may have caused this failure, so the topic is built from the command's name; for
    // a safe-state write it is PREFIX/NAME/safe-state.
    PublishError(device.name, command, TopicOf(device.name, command), failure);
}
