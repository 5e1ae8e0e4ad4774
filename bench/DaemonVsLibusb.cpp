// SPDX-License-Identifier: MIT
// What the service kelvorad costs on top of the device: a command published on a loopback
// broker against the same request from a bare libusb loop, on the same virtual transport, run
// under kelvora-virtual-device with two devices:
//   - latency: from the publish (or the bare loop's call) until the request is handed to the
//     transport (the usbfs SUBMITURB, stamped by bench/SubmitStamp.c in both processes), by turns,
//     on a broker that sends at once (set_tcp_nodelay) and, informative, on mosquitto's default;
//   - rate: commands kept 16 in flight against the bare loop's back-to-back requests, by turns,
//     with the CPU that every process on each path spends per command (on one CPU the ratio
//     of the two bounds the rate);
//   - the service's CPU time per command: getrusage (wait4) of a run of 10,000 commands against
//     a run without any, and its peak RSS with the two devices attached;
//   - idle CPU with status reads off, from the kernel's per-thread run time.
// The figures' names say the transport and whether the run was pinned to one CPU (taskset -c 0)
// or free. The rate's goal is meant where the device is the slower part (umockdev's server), the
// CPU goal where it costs the process next to nothing (the in-process usbfs preload); elsewhere
// they are printed without it.
//   - beside it, what libmosquitto and the loopback cost on their own for a command's answers:
//     bench/BareMqttResponder.c, which answers the same commands with the same four messages
//     and no device, under the same preload;
//   bench_daemon_vs_libusb KELVORAD BARE_REQUEST_LOOP SUBMIT_STAMP_PRELOAD MOSQUITTO
//                          BARE_MQTT_RESPONDER TRANSPORT

#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/SubmitStamp.h"

namespace {

using kelvora::bench::Fixed;
using kelvora::bench::Median;
using kelvora::bench::SpreadText;
using Clock = std::chrono::steady_clock;

constexpr int LatencyRounds = 400;
// On a broker with mosquitto's default (no set_tcp_nodelay): informative.
constexpr int DefaultBrokerRounds = 40;
constexpr int WarmUpRounds = 20;
constexpr int RateBlocks = 7;
constexpr int RateBlockCommands = 500;
constexpr int InFlight = 16;
constexpr int CpuCommands = 10000;
constexpr int CpuPairs = 3;
// The name that the bare MQTT responder answers for.
constexpr char BareMqttName[] = "bare-mqtt";
constexpr int IdleSeconds = 5;
constexpr auto Deadline = std::chrono::seconds(10);

constexpr double MedianAboveGoalMs = 0.5;
constexpr double P99AboveGoalMs = 2.0;
constexpr double CpuGoalUs = 20.0;
constexpr double RateGoal = 0.9;
constexpr double IdleGoalPercent = 0.1;
constexpr double RssGoalMiB = 8.0;

class CannotMeasure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The socket calls take the generic address type that every address family is cast to.
    auto* generic = reinterpret_cast<sockaddr*>(&address);  // NOLINT(*-reinterpret-cast)
    if (probe < 0 || bind(probe, generic, length) != 0 ||
        getsockname(probe, generic, &length) != 0) {
        throw CannotMeasure("no free loopback port");
    }
    close(probe);
    return ntohs(address.sin_port);
}

// A child process with, on request, pipes to its standard input and from its standard output.
class Child {
  public:
    Child(std::vector<std::string> command, const std::vector<std::string>& environment,
          bool withPipes, int keepFd = -1)
        : program_(std::filesystem::path(command.front()).filename().string()) {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (withPipes && (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0))
            throw CannotMeasure("no pipe for a child");
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (std::string& argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw CannotMeasure("fork failed");
        if (pid_ == 0) {
            if (withPipes) {
                dup2(toChild[0], STDIN_FILENO);
                dup2(fromChild[1], STDOUT_FILENO);
            }
            if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
            for (const std::string& variable : environment) {
                const std::size_t equals = variable.find('=');
                setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (withPipes) {
            close(toChild[0]);
            close(fromChild[1]);
            in_ = toChild[1];
            out_ = fdopen(fromChild[0], "r");
        }
    }
    ~Child() {
        if (in_ >= 0) close(in_);
        if (out_) std::fclose(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // Writes one line and reads one answer line, as a number.
    long long Ask(const std::string& line) {
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw CannotMeasure("the bare loop does not read");
        char answer[64] = {};
        if (!std::fgets(answer, sizeof answer, out_))
            throw CannotMeasure("the bare loop did not answer '" + line + "'");
        return std::atoll(answer);
    }

    // SIGTERM and the child's resource use; CannotMeasure when it does not end cleanly.
    rusage Stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, 0, &usage) != pid_ || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            reaped_ = true;
            throw CannotMeasure(program_ + " did not stop cleanly (status " +
                                std::to_string(status) + ")");
        }
        reaped_ = true;
        return usage;
    }

  private:
    std::string program_;
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
    bool reaped_ = false;
};

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The CPU time that the kernel counts for every thread of a process, in nanoseconds.
long long RunTimeNs(pid_t pid) {
    long long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns) total += ns;
    }
    return total;
}

double PeakRssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    throw CannotMeasure("no VmHWM for kelvorad");
}

// The broker: mosquitto on a free loopback port, with a configuration of its own.
class Broker {
  public:
    // noDelay: the broker sends each message at once (set_tcp_nodelay); mosquitto's default
    // leaves Nagle's algorithm on, which holds a small message back while an earlier one is
    // unacknowledged (with QoS 1 acknowledgements that cost about 40 ms a command).
    Broker(const std::string& mosquitto, bool noDelay) : port_(FreePort()) {
        char folder[] = "/tmp/kelvora-bench-XXXXXX";
        if (!mkdtemp(folder)) throw CannotMeasure("no temporary folder");
        folder_ = folder;
        std::ofstream(folder_ / "mosquitto.conf")
            << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\nlog_type error\n"
            << "log_type warning\n"
            << (noDelay ? "set_tcp_nodelay true\n" : "");
        std::ofstream(folder_ / "kelvorad.conf")
            << "[service]\nstatus-interval-ms = 0\nlog-level = warning\n";
        process_.emplace(
            std::vector<std::string>{mosquitto, "-c", (folder_ / "mosquitto.conf").string()},
            std::vector<std::string>{}, false);
    }
    ~Broker() {
        process_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }
    std::string Config() const { return (folder_ / "kelvorad.conf").string(); }

  private:
    int port_;
    std::filesystem::path folder_;
    std::optional<Child> process_;
};

// The benchmark's MQTT client: publishes commands and collects the state and availability
// messages that arrive, in its network thread.
class Client {
  public:
    explicit Client(int port) : client_(NewClient(this)) {
        if (!client_) throw CannotMeasure("mosquitto_new failed");
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* message) {
                static_cast<Client*>(self)->Arrived(message);
            });
        const Clock::time_point until = Clock::now() + Deadline;
        while (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
            if (Clock::now() > until) throw CannotMeasure("the broker does not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mosquitto_subscribe(client_, nullptr, "kelvora/+/state", 0);
        mosquitto_subscribe(client_, nullptr, "kelvora/+/availability", 0);
        if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
            throw CannotMeasure("mosquitto_loop_start failed");
    }
    ~Client() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Publish(const std::string& topic, const std::string& payload) {
        if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 0, false) != MOSQ_ERR_SUCCESS)
            throw CannotMeasure("the publish on " + topic + " failed");
    }

    // The names of the devices online, once there are `count`.
    std::vector<std::string> WaitOnline(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, Deadline, [&] { return online_.size() >= count; }))
            throw CannotMeasure("fewer than " + std::to_string(count) + " devices came online");
        return online_;
    }

    // Waits until `count` state messages of the device arrived since the last Forget.
    void WaitStates(const std::string& name, int count) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, Deadline, [&] { return states_[name] >= count; }))
            throw CannotMeasure("kelvorad published " + std::to_string(states_[name]) + " of " +
                                std::to_string(count) + " states of " + name);
    }

    // Forgets the states counted so far (ForgetAll: and the devices seen online).
    void Forget() {
        const std::lock_guard lock(mutex_);
        states_.clear();
    }
    void ForgetAll() {
        const std::lock_guard lock(mutex_);
        states_.clear();
        online_.clear();
    }

  private:
    static mosquitto* NewClient(void* self) {
        mosquitto_lib_init();
        return mosquitto_new(nullptr, true, self);
    }

    void Arrived(const mosquitto_message* message) {
        const std::string topic = message->topic;
        const std::string payload(static_cast<const char*>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen));
        const std::size_t first = topic.find('/');
        const std::size_t second = topic.find('/', first + 1);
        const std::string name = topic.substr(first + 1, second - first - 1);
        {
            const std::lock_guard lock(mutex_);
            if (topic.ends_with("/availability") && payload == "online") {
                if (std::find(online_.begin(), online_.end(), name) == online_.end())
                    online_.push_back(name);
            } else if (topic.ends_with("/state") && !message->retain) {
                ++states_[name];
            }
        }
        arrived_.notify_all();
    }

    mosquitto* client_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> online_;
    std::map<std::string, int> states_;
};

// The stamps of requests handed to the transport, from every process with the preload.
class Stamps {
  public:
    Stamps() {
        if (pipe2(fds_, O_CLOEXEC) != 0) throw CannotMeasure("no pipe for the stamps");
        // The preload must never block on a full pipe: a stamp it cannot write is missed, and
        // the wait for it says so.
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    }
    ~Stamps() {
        close(fds_[0]);
        close(fds_[1]);
    }
    Stamps(const Stamps&) = delete;
    Stamps& operator=(const Stamps&) = delete;

    int WriteFd() const { return fds_[1]; }

    // The next set-bit or reset-bit request of the process.
    long long Next(pid_t pid) {
        const Clock::time_point until = Clock::now() + Deadline;
        while (Clock::now() < until) {
            pollfd ready{fds_[0], POLLIN, 0};
            if (poll(&ready, 1, 1000) <= 0) continue;
            SubmitStamp stamp{};
            if (read(fds_[0], &stamp, sizeof stamp) != static_cast<ssize_t>(sizeof stamp))
                throw CannotMeasure("a torn stamp");
            if (stamp.pid == pid && (stamp.request == 2 || stamp.request == 3))
                return stamp.nanoseconds;
        }
        throw CannotMeasure("no request of process " + std::to_string(pid) +
                            " reached the "
                            "transport");
    }

    void Drain() {
        pollfd ready{fds_[0], POLLIN, 0};
        SubmitStamp stamp{};
        while (poll(&ready, 1, 0) > 0 && read(fds_[0], &stamp, sizeof stamp) > 0) {
        }
    }

  private:
    int fds_[2] = {-1, -1};
};

struct Programs {
    std::string kelvorad;
    std::string bareLoop;
    std::string preload;
    std::string bareMqtt;
};

// An informative figure: the median of `values`, with their spread over `over`.
void PrintMedian(const std::string& name, const std::vector<double>& values, int decimals,
                 const std::string& unit, const std::string& over) {
    kelvora::bench::PrintInformative(name, Fixed(Median(values), decimals), unit,
                                     SpreadText(values, decimals, over));
}

std::vector<std::string> PreloadEnvironment(const Programs& programs, const Stamps& stamps) {
    const char* existing = std::getenv("LD_PRELOAD");
    return {"LD_PRELOAD=" + programs.preload + (existing ? std::string(":") + existing : ""),
            "KELVORA_BENCH_STAMP_FD=" + std::to_string(stamps.WriteFd())};
}

std::unique_ptr<Child> StartService(const Programs& programs, const Broker& broker,
                                    const std::vector<std::string>& environment, int keepFd) {
    return std::make_unique<Child>(
        std::vector<std::string>{programs.kelvorad, "--config", broker.Config(), "--broker",
                                 "127.0.0.1:" + std::to_string(broker.Port())},
        environment, false, keepFd);
}

// Starts the service and waits until both devices are online with their first state; the name
// of the first.
std::string StartAndAttach(Client& client, std::unique_ptr<Child>& service,
                           const Programs& programs, const Broker& broker,
                           const std::vector<std::string>& environment, int keepFd) {
    client.ForgetAll();
    service = StartService(programs, broker, environment, keepFd);
    const std::vector<std::string> names = client.WaitOnline(2);
    for (const std::string& name : names)
        client.WaitStates(name, 1);
    client.Forget();
    return names.front();
}

std::string BitTopic(const std::string& name) {
    return "kelvora/" + name + "/bit/3/set";
}

// Commands toggling bit 3, `InFlight` at a time; returns the seconds from the first publish to
// the last state.
double RunCommands(Client& client, const std::string& name, int commands, bool& on) {
    client.Forget();
    const Clock::time_point start = Clock::now();
    for (int sent = 0; sent < commands; ++sent) {
        if (sent >= InFlight) client.WaitStates(name, sent - InFlight + 1);
        on = !on;
        client.Publish(BitTopic(name), on ? "ON" : "OFF");
    }
    client.WaitStates(name, commands);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// With goals on a broker that sends at once; informative on one with mosquitto's default.
void MeasureLatency(const Programs& programs, Broker& broker, Client& client, std::string label,
                    bool noDelay) {
    const int rounds = noDelay ? LatencyRounds : DefaultBrokerRounds;
    if (!noDelay) label = ", broker default" + label;
    Stamps stamps;
    const std::vector<std::string> environment = PreloadEnvironment(programs, stamps);
    std::unique_ptr<Child> service;
    const std::string name =
        StartAndAttach(client, service, programs, broker, environment, stamps.WriteFd());
    Child bare({programs.bareLoop}, environment, true, stamps.WriteFd());

    std::vector<double> serviceMs;
    std::vector<double> bareMs;
    std::vector<double> aboveMs;
    bool on = false;
    for (int round = 0; round < WarmUpRounds + rounds; ++round) {
        double ours = 0;
        double theirs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            stamps.Drain();
            if ((turn == 0) == (round % 2 == 0)) {
                client.Forget();
                on = !on;
                const long long start = NowNs();
                client.Publish(BitTopic(name), on ? "ON" : "OFF");
                ours = static_cast<double>(stamps.Next(service->Pid()) - start) / 1e6;
                client.WaitStates(name, 1);
            } else {
                const long long start = bare.Ask(on ? "one 1\n" : "one 0\n");
                theirs = static_cast<double>(stamps.Next(bare.Pid()) - start) / 1e6;
            }
        }
        if (round < WarmUpRounds) continue;
        serviceMs.push_back(ours);
        bareMs.push_back(theirs);
        aboveMs.push_back(ours - theirs);
    }
    service->Stop();

    std::printf("latency to the transport, %d rounds by turns, on a broker %s:\n", rounds,
                noDelay ? "with set_tcp_nodelay" : "with mosquitto's default");
    PrintMedian("kelvorad command, median" + label, serviceMs, 3, "ms", "rounds");
    kelvora::bench::PrintInformative("kelvorad command, p99" + label,
                                     Fixed(Percentile(serviceMs, 0.99), 3), "ms");
    PrintMedian("bare libusb request, median" + label, bareMs, 3, "ms", "rounds");
    kelvora::bench::PrintInformative("bare libusb request, p99" + label,
                                     Fixed(Percentile(bareMs, 0.99), 3), "ms");
    const double aboveMedian = Median(serviceMs) - Median(bareMs);
    const double aboveP99 = Percentile(serviceMs, 0.99) - Percentile(bareMs, 0.99);
    if (!noDelay) {
        kelvora::bench::PrintInformative("kelvorad latency above bare libusb, median" + label,
                                         Fixed(aboveMedian, 3), "ms",
                                         SpreadText(aboveMs, 3, "rounds' differences"));
        return;
    }
    kelvora::bench::PrintFigure("kelvorad latency above bare libusb, median" + label,
                                Fixed(aboveMedian, 3), "ms", "<= " + Fixed(MedianAboveGoalMs, 1),
                                aboveMedian <= MedianAboveGoalMs,
                                SpreadText(aboveMs, 3, "rounds' differences"));
    kelvora::bench::PrintFigure("kelvorad latency above bare libusb, p99" + label,
                                Fixed(aboveP99, 3), "ms", "<= " + Fixed(P99AboveGoalMs, 1),
                                aboveP99 <= P99AboveGoalMs);
}

// A figure with its goal where the goal applies on this transport, else informative.
void Report(bool withGoal, const std::string& name, const std::string& value,
            const std::string& unit, const std::string& goal, bool met, const std::string& spread) {
    if (withGoal) {
        kelvora::bench::PrintFigure(name, value, unit, goal, met, spread);
    } else {
        kelvora::bench::PrintInformative(name, value, unit, spread);
    }
}

// The rate's goal holds where the device is the slower part (umockdev's server); the CPU goal
// where the device costs the process next to nothing (the in-process usbfs preload).
void MeasureRate(const Programs& programs, Broker& broker, Client& client, const std::string& label,
                 bool deviceIsSlower) {
    std::unique_ptr<Child> service;
    const std::string name = StartAndAttach(client, service, programs, broker, {}, -1);
    Child bare({programs.bareLoop}, {}, true);
    // The CPU of every process on a command's path: the launcher (which serves the device on
    // umockdev's server), this program (the client), the broker, and the service or the loop.
    const pid_t launcher = getppid();
    const auto pathNs = [&](pid_t own) {
        return RunTimeNs(launcher) + RunTimeNs(getpid()) + RunTimeNs(broker.Pid()) + RunTimeNs(own);
    };
    std::vector<double> ratios;
    std::vector<double> serviceRates;
    std::vector<double> bareRates;
    std::vector<double> servicePathUs;
    std::vector<double> barePathUs;
    bool on = false;
    for (int block = 0; block < RateBlocks; ++block) {
        double ours = 0;
        double theirs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (block % 2 == 0)) {
                const long long before = pathNs(service->Pid());
                ours = RateBlockCommands / RunCommands(client, name, RateBlockCommands, on);
                servicePathUs.push_back(static_cast<double>(pathNs(service->Pid()) - before) / 1e3 /
                                        RateBlockCommands);
            } else {
                const long long before = pathNs(bare.Pid());
                const long long ns = bare.Ask("burst " + std::to_string(RateBlockCommands) + "\n");
                theirs = RateBlockCommands / (static_cast<double>(ns) / 1e9);
                barePathUs.push_back(static_cast<double>(pathNs(bare.Pid()) - before) / 1e3 /
                                     RateBlockCommands);
            }
        }
        serviceRates.push_back(ours);
        bareRates.push_back(theirs);
        ratios.push_back(ours / theirs);
    }
    service->Stop();
    std::printf("rate, %d blocks of %d by turns, %d commands in flight:\n", RateBlocks,
                RateBlockCommands, InFlight);
    PrintMedian("kelvorad commands per second" + label, serviceRates, 0, "/s", "blocks");
    PrintMedian("bare libusb requests per second" + label, bareRates, 0, "/s", "blocks");
    // On one CPU the rate can be no higher than the ratio of these two.
    PrintMedian("CPU per command of its whole path: launcher, client, broker, kelvorad" + label,
                servicePathUs, 1, "us", "blocks");
    PrintMedian("CPU per request of the bare path: launcher, bare libusb loop" + label, barePathUs,
                1, "us", "blocks");
    const double ratio = Median(ratios);
    Report(deviceIsSlower, "kelvorad rate/bare libusb rate" + label, Fixed(ratio, 3), "",
           ">= " + Fixed(RateGoal, 1), ratio >= RateGoal, SpreadText(ratios, 3, "blocks"));
}

void MeasureCost(const Programs& programs, Broker& broker, Client& client, const std::string& label,
                 bool deviceIsSlower) {
    std::vector<double> perCommandUs;
    std::vector<double> systemUs;
    std::vector<double> runTimeUs;
    std::vector<double> idlePercent;
    std::vector<double> rssMiB;
    for (int pair = 0; pair < CpuPairs; ++pair) {
        rusage busy{};
        rusage idle{};
        for (int turn = 0; turn < 2; ++turn) {
            std::unique_ptr<Child> service;
            const std::string name = StartAndAttach(client, service, programs, broker, {}, -1);
            if ((turn == 0) == (pair % 2 == 0)) {
                bool on = false;
                const long long before = RunTimeNs(service->Pid());
                RunCommands(client, name, CpuCommands, on);
                runTimeUs.push_back(static_cast<double>(RunTimeNs(service->Pid()) - before) / 1e3 /
                                    CpuCommands);
                rssMiB.push_back(PeakRssMiB(service->Pid()));
                busy = service->Stop();
            } else {
                // Status reads are off: what it spends now is its idle cost.
                const long long before = RunTimeNs(service->Pid());
                const Clock::time_point start = Clock::now();
                std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                idlePercent.push_back(static_cast<double>(RunTimeNs(service->Pid()) - before) /
                                      1e9 / seconds * 100.0);
                idle = service->Stop();
            }
        }
        const double system = Seconds(busy.ru_stime) - Seconds(idle.ru_stime);
        const double user = Seconds(busy.ru_utime) - Seconds(idle.ru_utime);
        perCommandUs.push_back((user + system) * 1e6 / CpuCommands);
        systemUs.push_back(system * 1e6 / CpuCommands);
    }
    // What the transport's client side costs a process for one request, without any service.
    std::vector<double> bareUs;
    {
        Child bare({programs.bareLoop}, {}, true);
        for (int run = 0; run < CpuPairs; ++run) {
            const long long before = RunTimeNs(bare.Pid());
            bare.Ask("burst " + std::to_string(CpuCommands) + "\n");
            bareUs.push_back(static_cast<double>(RunTimeNs(bare.Pid()) - before) / 1e3 /
                             CpuCommands);
        }
    }
    // What libmosquitto and the loopback cost on their own for a command and its answers: under
    // the launcher's preload, as kelvorad runs here, and without it, as on a real bus.
    std::vector<double> mqttUs;
    std::vector<double> mqttNativeUs;
    for (const bool preloaded : {true, false}) {
        client.ForgetAll();
        std::vector<std::string> environment;
        if (!preloaded) environment.emplace_back("LD_PRELOAD=");
        Child responder({programs.bareMqtt, std::to_string(broker.Port()), BareMqttName},
                        environment, false);
        client.WaitOnline(1);
        bool on = false;
        for (int run = 0; run < CpuPairs; ++run) {
            const long long before = RunTimeNs(responder.Pid());
            RunCommands(client, BareMqttName, CpuCommands, on);
            (preloaded ? mqttUs : mqttNativeUs)
                .push_back(static_cast<double>(RunTimeNs(responder.Pid()) - before) / 1e3 /
                           CpuCommands);
        }
        responder.Stop();
    }
    std::printf("cost, %d pairs of a run of %d commands and a run without:\n", CpuPairs,
                CpuCommands);
    PrintMedian("bare libusb CPU per request on this transport" + label, bareUs, 2, "us", "runs");
    PrintMedian("libmosquitto alone, the same command and four answers, CPU per command" + label,
                mqttUs, 2, "us", "runs");
    PrintMedian("libmosquitto alone, the same, without the launcher's preload" + label,
                mqttNativeUs, 2, "us", "runs");
    PrintMedian("kelvorad CPU per command from its threads' run time" + label, runTimeUs, 2, "us",
                "runs");
    PrintMedian("kelvorad CPU per command in the kernel (getrusage)" + label, systemUs, 2, "us",
                "pairs");
    const double perCommand = Median(perCommandUs);
    kelvora::bench::PrintInformative("kelvorad CPU per command above those two (getrusage)" + label,
                                     Fixed(perCommand - Median(mqttUs) - Median(bareUs), 2), "us",
                                     "(the medians' difference)");
    Report(!deviceIsSlower, "kelvorad CPU per command (getrusage)" + label, Fixed(perCommand, 2),
           "us", "<= " + Fixed(CpuGoalUs, 0), perCommand <= CpuGoalUs,
           SpreadText(perCommandUs, 2, "pairs"));
    const double idleShare = Median(idlePercent);
    kelvora::bench::PrintFigure("kelvorad idle CPU, status reads off" + label, Fixed(idleShare, 4),
                                "% of a core", "<= " + Fixed(IdleGoalPercent, 1),
                                idleShare <= IdleGoalPercent, SpreadText(idlePercent, 4, "runs"));
    const double rss = *std::max_element(rssMiB.begin(), rssMiB.end());
    kelvora::bench::PrintFigure("kelvorad peak RSS, two devices, after 10,000 commands" + label,
                                Fixed(rss, 2), "MiB", "<= " + Fixed(RssGoalMiB, 0),
                                rss <= RssGoalMiB, SpreadText(rssMiB, 2, "runs"));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 7 || (std::strcmp(argv[6], "usbfs-preload") != 0 &&
                      std::strcmp(argv[6], "umockdev-server") != 0)) {
        std::fprintf(stderr,
                     "usage: bench_daemon_vs_libusb KELVORAD BARE_REQUEST_LOOP "
                     "SUBMIT_STAMP_PRELOAD MOSQUITTO BARE_MQTT_RESPONDER "
                     "usbfs-preload|umockdev-server\n"
                     "(the launcher's transport that it runs under)\n");
        return 2;
    }
    const std::string transport = argv[6];
    const bool deviceIsSlower = transport == "umockdev-server";
    const Programs programs{argv[1], argv[2], argv[3], argv[5]};
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const bool pinned = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
    const std::string label = " (" + transport + (pinned ? ", pinned)" : ", free)");
    std::printf("kelvorad against bare libusb on the virtual device's %s, %s\n", transport.c_str(),
                pinned ? "pinned to one CPU" : "on any CPU");
    try {
        {
            Broker broker(argv[4], true);
            Client client(broker.Port());
            MeasureLatency(programs, broker, client, label, true);
            MeasureRate(programs, broker, client, label, deviceIsSlower);
            MeasureCost(programs, broker, client, label, deviceIsSlower);
        }
        Broker broker(argv[4], false);
        Client client(broker.Port());
        MeasureLatency(programs, broker, client, label, false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_daemon_vs_libusb: cannot measure: %s\n", error.what());
        return 1;
    }
    return 0;
}
