// SPDX-License-Identifier: MIT
#pragma once
// The automation tools' modules of topics, as the configuration asks for them: the cmnd/stat/tele
// aliases ([compat] topics) and Home Assistant's discovery ([homeassistant], [pulses]), each
// registered with the service for its topics and with the registry for the devices.

#include <memory>
#include <string>

#include "daemon/CompatTopicHandler.h"
#include "daemon/HomeAssistantTopics.h"
#include "daemon/Service.h"

class AutomationTopics {
  public:
    // Lives as long as `service` runs.
    AutomationTopics(Service& service, const AutomationSettings& settings,
                     const std::string& clientId, const std::string& version);

  private:
    std::unique_ptr<CompatTopicHandler> compat_;
    std::unique_ptr<HomeAssistantTopics> discovery_;
};
