// SPDX-License-Identifier: MIT
#include "daemon/Service.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "daemon/Log.h"

namespace {

// Hot-plug: the component's list is read this often. A read costs microseconds (libusb keeps
// the list up to date from udev's events), and a plug-in or unplug is seen within a second.
constexpr auto ScanInterval = std::chrono::milliseconds(250);
// libmosquitto's keep-alive and timing.
constexpr auto MiscInterval = std::chrono::seconds(1);
// How long a clean stop waits for the last messages to go out.
constexpr auto StopWait = std::chrono::seconds(2);

constexpr char Online[] = "online";
constexpr char Offline[] = "offline";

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
      availabilityTopic_(config.service.prefix + "/" + ServiceTopicLevel + "/" + clientId +
                         "/availability"),
      devices_(config.names, config.safeState),
      claims_(config.service.prefix, clientId, *this, devices_),
      core_(config.service.prefix, *this, devices_, claims_),
      backoffMs_(config.broker.reconnectMinMs) {
    // The claims first: they hear of a new name before the modules that ask them about it,
    // and take their own topics before the modules see them.
    devices_.Observe(claims_);
    handlers_.push_back(&claims_);
    devices_.Observe(core_);
    claims_.Observe(core_);
    handlers_.push_back(&core_);
    MqttEvents events;
    events.connected = [this] { Connected(); };
    events.lost = [this](const std::string& reason) { Lost(reason); };
    events.message = [this](const std::string& topic, std::string_view payload) {
        for (TopicHandler* handler : handlers_) {
            if (handler->Handle(topic, payload)) return;
        }
        LogDebug("no module takes " + topic);
    };
    client_ = std::make_unique<MqttClient>(config.broker, clientId, password, availabilityTopic_,
                                           std::move(events));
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

void Service::Connected() {
    LogInfo("connected to the broker " + config_.broker.host + ":" +
            std::to_string(config_.broker.port));
    everConnected_ = true;
    backoffMs_ = config_.broker.reconnectMinMs;
    lostSince_.reset();
    brokerLostWritten_ = false;
    for (TopicHandler* handler : handlers_) {
        for (const std::string& filter : handler->Filters())
            client_->Subscribe(filter);
    }
    client_->Publish(availabilityTopic_, Online, true);
    for (TopicHandler* handler : handlers_)
        handler->Republish();
}

void Service::Lost(const std::string& reason) {
    if (stopping_) return;
    const auto now = Clock::now();
    if (!lostSince_) lostSince_ = now;
    // The library's texts end with a full stop; the line goes on after them.
    const std::string why = reason.ends_with('.') ? reason.substr(0, reason.size() - 1) : reason;
    LogWarning("broker " + config_.broker.host + ":" + std::to_string(config_.broker.port) + ": " +
               why + "; trying again in " + std::to_string(backoffMs_) + " ms");
    reconnectAt_ = now + std::chrono::milliseconds(backoffMs_);
    reconnectDue_ = true;
    backoffMs_ = std::min(backoffMs_ * 2, config_.broker.reconnectMaxMs);
}

void Service::StartConnect() {
    reconnectDue_ = false;
    std::string failure;
    if (!client_->Connect(failure)) Lost("cannot connect: " + failure);
}

int Service::Run() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0)
        throw std::runtime_error(std::string("cannot block SIGTERM: ") + std::strerror(errno));
    const Descriptor signals(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals.Get() < 0)
        throw std::runtime_error(std::string("cannot take SIGTERM: ") + std::strerror(errno));
    // A broker that goes away while a message is written is a lost connection, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const SafeStateSettings& safe = config_.safeState;
    devices_.Scan(safe.onStart ? safe.onStart : safe.onAttach);
    StartConnect();

    const auto now0 = Clock::now();
    Clock::time_point nextScan = now0 + ScanInterval;
    Clock::time_point nextMisc = now0 + MiscInterval;
    const auto statusInterval = std::chrono::milliseconds(config_.service.statusIntervalMs);
    Clock::time_point nextStatus = now0 + statusInterval;
    const auto brokerLostAfter = std::chrono::milliseconds(safe.brokerLostAfterMs);

    while (true) {
        auto now = Clock::now();
        Clock::time_point wake = std::min(nextScan, nextMisc);
        if (statusInterval.count() > 0) wake = std::min(wake, nextStatus);
        if (reconnectDue_) wake = std::min(wake, reconnectAt_);
        if (safe.onBrokerLost && lostSince_ && !brokerLostWritten_)
            wake = std::min(wake, *lostSince_ + brokerLostAfter);
        if (const auto due = devices_.NextDeadline()) wake = std::min(wake, *due);
        const int timeout = devices_.EchoRunning() ? 0 : MillisecondsUntil(wake, now);

        std::array<pollfd, 2> watched{};
        watched[0] = {signals.Get(), POLLIN, 0};
        const int socket = client_->Socket();
        watched[1] = {socket, static_cast<short>(POLLIN | (client_->WantsWrite() ? POLLOUT : 0)),
                      0};
        const nfds_t count = socket >= 0 ? 2 : 1;
        if (poll(watched.data(), count, timeout) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if ((watched[0].revents & POLLIN) != 0) {
            signalfd_siginfo received{};
            if (read(signals.Get(), &received, sizeof received) > 0) {
                LogInfo(std::string("stopping on ") +
                        strsignal(static_cast<int>(received.ssi_signo)));
            }
            Stop();
            return 0;
        }
        if (count == 2) {
            const bool readable = (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (readable) client_->Read();
            // The answers to what was just read go out at once: a socket that cannot take them
            // all keeps the rest queued, and the next poll waits for it to drain.
            if (((watched[1].revents & POLLOUT) != 0 ||
                 (readable && client_->IsConnected() && client_->WantsWrite())) &&
                client_->Socket() >= 0)
                client_->Write();
        }

        now = Clock::now();
        if (now >= nextMisc) {
            client_->Misc();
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
        if (safe.onBrokerLost && lostSince_ && !brokerLostWritten_ &&
            now >= *lostSince_ + brokerLostAfter) {
            brokerLostWritten_ = true;
            devices_.WriteSafeValue(*safe.onBrokerLost, "broker lost");
        }
        if (reconnectDue_ && now >= reconnectAt_) StartConnect();
    }
}

void Service::Stop() {
    if (config_.safeState.onStop) devices_.WriteSafeValue(*config_.safeState.onStop, "stop");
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
