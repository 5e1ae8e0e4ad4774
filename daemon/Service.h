// SPDX-License-Identifier: MIT
#pragma once
// The service: one loop thread and one poll loop over the broker's socket, a signalfd and the
// devices' workers' eventfd, with the device scan, the status reads, the pulses and the
// reconnects as deadlines of the loop's wait; the device requests run on the workers. Nothing
// spins: with status reads off, the loop wakes for the scan and the broker's keep-alive only.

#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/BrokerProbe.h"
#include "daemon/BrokerRotation.h"
#include "daemon/Config.h"
#include "daemon/CoreTopics.h"
#include "daemon/DeviceRegistry.h"
#include "daemon/MqttClient.h"
#include "daemon/NameClaims.h"
#include "daemon/TopicHandler.h"

// Blocks the signals the service takes (SIGTERM, SIGINT, SIGQUIT: a stop; SIGHUP: a reload) and
// returns them; Run reads them through a signalfd. Called at the start of the process too, so
// that a stop asked for while the service starts waits for the loop instead of killing it.
// Raises std::runtime_error when they cannot be blocked.
sigset_t BlockServiceSignals();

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
    // PREFIX/kelvorad/CLIENT-ID/broker: HOST:PORT of the broker the service is on, retained.
    const std::string& ServiceBrokerTopic() const { return brokerTopic_; }

    void Publish(const std::string& topic, std::string_view payload, bool retain) override;
    void Subscribe(const std::string& filter) override;
    void Unsubscribe(const std::string& filter) override;
    void AfterSubscribed(std::function<void()> then) override;

    // Where SIGHUP reads the configuration again: the new one, or nothing when it is refused
    // (the reader logs why). Without it SIGHUP changes nothing.
    void OnReload(std::function<std::optional<Config>()> read) { readConfig_ = std::move(read); }

    // Runs until SIGTERM, SIGINT or SIGQUIT; returns the exit code. Raises std::runtime_error
    // when the signals cannot be taken over.
    int Run();

  private:
    void Received(const std::string& topic, std::string_view payload, bool retained);
    void IgnoreRetainedCommand(const std::string& topic);
    void Reload();
    void HeardFromBroker(Clock::time_point now);
    Clock::time_point SilenceDeadline() const;
    void Connected();
    // Every subscription of the connect is acknowledged: commands are taken from now on.
    void Ready();
    void Lost(const MqttLoss& loss);
    void StartConnect();
    // While on a later broker: whether the first is back, and if so, the move to it.
    void LookForFirst(Clock::time_point now);
    void ProbeFinished(Clock::time_point now);
    void Stop();

    Config config_;
    std::string clientId_;
    std::string availabilityTopic_;
    std::string brokerTopic_;
    std::vector<BrokerAddress> brokers_;
    BrokerRotation rotation_;
    BrokerProbe probe_;
    Clock::time_point probeGiveUpAt_;
    // The service left a later broker for the first: the loss that follows is its own doing.
    bool movingToFirst_ = false;
    // Connected, and the connect's subscriptions not all acknowledged yet.
    bool awaitingSubscriptions_ = false;
    DeviceRegistry devices_;
    // AfterSubscribed's callbacks, run at the broker's next acknowledgement of them all.
    std::vector<std::function<void()>> afterSubscribed_;
    NameClaims claims_;
    CoreTopics core_;
    std::vector<TopicHandler*> handlers_;
    std::unique_ptr<MqttClient> client_;
    Clock::time_point reconnectAt_;
    bool reconnectDue_ = false;
    bool everConnected_ = false;
    std::optional<Clock::time_point> lostSince_;
    bool brokerLostWritten_ = false;
    bool stopping_ = false;
    std::function<std::optional<Config>()> readConfig_;
    // The keep-alive in use: short enough that a live broker answers within the outage's
    // allowance (KeepaliveFor in Service.cpp).
    int keepaliveSeconds_;
    // The last packet from the broker, and since when the loop has been listening (a loop
    // held up by a device cannot have read what the broker sent).
    Clock::time_point lastHeard_{};
    Clock::time_point listeningSince_{};
    // The broker stayed silent past the keep-alive's answer: counted as lost.
    bool silent_ = false;
    // The topics whose retained command was ignored, said once each.
    std::set<std::string> retainedCommands_;
};
