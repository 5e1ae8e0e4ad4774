// SPDX-License-Identifier: MIT
#pragma once
// The cmnd/stat/tele aliases on the service: `cmnd/ALIAS/POWERn` commands bit n-1 of the Kelvora
// whose alias is ALIAS (CompatAliasName: its configured name, or the client ID and its default
// name); every change of a bit, whoever made it, and every command and query is answered on
// `stat/ALIAS/POWERn` (retained, every bit after an attach and a reconnect) and
// `stat/ALIAS/RESULT`; `tele/ALIAS/LWT` follows the device's availability, retained. Failures
// go to the service's own error topic, PREFIX/NAME/error. Only for the names the service holds
// (NameClaims); a retained `stat/ALIAS/POWERn` that is not the bit's level is answered with the
// level (RetainedTruth).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "daemon/CoreTopics.h"
#include "daemon/DeviceRegistry.h"
#include "daemon/NameClaims.h"
#include "daemon/RetainedTruth.h"
#include "daemon/TopicHandler.h"

class CompatTopicHandler final : public TopicHandler,
                                 public DeviceObserver,
                                 public NameClaimObserver {
  public:
    CompatTopicHandler(Publisher& publisher, DeviceRegistry& devices, CoreTopics& core,
                       NameClaims& claims, std::string clientId, std::set<std::string> configured);

    // cmnd/ALIAS/+ for every Kelvora whose name the service holds: another tool's devices on
    // the same broker never reach this service.
    std::vector<std::string> Filters() const override;
    bool Handle(const std::string& topic, std::string_view payload) override;
    // Every cmnd/NAME/COMMAND topic.
    bool IsCommand(const std::string& topic) const override;
    void Republish() override;
    void Stopping() override;
    // Every RetainedCheckSeconds: stat/ALIAS/POWERn checked against the bits.
    void EverySecond() override;

    void Attached(const KelvoraView& device) override;
    void Detached(const KelvoraView& device) override;
    void ValueChanged(const KelvoraView& device) override;

    void Claimed(const std::string& name) override;
    void Yielded(const std::string& name) override;

  private:
    // The alias's retained levels and LWT, once the broker took its subscriptions.
    void PublishOnceSubscribed(const std::string& name);
    std::string AliasOf(const std::string& name) const;
    std::vector<std::string> FiltersOf(const std::string& name) const;
    void Answer(const std::string& name, int bit, bool on);
    void PublishEveryBit(const KelvoraView& device);
    void PublishTruth(const std::string& topic, std::string_view payload);
    void ForgetTruth(const std::string& name);

    Publisher& publisher_;
    DeviceRegistry& devices_;
    CoreTopics& core_;
    NameClaims& claims_;
    std::string clientId_;
    std::set<std::string> configured_;
    RetainedTruth truth_;
    int seconds_ = 0;
    // The value last answered per device name, so that only the bits that changed go out.
    std::map<std::string, std::uint8_t> answered_;
    // The device and bit of each command under way, with how many: the change it brings is
    // answered by the command itself, not again as a change.
    std::map<std::pair<std::string, int>, int> commanded_;
};
