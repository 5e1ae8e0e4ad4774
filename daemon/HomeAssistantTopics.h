// SPDX-License-Identifier: MIT
#pragma once
// Home Assistant's discovery entries on the broker: published, retained, when a Kelvora attaches
// and after every connect, for every configured name too while its Kelvora is away. An unplug
// removes nothing: the entries' availability shows the Kelvora away, and the automations that
// use it keep their entities. Through the service's retained index of what it published, the
// entries of a name that left the configuration (or of a default-named Kelvora that is not
// there at a start) and of a pulse no longer configured are cleared after a restart. With
// discovery off, the entries an earlier run left are cleared and nothing is published. Only
// the names the service holds (NameClaims) have entries; the earlier index is compared once
// every name is settled, and never clears the entries of a name another service holds.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/DeviceRegistry.h"
#include "daemon/HomeAssistantDiscovery.h"
#include "daemon/NameClaims.h"
#include "daemon/PulseButtons.h"
#include "daemon/TopicHandler.h"

class HomeAssistantTopics final : public TopicHandler,
                                  public DeviceObserver,
                                  public NameClaimObserver {
  public:
    HomeAssistantTopics(DiscoveryNames names, const std::string& clientId, bool enabled,
                        std::vector<ConfiguredPulse> pulses, Publisher& publisher,
                        DeviceRegistry& devices, const NameClaims& claims);

    // The service's own index topic.
    std::vector<std::string> Filters() const override;
    bool Handle(const std::string& topic, std::string_view payload) override;
    void Republish() override;

    void Attached(const KelvoraView& device) override;

    void Claimed(const std::string& name) override;
    void Settled() override;

  private:
    void Publish(const KelvoraView& device);
    void PublishIndex();
    void ClearStale();

    DiscoveryNames names_;
    std::string indexTopic_;
    bool enabled_;
    std::vector<ConfiguredPulse> pulses_;
    Publisher& publisher_;
    DeviceRegistry& devices_;
    const NameClaims& claims_;
    // The last index heard, compared once the names are settled.
    std::optional<std::string> heardIndex_;
    // The entry topics published per Kelvora name.
    std::map<std::string, std::vector<std::string>> published_;
};
