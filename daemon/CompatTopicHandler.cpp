// SPDX-License-Identifier: MIT
#include "daemon/CompatTopicHandler.h"

#include <variant>

#include "daemon/CompatTopics.h"
#include "daemon/Log.h"
#include "daemon/Payloads.h"

namespace {

constexpr int Bits = 8;

bool BitOf(std::uint8_t value, int bit) {
    return (static_cast<unsigned>(value) >> bit & 1U) != 0;
}

BitAction ToBitAction(CompatAction action) {
    switch (action) {
        case CompatAction::On:
            return BitAction::On;
        case CompatAction::Off:
            return BitAction::Off;
        case CompatAction::Toggle:
        case CompatAction::Query:
            break;
    }
    return BitAction::Toggle;
}

}  // namespace

CompatTopicHandler::CompatTopicHandler(Publisher& publisher, DeviceRegistry& devices,
                                       CoreTopics& core)
    : publisher_(publisher), devices_(devices), core_(core) {}

std::vector<std::string> CompatTopicHandler::Filters() const {
    std::vector<std::string> filters;
    for (const std::string& name : devices_.OwnNames())
        filters.push_back(CompatCommandFilter(name));
    return filters;
}

bool CompatTopicHandler::IsCommand(const std::string& topic) const {
    return ParseCompatTopic(topic).has_value();
}

bool CompatTopicHandler::Handle(const std::string& topic, std::string_view payload) {
    const auto parsed = ParseCompatTopic(topic);
    if (!parsed || !devices_.IsOwn(parsed->name)) return false;
    const std::string& name = parsed->name;
    LogDebug("command " + topic);
    if (payload.size() > LongestPayload) {
        core_.PublishError(
            name, parsed->command, topic,
            {"payload refused: longer than " + std::to_string(LongestPayload) + " bytes",
             std::nullopt});
        return true;
    }
    const auto command = ParseCompatCommand(*parsed, payload);
    if (const auto* refusal = std::get_if<CompatRefusal>(&command)) {
        core_.PublishError(name, parsed->command, topic,
                           {"payload refused: " + refusal->reason, std::nullopt});
        return true;
    }
    const auto& [bit, action] = std::get<CompatCommand>(command);
    // The answer gives the level once the command is done (a query: now).
    auto answer = [this, name, bit = bit, command = parsed->command,
                   topic](const std::optional<CommandFailure>& failed) {
        if (failed) return core_.PublishError(name, command, topic, *failed);
        const auto device = devices_.Find(name);
        if (!device || !device->attached || !device->value) {
            return core_.PublishError(name, command, topic,
                                      {"the Kelvora " + name + " is not attached", std::nullopt});
        }
        Answer(name, bit, BitOf(*device->value, bit));
    };
    if (action == CompatAction::Query) {
        answer(std::nullopt);
        return true;
    }
    const std::pair<std::string, int> commanded{name, bit};
    ++commanded_[commanded];
    devices_.ChangeBit(name, bit, ToBitAction(action),
                       [this, commanded, answer](const std::optional<CommandFailure>& failed) {
                           if (--commanded_[commanded] == 0) commanded_.erase(commanded);
                           answer(failed);
                       });
    return true;
}

void CompatTopicHandler::Answer(const std::string& name, int bit, bool on) {
    // Retained: a tool that subscribes after its query (labgrid's power driver can) still
    // hears the level.
    publisher_.Publish(CompatPowerTopic(name, bit), CompatPowerPayload(on), true);
    publisher_.Publish(CompatResultTopic(name), CompatResultPayload(bit, on), false);
}

void CompatTopicHandler::PublishEveryBit(const KelvoraView& device) {
    if (!device.value) return;
    for (int bit = 0; bit < Bits; ++bit) {
        publisher_.Publish(CompatPowerTopic(device.name, bit),
                           CompatPowerPayload(BitOf(*device.value, bit)), true);
    }
}

void CompatTopicHandler::Republish() {
    for (const KelvoraView& device : devices_.All()) {
        if (device.attached) PublishEveryBit(device);
        publisher_.Publish(CompatLwtTopic(device.name), CompatLwtPayload(device.attached), true);
    }
}

void CompatTopicHandler::Stopping() {
    for (const KelvoraView& device : devices_.All()) {
        publisher_.Publish(CompatLwtTopic(device.name), CompatLwtPayload(false), true);
    }
}

void CompatTopicHandler::Attached(const KelvoraView& device) {
    // A Kelvora without a configured name is not among the filters of the last connect.
    publisher_.Subscribe(CompatCommandFilter(device.name));
    if (device.value) answered_[device.name] = *device.value;
    PublishEveryBit(device);
    publisher_.Publish(CompatLwtTopic(device.name), CompatLwtPayload(true), true);
}

void CompatTopicHandler::Detached(const KelvoraView& device) {
    answered_.erase(device.name);
    publisher_.Publish(CompatLwtTopic(device.name), CompatLwtPayload(false), true);
}

void CompatTopicHandler::ValueChanged(const KelvoraView& device) {
    if (!device.value) return;
    const auto last = answered_.find(device.name);
    if (last == answered_.end()) {  // the first value read: nothing changed yet
        answered_[device.name] = *device.value;
        return;
    }
    const std::uint8_t before = last->second;
    last->second = *device.value;
    for (int bit = 0; bit < Bits; ++bit) {
        const bool on = BitOf(*device.value, bit);
        if (BitOf(before, bit) == on) continue;
        if (commanded_.contains({device.name, bit})) continue;
        Answer(device.name, bit, on);
    }
}
