// SPDX-License-Identifier: MIT
#include "daemon/NameClaims.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>

#include "common/Json.h"
#include "daemon/Config.h"
#include "daemon/Log.h"

namespace {

constexpr std::string_view OwnerLevel = "/owner";
constexpr std::string_view OnlineWord = "online";
// The live services on one prefix that the claims keep track of.
constexpr std::size_t MostServices = 4096;

std::string RefusalText(const std::string& name, const std::string& owner) {
    return "the name " + name + " is held by the service " + owner + ", which is online; this " +
           "service leaves " + name + " alone until it is renamed in [names] and kelvorad is " +
           "started again";
}

std::string RunId() {
    std::random_device source;
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", source(), source());
    return id;
}

}  // namespace

ClaimStep SettleClaim(std::string_view self, std::string_view claim, bool claimantOnline) {
    if (claim.empty() || claim == self || !claimantOnline) return ClaimStep::Take;
    return ClaimStep::Refuse;
}

ClaimStep ContestClaim(std::string_view self, std::string_view claim, bool claimantOnline) {
    if (claim.empty() || claim == self || !claimantOnline || self < claim) return ClaimStep::Take;
    return ClaimStep::Refuse;
}

std::string ClaimTopic(std::string_view prefix, std::string_view name) {
    return std::string(prefix) + "/" + std::string(name) + std::string(OwnerLevel);
}

std::string ServiceAvailabilityTopic(std::string_view prefix, std::string_view clientId) {
    return std::string(prefix) + "/" + ServiceTopicLevel + "/" + std::string(clientId) +
           "/availability";
}

NameClaims::NameClaims(std::string prefix, std::string clientId, Publisher& publisher,
                       DeviceRegistry& devices)
    : prefix_(std::move(prefix)),
      clientId_(std::move(clientId)),
      publisher_(publisher),
      devices_(devices),
      availabilityFilter_(ServiceAvailabilityTopic(prefix_, "+")),
      checkTopic_(prefix_ + "/" + ServiceTopicLevel + "/" + clientId_ + "/name-check"),
      errorTopic_(prefix_ + "/" + ServiceTopicLevel + "/" + clientId_ + "/error"),
      run_(RunId()) {}

bool NameClaims::Holds(const std::string& name) const {
    const auto found = names_.find(name);
    return found != names_.end() && found->second.state == State::Held;
}

bool NameClaims::Refused(const std::string& name) const {
    const auto found = names_.find(name);
    return found != names_.end() && found->second.state == State::Refused;
}

bool NameClaims::Settled() const {
    return std::ranges::all_of(names_, [](const auto& named) {
        return named.second.state != State::Pending && named.second.check == 0;
    });
}

std::vector<std::string> NameClaims::Filters() const {
    // The configured names are claimed from the first connect on, present or not.
    std::vector<std::string> filters{availabilityFilter_, checkTopic_};
    for (const KelvoraView& device : devices_.All())
        filters.push_back(ClaimTopic(prefix_, device.name));
    for (const auto& [name, entry] : names_)
        filters.push_back(ClaimTopic(prefix_, name));
    return filters;
}

void NameClaims::Add(const std::string& name) {
    names_.try_emplace(name);
}

void NameClaims::SendCheck() {
    ++checksSent_;
    for (auto& [name, entry] : names_) {
        if (entry.state != State::Refused && entry.check == 0) entry.check = checksSent_;
    }
    publisher_.Publish(checkTopic_, run_ + "-" + std::to_string(checksSent_), false);
}

void NameClaims::AfterRoundTrip(std::function<void()> then) {
    ++checksSent_;
    afterChecks_.emplace_back(checksSent_, std::move(then));
    publisher_.Publish(checkTopic_, run_ + "-" + std::to_string(checksSent_), false);
}

void NameClaims::RunAfterChecks(std::uint64_t check) {
    std::vector<std::function<void()>> due;
    std::erase_if(afterChecks_, [&](auto& waiting) {
        if (waiting.first > check) return false;
        due.push_back(std::move(waiting.second));
        return true;
    });
    for (const auto& then : due)
        then();
}

void NameClaims::Connecting() {
    // What waited for a round trip on the last connection waits no more: its subscriptions
    // went with it.
    afterChecks_.clear();
    for (const KelvoraView& device : devices_.All())
        Add(device.name);
    // What an earlier connection heard may be out of date: the broker hands the retained
    // claims and availabilities over again, from the subscriptions that follow.
    online_.clear();
    for (auto& [name, entry] : names_) {
        entry.claim.clear();
        entry.check = 0;
    }
}

void NameClaims::Republish() {
    for (auto& [name, entry] : names_) {
        // Said again after every connect: a client that came later learns it too.
        if (entry.state == State::Refused) PublishRefusal(name, entry);
    }
    SendCheck();
}

void NameClaims::Attached(const KelvoraView& device) {
    if (names_.contains(device.name)) return;
    Add(device.name);
    // A Kelvora without a configured name was not among the filters of the last connect.
    publisher_.Subscribe(ClaimTopic(prefix_, device.name));
    SendCheck();
}

bool NameClaims::Online(const std::string& clientId) const {
    const auto found = online_.find(clientId);
    return found != online_.end() && found->second;
}

std::optional<std::uint64_t> NameClaims::ParseCheck(std::string_view payload) const {
    if (!payload.starts_with(run_) || payload.size() <= run_.size() + 1 ||
        payload[run_.size()] != '-') {
        return std::nullopt;
    }
    const std::string_view digits = payload.substr(run_.size() + 1);
    std::uint64_t check = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), check);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return check;
}

bool NameClaims::Handle(const std::string& topic, std::string_view payload) {
    if (topic == checkTopic_) {
        const auto check = ParseCheck(payload);
        if (!check || *check > checksSent_) return true;
        if (stopCheck_ && *check >= *stopCheck_) stopHeard_ = true;
        if (stopping_) return true;
        Checked(*check);
        RunAfterChecks(*check);
        return true;
    }
    const std::string servicePrefix = prefix_ + "/" + ServiceTopicLevel + "/";
    constexpr std::string_view AvailabilityLevel = "/availability";
    if (topic.starts_with(servicePrefix) && topic.ends_with(AvailabilityLevel)) {
        const std::string client = topic.substr(
            servicePrefix.size(), topic.size() - servicePrefix.size() - AvailabilityLevel.size());
        if (!IsClientId(client)) return true;
        // Only the live ones are kept, and at most so many: a flood of made-up services does
        // not grow the service without bound (one past the bound counts as offline).
        if (payload != OnlineWord) {
            online_.erase(client);
        } else if (online_.size() < MostServices || online_.contains(client)) {
            online_[client] = true;
        }
        return true;
    }
    if (!topic.starts_with(prefix_ + "/") || !topic.ends_with(OwnerLevel)) return false;
    const std::string name =
        topic.substr(prefix_.size() + 1, topic.size() - prefix_.size() - 1 - OwnerLevel.size());
    const auto found = names_.find(name);
    if (found == names_.end()) return false;
    Name& entry = found->second;
    // A claim that is no client ID is nobody's: the name is free.
    entry.claim = IsClientId(payload) ? std::string(payload) : std::string();
    // Settled at the check; and a stopping service claims nothing again.
    if (entry.state != State::Held || entry.check != 0 || stopping_) return true;
    const bool rival = !entry.claim.empty() && entry.claim != clientId_ && Online(entry.claim);
    if (ContestClaim(clientId_, entry.claim, rival) == ClaimStep::Refuse) {
        Refuse(name, entry);
    } else if (entry.claim != clientId_) {
        Claim(name);
        if (!rival) {
            // Cleared, or a claim by no live service: one claim again answers it, and nothing
            // more, so that a flood of them cannot make the service publish more than it gets.
            LogDebug("name " + name + ": its claim was overwritten; claimed again");
            return true;
        }
        LogWarning("name " + name + ": claimed by " + entry.claim +
                   " too, which has the higher client ID; claimed again");
        for (NameClaimObserver* observer : observers_)
            observer->Claimed(name);
    }
    return true;
}

void NameClaims::Checked(std::uint64_t check) {
    for (auto& [name, entry] : names_) {
        if (entry.check == 0 || entry.check > check || entry.state == State::Refused) continue;
        entry.check = 0;
        const bool online = Online(entry.claim);
        if (entry.state == State::Pending) {
            if (SettleClaim(clientId_, entry.claim, online) == ClaimStep::Refuse) {
                Refuse(name, entry);
                continue;
            }
            entry.state = State::Held;
            Claim(name);
            LogInfo("name " + name + ": claimed on " + ClaimTopic(prefix_, name));
            for (NameClaimObserver* observer : observers_)
                observer->Claimed(name);
        } else if (ContestClaim(clientId_, entry.claim, online) == ClaimStep::Refuse) {
            Refuse(name, entry);
        } else {
            Claim(name);
        }
    }
    if (Settled()) {
        for (NameClaimObserver* observer : observers_)
            observer->Settled();
    }
}

void NameClaims::Claim(const std::string& name) {
    publisher_.Publish(ClaimTopic(prefix_, name), clientId_, true);
}

void NameClaims::Refuse(const std::string& name, Name& entry) {
    const bool held = entry.state == State::Held;
    entry.state = State::Refused;
    entry.owner = entry.claim;
    entry.check = 0;
    LogError("name " + name + ": " + RefusalText(name, entry.claim));
    PublishRefusal(name, entry);
    if (held) {
        for (NameClaimObserver* observer : observers_)
            observer->Yielded(name);
    }
}

void NameClaims::PublishRefusal(const std::string& name, const Name& entry) {
    const std::string error = RefusalText(name, entry.owner);
    publisher_.Publish(errorTopic_,
                       JsonObject()
                           .Add("command", "claim")
                           .Add("topic", ClaimTopic(prefix_, name))
                           .Add("name", name)
                           .Add("owner", entry.owner)
                           .Add("error", error)
                           .Text(),
                       false);
}

void NameClaims::Stopping() {
    // The will can clear one topic only (the service's availability, which frees the claims
    // too); a clean stop clears them outright.
    stopping_ = true;
    bool cleared = false;
    for (const auto& [name, entry] : names_) {
        if (entry.state != State::Held) continue;
        publisher_.Publish(ClaimTopic(prefix_, name), "", true);
        cleared = true;
    }
    if (!cleared) return;
    stopCheck_ = ++checksSent_;
    publisher_.Publish(checkTopic_, run_ + "-" + std::to_string(checksSent_), false);
}
