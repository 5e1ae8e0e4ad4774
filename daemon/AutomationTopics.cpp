// SPDX-License-Identifier: MIT
#include "daemon/AutomationTopics.h"

// Wires the topic modules to the service and the registry: the aliases only on request, the
// discovery in every case. The alias handler keeps references to the service, the registry and the
// core topics, so these must outlive this object.
AutomationTopics::AutomationTopics(Service& service, const AutomationSettings& settings,
                                   const std::string& clientId, const std::string& version) {
    if (settings.compatTopics) {
        compat_ = std::make_unique<CompatTopicHandler>(service, service.Devices(), service.Core());
        service.AddTopics(*compat_);
        service.Devices().Observe(*compat_);
    }
    // Also with discovery off: it clears what an earlier run with discovery on published.
    discovery_ = std::make_unique<HomeAssistantTopics>(
        DiscoveryNames{settings.discoveryPrefix, service.Prefix(),
                       service.ServiceAvailabilityTopic(), version},
        clientId, settings.discovery, settings.pulses, service, service.Devices());
    // Registered after the aliases, when there are any.
    service.AddTopics(*discovery_);
    service.Devices().Observe(*discovery_);
}
