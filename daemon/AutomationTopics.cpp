// SPDX-License-Identifier: MIT
#include "daemon/AutomationTopics.h"

#include <set>

// Creates the topic modules and registers each with the service for its topics, and with the
// device registry and the name claims as an observer. The members own the registered objects, so
// this object must outlive their use. With the aliases off, compat_ stays null and nothing is
// registered for it.
AutomationTopics::AutomationTopics(Service& service, const AutomationSettings& settings,
                                   const std::string& clientId, const std::string& version) {
    if (settings.compatTopics) {
        // The handler needs this set to tell configured names from default ones when it forms an
        // alias.
        std::set<std::string> configured;
        for (const NamedPort& named : service.ConfiguredNames())
            configured.insert(named.name);
        compat_ =
            std::make_unique<CompatTopicHandler>(service, service.Devices(), service.Core(),
                                                 service.Claims(), clientId, std::move(configured));
        service.AddTopics(*compat_);
        service.Devices().Observe(*compat_);
        service.Claims().Observe(*compat_);
    }
    // Also with discovery off: it clears what an earlier run with discovery on published.
    discovery_ = std::make_unique<HomeAssistantTopics>(
        DiscoveryNames{settings.discoveryPrefix, service.Prefix(),
                       service.ServiceAvailabilityTopic(), version},
        clientId, settings.discovery, settings.pulses, service, service.Devices(),
        service.Claims());
    service.AddTopics(*discovery_);
    service.Devices().Observe(*discovery_);
    service.Claims().Observe(*discovery_);
}
