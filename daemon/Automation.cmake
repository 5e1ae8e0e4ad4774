# SPDX-License-Identifier: MIT
# kelvorad's side of the automation tools people already run: the command aliases of the common
# cmnd/stat/tele convention, Home Assistant's discovery and the configured pulses. Pure text in,
# text out; the service links it.
add_library(kelvora_daemon_automation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CompatTopics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HomeAssistantDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseButtons.cpp)
target_include_directories(kelvora_daemon_automation PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvora_daemon_automation PRIVATE kelvora_warnings)
