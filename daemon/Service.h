// SPDX-License-Identifier: MIT
#pragma once
// The service: one thread and one poll loop over the broker's socket and a signalfd, with the
// device scan, the status reads, the pulses, the echo runs and the reconnects as deadlines of
// the loop's wait. Nothing spins: with status reads off, the loop wakes for the scan and the
// broker's keep-alive only.

#include <memory>
#include <string>
#include <vector>

#include "daemon/Config.h"
#include "daemon/CoreTopics.h"
#include "daemon/DeviceRegistry.h"
#include "daemon/MqttClient.h"
#include "daemon/NameClaims.h"
#include "daemon/TopicHandler.h"

class Service final : public Publisher {
  public:
    // Raises std::runtime_error when the broker's client cannot be set up (a TLS file that
    // cannot be read, say).
    Service(const Config& config, const std::string& clientId, const std::string& password);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service() override;

    // More topics (before Run): asked in the order added, after the service's own.
    void AddTopics(TopicHandler& handler) { handlers_.push_back(&handler); }
    DeviceRegistry& Devices() { return devices_; }
    // The service's own topics, whose error topic the other modules answer on too.
    CoreTopics& Core() { return core_; }
    // Which names are this service's on the broker; the other modules ask it too.
    NameClaims& Claims() { return claims_; }
    // The names configured in [names] (the others are kelvora-PATH).
    const std::vector<NamedPort>& ConfiguredNames() const { return config_.names; }
    const std::string& Prefix() const { return config_.service.prefix; }
    // PREFIX/kelvorad/CLIENT-ID/availability
    const std::string& ServiceAvailabilityTopic() const { return availabilityTopic_; }

    void Publish(const std::string& topic, std::string_view payload, bool retain) override;
    void Subscribe(const std::string& filter) override;
    void Unsubscribe(const std::string& filter) override;

    // Runs until SIGTERM or SIGINT; returns the exit code. Raises std::runtime_error when the
    // signals cannot be taken over.
    int Run();

  private:
    void Connected();
    void Lost(const std::string& reason);
    void StartConnect();
    void Stop();

    Config config_;
    std::string availabilityTopic_;
    DeviceRegistry devices_;
    NameClaims claims_;
    CoreTopics core_;
    std::vector<TopicHandler*> handlers_;
    std::unique_ptr<MqttClient> client_;
    Clock::time_point reconnectAt_;
    int backoffMs_;
    bool reconnectDue_ = false;
    bool everConnected_ = false;
    std::optional<Clock::time_point> lostSince_;
    bool brokerLostWritten_ = false;
    bool stopping_ = false;
};
