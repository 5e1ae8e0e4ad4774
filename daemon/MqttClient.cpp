// SPDX-License-Identifier: MIT
#include "daemon/MqttClient.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "daemon/Log.h"
#include "daemon/MqttErrorText.h"

namespace {

// libmosquitto's global set-up, once for the process.
struct Library {
    Library() { mosquitto_lib_init(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { mosquitto_lib_cleanup(); }
};

// QoS 0, on the one TCP connection to the broker: nothing is lost while it stands, and after a
// loss every retained topic is published again. QoS 1 would add an acknowledgement to read for
// every message, and could hand the service a command twice (a TOGGLE undone, a second pulse).
constexpr int MessageQos = 0;
// The broker keeps the will and sends it itself: it goes at least once.
constexpr int WillQos = 1;
constexpr char Offline[] = "offline";
// Debian's folder of the system's trusted certificates (OpenSSL's default folder links to it).
constexpr char SystemCertificates[] = "/etc/ssl/certs";

// A burst of commands is read whole before its answers go out, so that it is answered in one
// write rather than one per command. Bounded in count and time, so that a flood of messages
// neither holds the rest of the loop nor keeps the first answers waiting long.
constexpr int ReadBurstMessages = 32;
constexpr auto ReadBurstTime = std::chrono::milliseconds(5);

// The library is set up once, before its first client, and cleaned up at exit.
mosquitto* NewClient(const std::string& clientId, void* owner) {
    static const Library library;
    return mosquitto_new(clientId.c_str(), true, owner);
}

}  // namespace

MqttClient::MqttClient(const BrokerSettings& broker, const std::string& clientId,
                       const std::string& password, const std::string& willTopic, MqttEvents events)
    : client_(NewClient(clientId, this)), broker_(broker), events_(std::move(events)) {
    if (!client_) throw std::runtime_error("the MQTT client cannot be made (out of memory)");
    mosquitto_connect_callback_set(client_, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(client_, &MqttClient::OnDisconnect);
    mosquitto_message_callback_set(client_, &MqttClient::OnMessage);
    mosquitto_publish_callback_set(client_, &MqttClient::OnPublish);
    mosquitto_subscribe_callback_set(client_, &MqttClient::OnSubscribe);
    FollowLibraryLog(true);
    Check(mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
          "protocol version");
    // Commands and their answers are small: each goes out at once rather than waiting to fill a
    // segment.
    Check(mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");
    Check(mosquitto_will_set(client_, willTopic.c_str(), static_cast<int>(sizeof Offline - 1),
                             Offline, WillQos, true),
          "last will");
    if (!broker.username.empty()) {
        Check(mosquitto_username_pw_set(client_, broker.username.c_str(),
                                        broker.passwordFile.empty() ? nullptr : password.c_str()),
              "username and password");
    }
    if (broker.tls) {
        const char* caFile = broker.caFile.empty() ? nullptr : broker.caFile.c_str();
        // Without a ca-file the system's store verifies the broker (OpenSSL's default paths).
        if (!caFile)
            Check(mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1), "system CAs");
        // mosquitto_tls_set wants a CA file or folder; the system's store alone needs no call,
        // a client certificate does: the system's folder then stands beside the store.
        if (caFile || !broker.certFile.empty()) {
            Check(mosquitto_tls_set(client_, caFile, caFile ? nullptr : SystemCertificates,
                                    broker.certFile.empty() ? nullptr : broker.certFile.c_str(),
                                    broker.keyFile.empty() ? nullptr : broker.keyFile.c_str(),
                                    nullptr),
                  "TLS files");
        }
        // The broker's certificate and its host name are checked: no insecure mode.
        Check(mosquitto_tls_opts_set(client_, 1, nullptr, nullptr), "TLS verification");
        Check(mosquitto_tls_insecure_set(client_, false), "TLS host name check");
    }
}

MqttClient::~MqttClient() {
    mosquitto_destroy(client_);
}

void MqttClient::Check(int result, const char* what) {
    if (result != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client_);
        client_ = nullptr;
        throw std::runtime_error(std::string("MQTT ") + what + ": " + MqttErrorText(result, errno));
    }
}

bool MqttClient::Connect(const BrokerAddress& broker, std::string& failure) {
    // The socket's connect goes on in the background; the loop finishes it once the socket is
    // writable. Each attempt names its broker: the library keeps one address, the service a list.
    pendingSubscriptions_.clear();
    const int result = mosquitto_connect_async(client_, broker.host.c_str(), broker.port,
                                               broker_.keepaliveSeconds);
    if (result == MOSQ_ERR_SUCCESS) {
        state_ = State::Connecting;
        return true;
    }
    state_ = State::Idle;
    // Connection refused, say, rather than "a system call failed".
    failure = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : MqttErrorText(result);
    return false;
}

int MqttClient::Socket() const {
    return mosquitto_socket(client_);
}

bool MqttClient::WantsWrite() const {
    return mosquitto_want_write(client_);
}

void MqttClient::Read() {
    // The library reads one packet a call, and a call that finds nothing waiting returns
    // success: the burst goes on while messages keep coming.
    const auto giveOver = std::chrono::steady_clock::now() + ReadBurstTime;
    for (int packet = 0; packet < ReadBurstMessages; ++packet) {
        const unsigned long long before = received_;
        const int result = mosquitto_loop_read(client_, 1);
        if (result != MOSQ_ERR_SUCCESS) {
            Lost(result, MqttErrorText(result, errno));
            return;
        }
        if (received_ == before || state_ != State::Connected ||
            std::chrono::steady_clock::now() >= giveOver)
            return;
    }
}

void MqttClient::Write() {
    // The library writes its queued packets one by one, and TCP_NODELAY sends each at once:
    // corked, a command's answers leave in one segment, which the kernel handles once.
    // Only once connected: the TLS handshake and the CONNECT go as the library sends them.
    const bool cork = state_ == State::Connected;
    if (cork) Cork(true);
    const int result = mosquitto_loop_write(client_, 1);
    if (cork) Cork(false);
    if (result != MOSQ_ERR_SUCCESS) Lost(result, MqttErrorText(result, errno));
}

void MqttClient::Cork(bool on) {
    const int socket = mosquitto_socket(client_);
    if (socket < 0) return;
    const int value = on ? 1 : 0;
    if (setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value) != 0 && !corkFailed_) {
        // Only the segments' count depends on it; said once.
        corkFailed_ = true;
        LogWarning(std::string("MQTT: cannot gather packets (TCP_CORK): ") + std::strerror(errno));
    }
}

void MqttClient::Misc() {
    const int result = mosquitto_loop_misc(client_);
    if (result != MOSQ_ERR_SUCCESS && result != MOSQ_ERR_NO_CONN)
        Lost(result, MqttErrorText(result, errno));
}

bool MqttClient::Publish(const std::string& topic, std::string_view payload, bool retain) {
    // Counted first: the library writes a QoS 0 message at once when it can and tells
    // OnPublish from inside mosquitto_publish, before it returns.
    ++unacknowledged_;
    const int result =
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), MessageQos, retain);
    if (result == MOSQ_ERR_SUCCESS) return true;
    if (unacknowledged_ > 0) --unacknowledged_;
    // While the broker is away nothing is queued: the state goes out again on reconnect.
    if (result != MOSQ_ERR_NO_CONN)
        LogWarning("cannot publish " + topic + ": " + MqttErrorText(result, errno));
    return false;
}

bool MqttClient::Unsubscribe(const std::string& filter) {
    const int result = mosquitto_unsubscribe(client_, nullptr, filter.c_str());
    if (result == MOSQ_ERR_SUCCESS) return true;
    LogWarning("cannot unsubscribe from " + filter + ": " + mosquitto_strerror(result));
    return false;
}

bool MqttClient::Subscribe(const std::string& filter) {
    int messageId = 0;
    const int result = mosquitto_subscribe(client_, &messageId, filter.c_str(), MessageQos);
    if (result == MOSQ_ERR_SUCCESS) {
        pendingSubscriptions_[messageId] = filter;
        return true;
    }
    LogWarning("cannot subscribe to " + filter + ": " + MqttErrorText(result, errno));
    return false;
}

void MqttClient::OnSubscribe(mosquitto* /*client*/, void* self, int messageId, int count,
                             const int* grantedQos) {
    auto* me = static_cast<MqttClient*>(self);
    const auto sent = me->pendingSubscriptions_.find(messageId);
    if (sent == me->pendingSubscriptions_.end()) return;
    // A broker that refuses a subscription (its ACL, say) answers 0x80 for it in MQTT 3.1.1.
    // Some grant it all the same and send nothing on it: see kelvorad(8), Troubleshooting.
    constexpr int Refused = 0x80;
    if (count >= 1 && grantedQos && grantedQos[0] == Refused)
        LogError("the broker refused the subscription to " + sent->second +
                 ": its messages do not reach the service (check the broker's ACL)");
    me->pendingSubscriptions_.erase(sent);
    if (me->pendingSubscriptions_.empty() && me->events_.subscribed) me->events_.subscribed();
}

void MqttClient::Disconnect() {
    mosquitto_disconnect(client_);
}

void MqttClient::FollowLibraryLog(bool connecting) {
    // While a log callback is set the library formats a line for every packet it sends or
    // reads. Its words matter while a connection is made (why it failed); once connected they
    // are wanted only at log level debug.
    mosquitto_log_callback_set(
        client_, connecting || LogWanted(LogLevel::Debug) ? &MqttClient::OnLog : nullptr);
}

void MqttClient::OnLog(mosquitto* /*client*/, void* /*self*/, int level, const char* text) {
    // The library's own words say why a connection failed (a certificate that does not
    // verify, say), where its result code says only "a TLS error".
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0) {
        LogWarning(std::string("MQTT: ") + text);
    } else if (LogWanted(LogLevel::Debug)) {
        LogDebug(std::string("MQTT: ") + text);
    }
}

void MqttClient::OnPublish(mosquitto* /*client*/, void* self, int /*messageId*/) {
    auto* me = static_cast<MqttClient*>(self);
    if (me->unacknowledged_ > 0) --me->unacknowledged_;
}

void MqttClient::Lost(int code, const std::string& reason) {
    // A refusal is told twice by the library (the CONNACK, then the closed socket): once here.
    if (state_ == State::Idle) return;
    const int savedErrno = errno;
    MqttLoss loss{reason, false};
    // The broker's side ended an accepted connection: the socket closed or reset under us.
    loss.closedByBroker =
        state_ == State::Connected &&
        (code == MOSQ_ERR_CONN_LOST || (code == MOSQ_ERR_ERRNO && savedErrno == ECONNRESET));
    state_ = State::Idle;
    pendingSubscriptions_.clear();
    FollowLibraryLog(true);
    // What was not acknowledged is gone with the connection; the state goes out again.
    unacknowledged_ = 0;
    if (events_.lost) events_.lost(loss);
}

void MqttClient::OnConnect(mosquitto* /*client*/, void* self, int result) {
    auto* me = static_cast<MqttClient*>(self);
    if (result == 0) {
        me->state_ = State::Connected;
        me->FollowLibraryLog(false);
        if (me->events_.connected) me->events_.connected();
        return;
    }
    me->Lost(MOSQ_ERR_CONN_REFUSED,
             std::string("the broker refused the connection: ") + MqttConnackText(result));
}

void MqttClient::OnDisconnect(mosquitto* /*client*/, void* self, int result) {
    auto* me = static_cast<MqttClient*>(self);
    me->Lost(result, result == 0 ? "disconnected" : MqttErrorText(result, errno));
}

void MqttClient::OnMessage(mosquitto* /*client*/, void* self, const mosquitto_message* message) {
    auto* me = static_cast<MqttClient*>(self);
    ++me->received_;
    if (!me->events_.message || !message->topic) return;
    const std::string_view payload(
        message->payload ? static_cast<const char*>(message->payload) : "",
        message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    me->events_.message(message->topic, payload, message->retain);
}
