# SPDX-License-Identifier: MIT
# kelvorad's side of the automation tools people already run: the command aliases of the common
# cmnd/stat/tele convention, Home Assistant's discovery and the configured pulses.
target_sources(kelvora_daemon PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AutomationTopics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompatTopics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompatTopicHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HomeAssistantDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HomeAssistantTopics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseButtons.cpp)
