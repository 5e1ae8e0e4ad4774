// SPDX-License-Identifier: MIT
#include "daemon/Service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "daemon/Log.h"

namespace {

// Hot-plug: the component's list is read this often. A read costs microseconds (libusb keeps
// the list up to date from udev's events), and a plug-in or unplug is seen within a second.
constexpr auto ScanInterval = std::chrono::milliseconds(250);
// libmosquitto's keep-alive and timing.
constexpr auto MiscInterval = std::chrono::seconds(1);
// How long a clean stop waits for the last messages to go out.
constexpr auto StopWait = std::chrono::seconds(2);
// How long a look at the first broker (a TCP connect) may take before it counts as away.
constexpr auto ProbeWait = std::chrono::seconds(5);
// From this many connections in a row that the broker closed soon after accepting them, the
// log says that another client with the same client ID may be taking them over.
constexpr int TakenOverAfter = 2;

constexpr char Online[] = "online";
constexpr char Offline[] = "offline";

// libmosquitto pings a broker that has sent nothing for the keep-alive, at the first Misc()
// after it (within a second); a live broker answers within a second more. A broker silent for
// longer counts as lost from its last packet, before the library's own verdict (a second
// keep-alive later).
constexpr auto PingAnswerAllowance = std::chrono::seconds(2);
// A loop held up this long (a request to a silent device) may have missed the broker's packets:
// the silence is counted again from there.
constexpr auto LoopHeldUp = std::chrono::seconds(1);
// The library refuses a shorter keep-alive.
constexpr int ShortestKeepaliveSeconds = 5;
// Retained commands are said once per topic, for this many topics (then every time, within
// the refusals' allowance).
constexpr std::size_t RememberedRetainedTopics = 1024;

// The keep-alive that lets the broker-lost safe state come broker-lost-after-ms after the
// broker's last packet: a live broker is then heard from at least every keep-alive plus the
// ping's allowance. Never longer than configured, never shorter than the library allows.
int KeepaliveFor(const Config& config) {
    const int configured = config.broker.keepaliveSeconds;
    if (!config.safeState.onBrokerLost) return configured;
    constexpr long long MsPerSecond = 1000;
    const long long allowance =
        std::chrono::duration_cast<std::chrono::milliseconds>(PingAnswerAllowance).count();
    const long long fits = (config.safeState.brokerLostAfterMs - allowance) / MsPerSecond;
    return static_cast<int>(
        std::clamp<long long>(fits, ShortestKeepaliveSeconds, std::max(configured, 1)));
}

BrokerSettings WithKeepalive(BrokerSettings broker, int seconds) {
    broker.keepaliveSeconds = seconds;
    return broker;
}

// The topic in single quotes for a POSIX shell, a quote inside written '\''.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Closes a descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int Get() const { return fd_; }

  private:
    int fd_;
};

// Acknowledges what the socket received at once. The broker holds its next message until the
// last one is acknowledged (Nagle's algorithm, mosquitto's default), and a message that gets no
// answer soon (a command queued for a Kelvora that does not answer) would leave its
// acknowledgement to the kernel's delayed-ACK timer, about 40 ms, holding up the commands to
// every other Kelvora behind it.
void AcknowledgeNow(int socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

int MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    // Rounded up, so that the loop does not wake a little early and spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    constexpr long long Longest = 60'000;
    return static_cast<int>(std::min<long long>(left, Longest));
}

}  // namespace

Service::Service(const Config& config, const std::string& clientId, const std::string& password)
    : config_(config),
      clientId_(clientId),
      availabilityTopic_(config.service.prefix + "/" + ServiceTopicLevel + "/" + clientId +
                         "/availability"),
      brokerTopic_(config.service.prefix + "/" + ServiceTopicLevel + "/" + clientId + "/broker"),
      brokers_(BrokerList(config.broker)),
      rotation_(brokers_.size(), std::chrono::milliseconds(config.broker.reconnectMinMs),
                std::chrono::milliseconds(config.broker.reconnectMaxMs)),
      devices_(config.names, config.safeState),
      claims_(config.service.prefix, clientId, *this, devices_),
      core_(config.service.prefix, *this, devices_, claims_),
      keepaliveSeconds_(KeepaliveFor(config)) {
    // The claims first: they hear of a new name before the modules that ask them about it,
    // and take their own topics before the modules see them.
    devices_.Observe(claims_);
    handlers_.push_back(&claims_);
    devices_.Observe(core_);
    claims_.Observe(core_);
    handlers_.push_back(&core_);
    MqttEvents events;
    events.connected = [this] { Connected(); };
    events.lost = [this](const MqttLoss& loss) { Lost(loss); };
    events.subscribed = [this] {
        if (awaitingSubscriptions_) {
            awaitingSubscriptions_ = false;
            Ready();
        }
        std::vector<std::function<void()>> due;
        due.swap(afterSubscribed_);
        for (const auto& then : due)
            then();
    };
    events.message = [this](const std::string& topic, std::string_view payload, bool retained) {
        Received(topic, payload, retained);
    };
    client_ =
        std::make_unique<MqttClient>(WithKeepalive(config.broker, keepaliveSeconds_), clientId,
                                     password, availabilityTopic_, std::move(events));
}

void Service::Received(const std::string& topic, std::string_view payload, bool retained) {
    if (retained) {
        for (const TopicHandler* handler : handlers_) {
            if (handler->IsCommand(topic)) {
                IgnoreRetainedCommand(topic);
                return;
            }
        }
    }
    for (TopicHandler* handler : handlers_) {
        if (handler->Handle(topic, payload)) return;
    }
    LogDebug("no module takes " + Excerpt(topic));
}

void Service::IgnoreRetainedCommand(const std::string& topic) {
    if (retainedCommands_.contains(topic)) return;
    if (retainedCommands_.size() < RememberedRetainedTopics) retainedCommands_.insert(topic);
    LogRefusal(LogLevel::Warning,
               "ignored the retained command on " + Excerpt(topic) +
                   ": a command is carried out when it is sent, not again from the broker's "
                   "store; clear it with: mosquitto_pub -r -n -t " +
                   ShellQuoted(Excerpt(topic)));
}

void Service::Reload() {
    if (!readConfig_) return;
    const std::optional<Config> fresh = readConfig_();
    if (!fresh) return;
    std::string applied;
    for (const ConfigChange& change : ConfigChanges(config_, *fresh)) {
        if (!change.live) {
            LogWarning("reload: " + change.key +
                       " changed in the file; it takes effect at the next start, the running "
                       "value stays until then");
            continue;
        }
        applied += applied.empty() ? change.key : ", " + change.key;
    }
    config_.service.logLevel = fresh->service.logLevel;
    config_.service.statusIntervalMs = fresh->service.statusIntervalMs;
    config_.safeState.onAttach = fresh->safeState.onAttach;
    config_.safeState.onStop = fresh->safeState.onStop;
    SetLogLevel(config_.service.logLevel);
    LogInfo("configuration reloaded: " + (applied.empty() ? "nothing to change now" : applied));
}

void Service::HeardFromBroker(Clock::time_point now) {
    lastHeard_ = now;
    if (!silent_) return;
    silent_ = false;
    LogInfo("the broker " + BrokerAddressText(brokers_[rotation_.Current()]) + " answers again");
    lostSince_.reset();
    brokerLostWritten_ = false;
}

Clock::time_point Service::SilenceDeadline() const {
    return std::max(lastHeard_, listeningSince_) + std::chrono::seconds(keepaliveSeconds_) +
           PingAnswerAllowance;
}

Service::~Service() = default;

void Service::Publish(const std::string& topic, std::string_view payload, bool retain) {
    if (client_->IsConnected()) client_->Publish(topic, payload, retain);
}

void Service::Subscribe(const std::string& filter) {
    if (client_->IsConnected()) client_->Subscribe(filter);
}

void Service::Unsubscribe(const std::string& filter) {
    if (client_->IsConnected()) client_->Unsubscribe(filter);
}

void Service::AfterSubscribed(std::function<void()> then) {
    if (!client_->IsConnected()) return;
    if (client_->SubscriptionsPending()) {
        afterSubscribed_.push_back(std::move(then));
        return;
    }
    then();
}

void Service::Connected() {
    LogInfo("connected to the broker " + BrokerAddressText(brokers_[rotation_.Current()]));
    everConnected_ = true;
    rotation_.Connected(Clock::now());
    lastHeard_ = Clock::now();
    silent_ = false;
    lostSince_.reset();
    brokerLostWritten_ = false;
    // `online` only once the broker has acknowledged the subscriptions: a command sent by
    // someone who saw it is then taken.
    awaitingSubscriptions_ = true;
    for (TopicHandler* handler : handlers_)
        handler->Connecting();
    for (TopicHandler* handler : handlers_) {
        for (const std::string& filter : handler->Filters())
            client_->Subscribe(filter);
    }
    if (!client_->SubscriptionsPending()) {
        awaitingSubscriptions_ = false;
        Ready();
    }
}

void Service::Ready() {
    client_->Publish(availabilityTopic_, Online, true);
    client_->Publish(brokerTopic_, BrokerAddressText(brokers_[rotation_.Current()]), true);
    for (TopicHandler* handler : handlers_)
        handler->Republish();
}

void Service::Lost(const MqttLoss& loss) {
    if (stopping_) return;
    const auto now = Clock::now();
    awaitingSubscriptions_ = false;
    afterSubscribed_.clear();
    probe_.Cancel();
    if (movingToFirst_) {
        // The service closed the connection itself, to go back to the first broker: at once.
        movingToFirst_ = false;
        reconnectAt_ = now;
        reconnectDue_ = true;
        return;
    }
    silent_ = false;
    // A broker that fell silent is lost since its last packet, not since the library said so.
    if (!lostSince_) lostSince_ = now;
    // The library's texts end with a full stop; the line goes on after them.
    const std::string& reason = loss.reason;
    const std::string why = reason.ends_with('.') ? reason.substr(0, reason.size() - 1) : reason;
    const std::string from = BrokerAddressText(brokers_[rotation_.Current()]);
    const BrokerRotation::Retry retry = rotation_.Lost(now, loss.closedByBroker);
    const std::string next = brokers_.size() > 1
                                 ? "the broker " + BrokerAddressText(brokers_[retry.broker])
                                 : std::string("again");
    LogWarning("broker " + from + ": " + why + "; trying " + next + " in " +
               std::to_string(retry.wait.count()) + " ms");
    if (retry.closedSoonInARow >= TakenOverAfter) {
        LogWarning("the broker closed the connection " + std::to_string(retry.closedSoonInARow) +
                   " times in a row within " + std::to_string(LastingConnection.count()) +
                   " s of accepting it, with no error on this side: another client with the "
                   "client ID " +
                   clientId_ +
                   " may have taken it over (a broker closes the older connection of a client ID "
                   "when a new one connects); each further try waits longer");
    }
    reconnectAt_ = now + retry.wait;
    reconnectDue_ = true;
}

void Service::StartConnect() {
    reconnectDue_ = false;
    std::string failure;
    if (!client_->Connect(brokers_[rotation_.Current()], failure))
        Lost({"cannot connect: " + failure, false});
}

void Service::LookForFirst(Clock::time_point now) {
    std::string failure;
    if (probe_.Start(brokers_.front(), failure)) {
        probeGiveUpAt_ = now + ProbeWait;
        return;
    }
    LogDebug("the broker " + BrokerAddressText(brokers_.front()) + " is still away: " + failure);
    rotation_.FirstStillAway(now);
}

void Service::ProbeFinished(Clock::time_point now) {
    std::string failure;
    BrokerProbe::Outcome outcome = probe_.Finish(failure);
    if (outcome == BrokerProbe::Outcome::Pending) {
        if (now < probeGiveUpAt_) return;
        probe_.Cancel();
        failure = "no answer within " + std::to_string(ProbeWait.count()) + " s";
        outcome = BrokerProbe::Outcome::Refused;
    }
    if (outcome == BrokerProbe::Outcome::Refused) {
        LogDebug("the broker " + BrokerAddressText(brokers_.front()) +
                 " is still away: " + failure);
        rotation_.FirstStillAway(now);
        return;
    }
    LogInfo("the broker " + BrokerAddressText(brokers_.front()) + " answers again: leaving " +
            BrokerAddressText(brokers_[rotation_.Current()]) + " for it");
    rotation_.BackToFirst(now);
    movingToFirst_ = true;
    // A clean DISCONNECT: the broker left keeps no will to send, and the first one hears
    // `online` once its subscriptions are acknowledged.
    client_->Disconnect();
}

sigset_t BlockServiceSignals() {
    // SIGTERM, SIGINT and SIGQUIT stop the service cleanly; SIGHUP reads the configuration
    // again.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP})
        sigaddset(&handled, signal);
    if (sigprocmask(SIG_BLOCK, &handled, nullptr) != 0)
        throw std::runtime_error(std::string("cannot block SIGTERM: ") + std::strerror(errno));
    return handled;
}

int Service::Run() {
    const sigset_t handled = BlockServiceSignals();
    const Descriptor signals(signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals.Get() < 0)
        throw std::runtime_error(std::string("cannot take SIGTERM: ") + std::strerror(errno));
    // A broker that goes away while a message is written is a lost connection, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const SafeStateSettings& safe = config_.safeState;
    if (keepaliveSeconds_ != config_.broker.keepaliveSeconds) {
        LogInfo("keepalive " + std::to_string(keepaliveSeconds_) + " s instead of " +
                std::to_string(config_.broker.keepaliveSeconds) +
                " s, so that a broker that stops answering is noticed within "
                "broker-lost-after-ms");
    }
    devices_.Scan(safe.onStart ? safe.onStart : safe.onAttach);
    StartConnect();

    const auto now0 = Clock::now();
    Clock::time_point nextScan = now0 + ScanInterval;
    Clock::time_point nextMisc = now0 + MiscInterval;
    Clock::time_point nextStatus =
        now0 + std::chrono::milliseconds(config_.service.statusIntervalMs);
    const auto brokerLostAfter = std::chrono::milliseconds(safe.brokerLostAfterMs);

    while (true) {
        auto now = Clock::now();
        // A reload may change it.
        const auto statusInterval = std::chrono::milliseconds(config_.service.statusIntervalMs);
        Clock::time_point wake = std::min(nextScan, nextMisc);
        if (statusInterval.count() > 0) wake = std::min(wake, nextStatus);
        if (reconnectDue_) wake = std::min(wake, reconnectAt_);
        if (safe.onBrokerLost && lostSince_ && !brokerLostWritten_)
            wake = std::min(wake, *lostSince_ + brokerLostAfter);
        if (client_->IsConnected() && !silent_) wake = std::min(wake, SilenceDeadline());
        if (const auto due = devices_.NextDeadline()) wake = std::min(wake, *due);
        const auto firstDue = rotation_.FirstDueAt();
        if (probe_.Socket() >= 0) {
            wake = std::min(wake, probeGiveUpAt_);
        } else if (firstDue && client_->IsConnected() && !movingToFirst_) {
            wake = std::min(wake, *firstDue);
        }
        const int timeout = MillisecondsUntil(wake, now);

        std::array<pollfd, 4> watched{};
        watched[0] = {signals.Get(), POLLIN, 0};
        watched[1] = {devices_.WakeDescriptor(), POLLIN, 0};
        const int socket = client_->Socket();
        // While a Kelvora that answers has its queue full, the broker's next messages stay
        // unread (in the socket, then in the broker), as they did when a request held the loop.
        const short reading = devices_.HoldsCommands(now) ? 0 : POLLIN;
        watched[2] = {socket, static_cast<short>(reading | (client_->WantsWrite() ? POLLOUT : 0)),
                      0};
        // poll skips a negative descriptor: the broker's socket while there is none, the look
        // at the first broker while none is under way.
        watched[3] = {probe_.Socket(), POLLOUT, 0};
        if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        const auto woken = Clock::now();
        if ((watched[1].revents & POLLIN) != 0) devices_.RunFinished();
        if ((watched[0].revents & POLLIN) != 0) {
            signalfd_siginfo received{};
            if (read(signals.Get(), &received, sizeof received) !=
                static_cast<ssize_t>(sizeof received))
                continue;  // nothing whole was read: the next wait tells again
            if (received.ssi_signo == SIGHUP) {
                LogInfo("reloading the configuration on SIGHUP");
                Reload();
                continue;
            }
            LogInfo(std::string("stopping on ") + strsignal(static_cast<int>(received.ssi_signo)));
            Stop();
            return 0;
        }
        if (socket >= 0) {
            const bool readable = (watched[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (readable && client_->IsConnected()) HeardFromBroker(woken);
            if (readable) client_->Read();
            if (readable && devices_.TakeLateAnswers() && client_->Socket() >= 0)
                AcknowledgeNow(client_->Socket());
            // The answers to what was just read go out at once: a socket that cannot take them
            // all keeps the rest queued, and the next poll waits for it to drain.
            if (((watched[2].revents & POLLOUT) != 0 ||
                 ((watched[1].revents & POLLIN) != 0 && client_->IsConnected() &&
                  client_->WantsWrite()) ||
                 (readable && client_->IsConnected() && client_->WantsWrite())) &&
                client_->Socket() >= 0)
                client_->Write();
        }

        now = Clock::now();
        if (probe_.Socket() >= 0 && (watched[3].revents != 0 || now >= probeGiveUpAt_)) {
            ProbeFinished(now);
        } else if (const auto due = rotation_.FirstDueAt(); probe_.Socket() < 0 && due &&
                                                            now >= *due && !movingToFirst_ &&
                                                            client_->IsConnected()) {
            LookForFirst(now);
        }
        if (now >= nextMisc) {
            client_->Misc();
            FlushRefusals();
            nextMisc = now + MiscInterval;
            for (TopicHandler* handler : handlers_)
                handler->EverySecond();
        }
        if (now >= nextScan) {
            devices_.Scan(safe.onAttach);
            nextScan = now + ScanInterval;
        }
        if (statusInterval.count() > 0 && now >= nextStatus) {
            devices_.ReadStatuses();
            nextStatus = std::max(nextStatus + statusInterval, now);
        }
        devices_.RunDue(now);
        now = Clock::now();
        if (now - woken > LoopHeldUp) listeningSince_ = now;
        if (client_->IsConnected() && !silent_ && now >= SilenceDeadline()) {
            silent_ = true;
            lostSince_ = lastHeard_;
            LogWarning("the broker " + BrokerAddressText(brokers_[rotation_.Current()]) +
                       " has sent nothing for " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::milliseconds>(now - lastHeard_)
                               .count()) +
                       " ms, not even the answer to a keep-alive ping: it counts as lost since "
                       "its last packet");
        }
        if (safe.onBrokerLost && lostSince_ && !brokerLostWritten_ &&
            now >= *lostSince_ + brokerLostAfter) {
            brokerLostWritten_ = true;
            devices_.WriteSafeValue(*safe.onBrokerLost, "broker lost");
        }
        if (reconnectDue_ && now >= reconnectAt_) StartConnect();
    }
}

void Service::Stop() {
    // Waits for every device's request under way, then writes on-stop; the answers and the
    // values it brings are published while the broker is still there.
    devices_.Stop(config_.safeState.onStop);
    if (!client_->IsConnected()) {
        LogInfo("stopped; the broker was away, so the service's last will says offline");
        return;
    }
    for (TopicHandler* handler : handlers_)
        handler->Stopping();
    client_->Publish(availabilityTopic_, Offline, true);
    stopping_ = true;
    // The broker acknowledges every message before the DISCONNECT: a connection closed while
    // its acknowledgements are under way counts as lost to it, which drops what it has not
    // read yet and sends the last will.
    const auto giveUp = Clock::now() + StopWait;
    bool disconnecting = false;
    while (client_->Socket() >= 0 && Clock::now() < giveUp) {
        if (!disconnecting && client_->Unacknowledged() == 0 && claims_.StopHeard()) {
            client_->Disconnect();
            disconnecting = true;
            continue;
        }
        pollfd watched{client_->Socket(),
                       static_cast<short>(POLLIN | (client_->WantsWrite() ? POLLOUT : 0)), 0};
        if (poll(&watched, 1, MillisecondsUntil(giveUp, Clock::now())) <= 0) break;
        if ((watched.revents & POLLOUT) != 0) client_->Write();
        if (client_->Socket() >= 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            client_->Read();
    }
    if (!disconnecting) LogWarning("the broker did not acknowledge the last messages in time");
    LogInfo("stopped");
}
