// SPDX-License-Identifier: MIT
#include "daemon/CompatTopicHandler.h"

#include <variant>

#include "daemon/CompatTopics.h"
#include "daemon/Log.h"
#include "daemon/Payloads.h"

namespace {

// Translates between alias topics and the bits of a device. Handle resolves a command to a claimed
// name and passes the change to the registry, whose callback answers with the level; ValueChanged
// answers the changes that no command is waiting for. Levels go out through PublishTruth, which
// also records them in truth_, so that a differing message heard later can be corrected. Most
// paths check the claim first, because a name that is not held must not be published for.
constexpr int Bits = 8;

bool BitOf(std::uint8_t value, int bit) {
    // The shift binds tighter than the mask: for value 5 and bit 2, 5 >> 2 is 1, so the bit is on.
    return (static_cast<unsigned>(value) >> bit & 1U) != 0;
}

BitAction ToBitAction(CompatAction action) {
    switch (action) {
        case CompatAction::On:
            return BitAction::On;
        case CompatAction::Off:
            return BitAction::Off;
        case CompatAction::Toggle:
        // Handle answers a query before it converts the action, so this case only completes the
        // switch.
        case CompatAction::Query:
            break;
    }
    return BitAction::Toggle;
}

}  // namespace

CompatTopicHandler::CompatTopicHandler(Publisher& publisher, DeviceRegistry& devices,
                                       CoreTopics& core, NameClaims& claims, std::string clientId,
                                       std::set<std::string> configured)
    : publisher_(publisher),
      devices_(devices),
      core_(core),
      claims_(claims),
      clientId_(std::move(clientId)),
      configured_(std::move(configured)) {}

std::string CompatTopicHandler::AliasOf(const std::string& name) const {
    return CompatAliasName(name, configured_.contains(name), clientId_);
}

std::vector<std::string> CompatTopicHandler::FiltersOf(const std::string& name) const {
    return {CompatCommandFilter(AliasOf(name))};
}

std::vector<std::string> CompatTopicHandler::Filters() const {
    std::vector<std::string> filters;
    for (const std::string& name : devices_.OwnNames()) {
        if (!claims_.Holds(name)) continue;
        for (std::string& filter : FiltersOf(name))
            filters.push_back(std::move(filter));
    }
    return filters;
}

bool CompatTopicHandler::IsCommand(const std::string& topic) const {
    return ParseCompatTopic(topic).has_value();
}

bool CompatTopicHandler::Handle(const std::string& topic, std::string_view payload) {
    // A followed level topic is used up here whether or not it needs correcting, so it never
    // reaches the command parser.
    if (truth_.Follows(topic)) {
        if (const auto truth = truth_.Heard(topic, payload)) {
            LogInfo("correcting " + topic + ": it said something else than the Kelvora");
            PublishTruth(topic, *truth);
        }
        return true;
    }
    const auto parsed = ParseCompatTopic(topic);
    if (!parsed) return false;
    std::optional<std::string> found;
    // The topic carries an alias while the registry knows names, so each own name is turned into
    // its alias and compared. If two names gave the same alias, the last would win.
    for (const std::string& own : devices_.OwnNames()) {
        if (AliasOf(own) == parsed->name) found = own;
    }
    if (!found || !claims_.Holds(*found)) return false;
    const std::string& name = *found;
    LogDebug("command " + topic);
    // Checked before parsing; a payload of exactly LongestPayload bytes still passes. A refusal
    // returns true as well, because the topic was meant for this handler.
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
    // Counted before ChangeBit, so that a ValueChanged raised during the call already finds the
    // command. Two commands on one bit count 2, and the bit stays with them until both are done.
    ++commanded_[commanded];
    devices_.ChangeBit(name, bit, ToBitAction(action),
                       [this, commanded, answer](const std::optional<CommandFailure>& failed) {
                           // Runs on failure too, or later changes of this bit would stay
                           // unanswered. The entry is erased at 0 because ValueChanged asks only
                           // whether it exists.
                           if (--commanded_[commanded] == 0) commanded_.erase(commanded);
                           answer(failed);
                       });
    return true;
}

void CompatTopicHandler::Answer(const std::string& name, int bit, bool on) {
    // Retained: a tool that subscribes after its query (labgrid's power driver can) still
    // hears the level.
    const std::string alias = AliasOf(name);
    PublishTruth(CompatPowerTopic(alias, bit), CompatPowerPayload(on));
    // Not retained, unlike the level: a later subscriber would take an old result for a fresh
    // answer.
    publisher_.Publish(CompatResultTopic(alias), CompatResultPayload(bit, on), false);
}

void CompatTopicHandler::PublishTruth(const std::string& topic, std::string_view payload) {
    // Recorded before it is sent, so truth_ already knows the expected payload when the message is
    // heard.
    truth_.Published(topic, payload);
    publisher_.Publish(topic, payload, true);
}

void CompatTopicHandler::PublishEveryBit(const KelvoraView& device) {
    // An attached device may have no value yet; then no level is published.
    if (!device.value) return;
    const std::string alias = AliasOf(device.name);
    for (int bit = 0; bit < Bits; ++bit)
        PublishTruth(CompatPowerTopic(alias, bit), CompatPowerPayload(BitOf(*device.value, bit)));
}

void CompatTopicHandler::Republish() {
    // truth_ learns of the new connection before any level is recorded for it.
    truth_.Reconnected();
    for (const KelvoraView& device : devices_.All()) {
        if (!claims_.Holds(device.name)) continue;
        if (device.attached) PublishEveryBit(device);
        publisher_.Publish(CompatLwtTopic(AliasOf(device.name)), CompatLwtPayload(device.attached),
                           true);
    }
}

void CompatTopicHandler::EverySecond() {
    // Calls are counted up to RetainedCheckSeconds, then the count starts again from 0.
    if (++seconds_ < RetainedCheckSeconds) return;
    seconds_ = 0;
    std::vector<std::string> filters;
    std::vector<std::string> topics;
    // answered_ holds devices whose value is known, and Detached removes them, so a device that is
    // gone is not checked.
    for (const auto& [name, value] : answered_) {
        if (!claims_.Holds(name)) continue;
        const std::string alias = AliasOf(name);
        for (int bit = 0; bit < Bits; ++bit) {
            filters.push_back(CompatPowerTopic(alias, bit));
            topics.push_back(CompatPowerTopic(alias, bit));
        }
    }
    if (filters.empty()) return;
    // Filters and topics are the same strings here, one for each bit. The function passed last
    // lets truth_ put off a step until a round trip made through claims_ is over.
    truth_.Check(publisher_, filters, topics,
                 [this](std::function<void()> then) { claims_.AfterRoundTrip(std::move(then)); });
}

void CompatTopicHandler::Stopping() {
    for (const KelvoraView& device : devices_.All()) {
        // A name that is not held is skipped, or its holder would be shown as offline.
        if (claims_.Holds(device.name))
            publisher_.Publish(CompatLwtTopic(AliasOf(device.name)), CompatLwtPayload(false), true);
    }
}

void CompatTopicHandler::Claimed(const std::string& name) {
    for (const std::string& filter : FiltersOf(name))
        publisher_.Subscribe(filter);
    PublishOnceSubscribed(name);
}

void CompatTopicHandler::PublishOnceSubscribed(const std::string& name) {
    // `Online` once the commands are taken: whoever sees it may send one at once.
    publisher_.AfterSubscribed([this, name] {
        const auto device = devices_.Find(name);
        // Asked again inside the callback: the device or the claim may have gone while the
        // subscription was pending.
        if (!device || !claims_.Holds(name)) return;
        // Later changes are compared with the value published here.
        if (device->attached && device->value) answered_[name] = *device->value;
        if (device->attached) PublishEveryBit(*device);
        publisher_.Publish(CompatLwtTopic(AliasOf(name)), CompatLwtPayload(device->attached), true);
    });
}

void CompatTopicHandler::Attached(const KelvoraView& device) {
    // Stored even without the claim, so that ValueChanged has a value to compare with.
    if (device.value) answered_[device.name] = *device.value;
    // A Kelvora without a configured name is subscribed once its name is claimed (Claimed).
    if (!claims_.Holds(device.name)) return;
    for (const std::string& filter : FiltersOf(device.name))
        publisher_.Subscribe(filter);
    PublishOnceSubscribed(device.name);
}

void CompatTopicHandler::ForgetTruth(const std::string& name) {
    const std::string alias = AliasOf(name);
    for (int bit = 0; bit < Bits; ++bit)
        truth_.Forget(CompatPowerTopic(alias, bit));
}

void CompatTopicHandler::Yielded(const std::string& name) {
    // Without this, truth_ would keep correcting levels under a name this service no longer holds.
    // The entry in answered_ stays, as the device itself may still be attached.
    ForgetTruth(name);
}

void CompatTopicHandler::Detached(const KelvoraView& device) {
    // Erased before the claim is checked, so that a device attached again does not start from its
    // old value, held or not.
    answered_.erase(device.name);
    if (!claims_.Holds(device.name)) return;
    // The levels are no longer known, so truth_ must not put the old ones back.
    ForgetTruth(device.name);
    publisher_.Publish(CompatLwtTopic(AliasOf(device.name)), CompatLwtPayload(false), true);
}

void CompatTopicHandler::ValueChanged(const KelvoraView& device) {
    if (!device.value) return;
    const auto last = answered_.find(device.name);
    if (last == answered_.end()) {  // the first value read: nothing changed yet
        answered_[device.name] = *device.value;
        return;
    }
    // Copied before the entry is overwritten, since last points into the map. From 1 to 3, bit 0
    // is equal and skipped, and only bit 1 is answered.
    const std::uint8_t before = last->second;
    last->second = *device.value;
    for (int bit = 0; bit < Bits; ++bit) {
        const bool on = BitOf(*device.value, bit);
        if (BitOf(before, bit) == on) continue;
        // The callback of the command answers this bit; answering here as well would publish the
        // change twice.
        if (commanded_.contains({device.name, bit})) continue;
        // The claim governs only the publishing: answered_ is already up to date above for names
        // that are not held.
        if (claims_.Holds(device.name)) Answer(device.name, bit, on);
    }
}
