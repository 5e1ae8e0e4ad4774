// SPDX-License-Identifier: MIT
#pragma once
// The connection to the broker, through libmosquitto, driven by the service's own poll loop:
// the loop waits on Socket() (for writing too while WantsWrite()), and calls Read(), Write()
// and, at least once a second, Misc(). No thread of libmosquitto's runs.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "daemon/Config.h"

struct mosquitto;
struct mosquitto_message;

// How a connection ended.
struct MqttLoss {
    std::string reason;
    // The broker closed a connection it had accepted, with no error on this side.
    bool closedByBroker = false;
};

struct MqttEvents {
    // The broker accepted the connection.
    std::function<void()> connected;
    // The broker refused it (a bad password, say), or the connection is lost.
    std::function<void(const MqttLoss& loss)> lost;
    // The broker acknowledged every subscription sent so far (its SUBACKs).
    std::function<void()> subscribed;
    // `retained`: the broker handed the message over from its store (at a subscribe), not as
    // it was published; MQTT 3.1.1 sets the flag only then.
    std::function<void(const std::string& topic, std::string_view payload, bool retained)> message;
};

class MqttClient {
  public:
    // Sets up the client: identity, credentials, TLS, the last will (`willTopic` = offline,
    // retained). Raises std::runtime_error with the reason when the library refuses a setting.
    MqttClient(const BrokerSettings& broker, const std::string& clientId,
               const std::string& password, const std::string& willTopic, MqttEvents events);
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;
    ~MqttClient();

    // Starts a connection to `broker` (the first, or again after a loss). False, with the
    // reason, when it cannot even start (no such host, say); the caller tries again later.
    bool Connect(const BrokerAddress& broker, std::string& failure);
    // The socket to wait on; -1 while there is none.
    int Socket() const;
    bool WantsWrite() const;
    // Reads what the broker sent: a burst of messages, each handed to `message`.
    void Read();
    void Write();
    // Keep-alive pings and the library's own timing.
    void Misc();
    bool IsConnected() const { return state_ == State::Connected; }

    // Queues a message (QoS 0). False when it cannot be queued, logged with the reason.
    bool Publish(const std::string& topic, std::string_view payload, bool retain);
    bool Subscribe(const std::string& filter);
    // Subscriptions sent on this connection that the broker has not acknowledged yet.
    bool SubscriptionsPending() const { return !pendingSubscriptions_.empty(); }
    bool Unsubscribe(const std::string& filter);
    // Messages published and not yet written to the broker (or acknowledged, above QoS 0).
    int Unacknowledged() const { return unacknowledged_; }
    // Sends DISCONNECT after what is queued; the loop then runs until Socket() is -1.
    void Disconnect();

  private:
    static void OnConnect(mosquitto* client, void* self, int result);
    static void OnDisconnect(mosquitto* client, void* self, int result);
    static void OnLog(mosquitto* client, void* self, int level, const char* text);
    static void OnPublish(mosquitto* client, void* self, int messageId);
    static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
    static void OnSubscribe(mosquitto* client, void* self, int messageId, int count,
                            const int* grantedQos);
    void Lost(int code, const std::string& reason);
    void FollowLibraryLog(bool connecting);
    void Cork(bool on);
    void Check(int result, const char* what);

    mosquitto* client_ = nullptr;
    BrokerSettings broker_;
    MqttEvents events_;
    enum class State { Idle, Connecting, Connected };
    State state_ = State::Idle;
    int unacknowledged_ = 0;
    // The filters of the SUBSCRIBEs sent on this connection, by message ID, until their SUBACK.
    std::map<int, std::string> pendingSubscriptions_;
    // Messages read since the start; Read() goes on while it grows.
    unsigned long long received_ = 0;
    bool corkFailed_ = false;
};
