// SPDX-License-Identifier: MIT
#pragma once
// Who holds a Kelvora's name on the broker. Each service claims its names with a retained
// `PREFIX/NAME/owner` holding its client ID; a claim counts only while its owner's
// `PREFIX/kelvorad/OWNER/availability` says online (the will turns it offline, a clean stop
// clears the claim). A name held by another live service is refused: no commands, no state,
// no aliases, no discovery for it, an error in the log and on `PREFIX/kelvorad/CLIENT-ID/error`,
// until it is renamed and the service started again. Two services that claim one name at
// once both see the other's claim: the lower client ID keeps the name, the other yields.
//
// The retained claims arrive at a subscription before anything the service publishes after
// it (the broker handles one client's packets in order), so a name is settled when the
// service's own check message (`PREFIX/kelvorad/CLIENT-ID/name-check`, not retained) comes
// back after the subscription of its claim.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/DeviceRegistry.h"
#include "daemon/TopicHandler.h"

// What a service does with a name once it has heard the claims on it.
enum class ClaimStep {
    Take,    // publish its claim: the name is free, or its own already
    Refuse,  // another live service holds it
};

// A name not yet held: `claim` is the client ID on PREFIX/NAME/owner (empty: no claim).
ClaimStep SettleClaim(std::string_view self, std::string_view claim, bool claimantOnline);

// A name held, and a claim on it that came after: the name stays (and the claim is published
// again) unless a live service with a lower client ID claims it.
ClaimStep ContestClaim(std::string_view self, std::string_view claim, bool claimantOnline);

// PREFIX/NAME/owner
std::string ClaimTopic(std::string_view prefix, std::string_view name);
// PREFIX/kelvorad/CLIENT-ID/availability
std::string ServiceAvailabilityTopic(std::string_view prefix, std::string_view clientId);

// Told when a name becomes this service's, or is claimed again after another service's claim
// on it: subscribe its commands and publish its retained topics (another service may have
// published on them meanwhile).
class NameClaimObserver {
  public:
    virtual ~NameClaimObserver() = default;
    virtual void Claimed(const std::string& name) = 0;
    // The name is another service's now (it yielded in a tie): publish nothing more for it.
    virtual void Yielded(const std::string& /*name*/) {}
    // Every name known so far is held or refused.
    virtual void Settled() {}
};

class NameClaims final : public TopicHandler, public DeviceObserver {
  public:
    NameClaims(std::string prefix, std::string clientId, Publisher& publisher,
               DeviceRegistry& devices);

    // True once the name is this service's: its commands are answered, its topics published.
    bool Holds(const std::string& name) const;
    // A name this service knows and leaves alone: held by another, or still being settled.
    bool Knows(const std::string& name) const { return names_.contains(name); }
    bool Refused(const std::string& name) const;
    // Nothing is being settled.
    bool Settled() const;

    void Observe(NameClaimObserver& observer) { observers_.push_back(&observer); }

    // Runs `then` once the broker has handed over everything it owes the service for what the
    // service sent before (its own check message comes back); never when the connection breaks
    // first.
    void AfterRoundTrip(std::function<void()> then);

    std::vector<std::string> Filters() const override;
    bool Handle(const std::string& topic, std::string_view payload) override;
    // At every connect, before the subscriptions: what the last connection heard is forgotten.
    void Connecting() override;
    // Once they are acknowledged: every name not refused is checked again.
    void Republish() override;
    void Stopping() override;
    // After Stopping(): the broker has handed back the claims' clearing. The service is
    // subscribed to them, so the broker writes to it until then; a DISCONNECT before that
    // closes a socket the broker still writes to, and the broker drops what it has not read.
    bool StopHeard() const { return !stopCheck_ || stopHeard_; }

    void Attached(const KelvoraView& device) override;

  private:
    enum class State { Pending, Held, Refused };
    struct Name {
        State state = State::Pending;
        std::string claim;  // the last claim heard
        std::string owner;  // the live service that held it when it was refused
        // The check message after whose return the name is settled; 0: none under way.
        std::uint64_t check = 0;
    };

    void Add(const std::string& name);
    void SendCheck();
    void Checked(std::uint64_t check);
    void RunAfterChecks(std::uint64_t check);
    void Claim(const std::string& name);
    void Refuse(const std::string& name, Name& entry);
    void PublishRefusal(const std::string& name, const Name& entry);
    bool Online(const std::string& clientId) const;
    std::optional<std::uint64_t> ParseCheck(std::string_view payload) const;

    std::string prefix_;
    std::string clientId_;
    Publisher& publisher_;
    DeviceRegistry& devices_;
    std::string availabilityFilter_;
    std::string checkTopic_;
    std::string errorTopic_;
    // Tells this run's checks from a stray one.
    std::string run_;
    std::uint64_t checksSent_ = 0;
    std::optional<std::uint64_t> stopCheck_;
    bool stopHeard_ = false;
    // Stopping: its own claims come back cleared, and nothing is claimed again.
    bool stopping_ = false;
    std::map<std::string, Name> names_;
    // The last availability heard per service.
    std::map<std::string, bool, std::less<>> online_;
    std::vector<NameClaimObserver*> observers_;
    // AfterRoundTrip's callbacks by the check they wait for.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> afterChecks_;
};
