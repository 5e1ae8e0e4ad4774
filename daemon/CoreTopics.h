// SPDX-License-Identifier: MIT
#pragma once
// The service's own topics under PREFIX/NAME: state, bit/N and availability (retained), error
// and echo-test/result, and the commands bit/N/set, set, pulse and echo-test/run; only for the
// names the service holds (NameClaims). Every RetainedCheckSeconds it reads its own retained
// state and bit/N topics too, and answers one that is not the device's truth with the truth.

#include <map>
#include <set>
#include <string>

#include "daemon/DeviceRegistry.h"
#include "daemon/NameClaims.h"
#include "daemon/RetainedTruth.h"
#include "daemon/TopicHandler.h"

class CoreTopics final : public TopicHandler, public DeviceObserver, public NameClaimObserver {
  public:
    CoreTopics(std::string prefix, Publisher& publisher, DeviceRegistry& devices,
               NameClaims& claims);

    std::vector<std::string> Filters() const override;
    bool Handle(const std::string& topic, std::string_view payload) override;
    bool IsCommand(const std::string& topic) const override;
    void Republish() override;
    void Stopping() override;
    // Every RetainedCheckSeconds: the retained state and bits checked against the truth.
    void EverySecond() override;

    void Attached(const KelvoraView& device) override;
    void Detached(const KelvoraView& device) override;
    void ValueChanged(const KelvoraView& device) override;
    void EchoFinished(const KelvoraView& device, const EchoReport& report) override;
    void Failed(const KelvoraView& device, const std::string& command,
                const CommandFailure& failure) override;

    void Claimed(const std::string& name) override;
    void Yielded(const std::string& name) override;

    // PREFIX/NAME/LEAF
    std::string TopicOf(const std::string& name, const std::string& leaf) const;

    // A failed command on PREFIX/NAME/error, and in the log.
    void PublishError(const std::string& name, const std::string& command, const std::string& topic,
                      const CommandFailure& failure);

  private:
    void PublishValue(const KelvoraView& device, bool everyBit);
    // The name's retained topics and availability, once the broker took its subscriptions.
    void PublishOnceSubscribed(const std::string& name);
    void PublishTruth(const std::string& topic, const std::string& payload);
    void ForgetTruth(const std::string& name);
    // A message on PREFIX/NAME/state or PREFIX/NAME/bit/N: true when the topic is one of those.
    bool HeardState(const std::string& topic, const std::string& leaf, std::string_view payload);
    std::vector<std::string> FiltersOf(const std::string& name) const;

    std::string prefix_;
    Publisher& publisher_;
    DeviceRegistry& devices_;
    NameClaims& claims_;
    RetainedTruth truth_;
    int seconds_ = 0;
    // The value last published per device name, so that only the bits that changed go out.
    std::map<std::string, std::uint8_t> published_;
    // The names whose commands were subscribed on an attach: once per name and run (every
    // connect subscribes all of DeviceRegistry::OwnNames()).
    std::set<std::string> subscribedSinceStart_;
};
