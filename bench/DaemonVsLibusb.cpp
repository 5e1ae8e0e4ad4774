// SPDX-License-Identifier: MIT
// What the service kelvorad costs on top of the device: a command published on a loopback
// broker against the same request from a bare libusb loop, on the same virtual transport, run
// under kelvora-virtual-device:
//   - latency: from the publish (or the bare loop's call) until the request is handed to the
//     transport (the usbfs SUBMITURB, stamped by bench/SubmitStamp.c in both processes), by turns,
//     on a broker that sends at once (set_tcp_nodelay) and, informative, on mosquitto's default;
//   - rate: commands kept 16 in flight against the bare loop's back-to-back requests, by turns,
//     with the CPU that every process on each path spends per command. Its goal is taken on one
//     device of realistic speed (realistic-device: the launcher's `--device 16c0:05dc
//     --delay-ms 1`), which the service and the bare loop wait for alike;
//   - the service's CPU per command beside libmosquitto alone (bench/BareMqttResponder.c: the
//     same commands, the same four answers, no device, under the same preload) and beside a plain
//     socket (bench/BareSocketResponder.c: one recv and the same four sends), all three at once
//     and by turns, as ratios round by round (usbfs-preload);
//   - its CPU by getrusage over 10,000 commands against a run without any, its peak RSS with the
//     devices attached, and its idle CPU with status reads off, from the kernel's run time.
// The figures' names say the mode and whether the run was pinned to one CPU (taskset -c 0) or
// free.
//   bench_daemon_vs_libusb KELVORAD BARE_REQUEST_LOOP SUBMIT_STAMP_PRELOAD MOSQUITTO
//                          BARE_MQTT_RESPONDER BARE_SOCKET_RESPONDER MODE

#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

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
#include "bench/ServiceBench.h"
#include "bench/SubmitStamp.h"

namespace {

using kelvora::bench::BitTopic;
using kelvora::bench::Broker;
using kelvora::bench::CannotMeasure;
using kelvora::bench::Child;
using kelvora::bench::Client;
using kelvora::bench::Clock;
using kelvora::bench::Deadline;
using kelvora::bench::Fixed;
using kelvora::bench::Median;
using kelvora::bench::NowNs;
using kelvora::bench::PeakRssMiB;
using kelvora::bench::Percentile;
using kelvora::bench::PrintMedian;
using kelvora::bench::RunTimeNs;
using kelvora::bench::Seconds;
using kelvora::bench::SpreadText;

constexpr int LatencyRounds = 400;
// On a broker with mosquitto's default (no set_tcp_nodelay): informative.
constexpr int DefaultBrokerRounds = 40;
constexpr int WarmUpRounds = 20;
constexpr int RateBlocks = 7;
constexpr int RateBlockCommands = 500;
constexpr int InFlight = 16;
constexpr int CpuCommands = 10000;
constexpr int CpuPairs = 3;
// The service, libmosquitto alone and the plain socket side by side: rounds of a block each.
constexpr int BesideRounds = 9;
constexpr int BesideBlockCommands = 2000;
// The name that the bare MQTT responder answers for.
constexpr char BareMqttName[] = "bare-mqtt";
constexpr int IdleSeconds = 5;

constexpr double MedianAboveGoalMs = 0.5;
constexpr double P99AboveGoalMs = 2.0;
constexpr double CpuOverResponderGoal = 1.2;
constexpr double CpuOverSocketGoal = 2.5;
constexpr double RateGoal = 0.95;
constexpr double IdleGoalPercent = 0.1;
constexpr double RssGoalMiB = 8.0;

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
    std::string bareSocket;
    // The Kelvoras that the launcher plugged in, each of which the service attaches.
    std::size_t devices;
};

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

// Starts the service and waits until every device is online with its first state; the name of
// the first.
std::string StartAndAttach(Client& client, std::unique_ptr<Child>& service,
                           const Programs& programs, const Broker& broker,
                           const std::vector<std::string>& environment, int keepFd) {
    client.ForgetAll();
    service = StartService(programs, broker, environment, keepFd);
    const std::vector<std::string> names = client.WaitOnline(programs.devices);
    for (const std::string& name : names)
        client.WaitStates(name, 1);
    client.Forget();
    return names.front();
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

// The rate's goal holds on a device of realistic speed (an answer after 1 ms), where the service
// and the bare loop wait for the same device; on the launcher's instant device and on umockdev's
// server (where the launcher's worker and the second device cost the service's side only) the
// figures are informative.
void MeasureRate(const Programs& programs, Broker& broker, Client& client, const std::string& label,
                 bool withGoal) {
    std::unique_ptr<Child> service;
    const std::string name = StartAndAttach(client, service, programs, broker, {}, -1);
    Child bare({programs.bareLoop}, {}, true);
    // The CPU of every process on a command's path: the launcher (which serves the device on
    // umockdev's server), this program (the client), the broker, and the service or the loop.
    const pid_t launcher = getppid();
    const auto partsNs = [&](pid_t own) {
        return std::vector<long long>{RunTimeNs(launcher), RunTimeNs(getpid()),
                                      RunTimeNs(broker.Pid()), RunTimeNs(own)};
    };
    const auto pathNs = [&](pid_t own) {
        const std::vector<long long> parts = partsNs(own);
        return parts[0] + parts[1] + parts[2] + parts[3];
    };
    // The service's blocks, process by process: which of them the path's CPU goes to.
    const char* partNames[] = {"the launcher", "the client (this program)", "the broker",
                               "kelvorad"};
    std::vector<std::vector<double>> partUs(4);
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
                const std::vector<long long> before = partsNs(service->Pid());
                ours = RateBlockCommands / RunCommands(client, name, RateBlockCommands, on);
                const std::vector<long long> after = partsNs(service->Pid());
                double pathUs = 0;
                for (std::size_t part = 0; part < partUs.size(); ++part) {
                    const double us =
                        static_cast<double>(after[part] - before[part]) / 1e3 / RateBlockCommands;
                    partUs[part].push_back(us);
                    pathUs += us;
                }
                servicePathUs.push_back(pathUs);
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
    for (std::size_t part = 0; part < partUs.size(); ++part) {
        PrintMedian(std::string("  of which ") + partNames[part] + label, partUs[part], 1, "us",
                    "blocks");
    }
    PrintMedian("CPU per request of the bare path: launcher, bare libusb loop" + label, barePathUs,
                1, "us", "blocks");
    const double ratio = Median(ratios);
    Report(withGoal, "kelvorad rate/bare libusb rate" + label, Fixed(ratio, 3), "",
           ">= " + Fixed(RateGoal, 2), ratio >= RateGoal, SpreadText(ratios, 3, "blocks"));
}

// The floor of a command's CPU: bench/BareSocketResponder.c on a TCP connection of this program,
// one recv and the four answers' sends per command, driven `InFlight` at a time.
class SocketFloor {
  public:
    explicit SocketFloor(const std::string& program) : process_({program, BareMqttName}, {}, true) {
        std::istringstream line(process_.ReadLine());
        int port = 0;
        line >> port >> commandBytes_ >> answerBytes_;
        if (!line || port <= 0) throw CannotMeasure("the socket floor did not tell its port");
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // A wait for an answer is bounded: a floor that stops answering ends the measurement.
        timeval limit{std::chrono::duration_cast<std::chrono::seconds>(Deadline).count(), 0};
        const int on = 1;
        // NOLINTNEXTLINE(*-reinterpret-cast): the socket calls take the generic address type
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            throw CannotMeasure("no connection to the socket floor");
    }
    ~SocketFloor() {
        if (fd_ >= 0) close(fd_);
    }
    SocketFloor(const SocketFloor&) = delete;
    SocketFloor& operator=(const SocketFloor&) = delete;

    pid_t Pid() const { return process_.Pid(); }

    void Run(int commands) {
        const std::vector<char> command(commandBytes_, 'c');
        std::vector<char> answer(answerBytes_);
        int sent = 0;
        for (int answered = 0; answered < commands; ++answered) {
            for (; sent < commands && sent < answered + InFlight; ++sent) {
                if (send(fd_, command.data(), command.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(command.size()))
                    throw CannotMeasure("the socket floor takes no command");
            }
            if (recv(fd_, answer.data(), answer.size(), MSG_WAITALL) !=
                static_cast<ssize_t>(answer.size()))
                throw CannotMeasure("the socket floor did not answer");
        }
    }

  private:
    Child process_;
    std::size_t commandBytes_ = 0;
    std::size_t answerBytes_ = 0;
    int fd_ = -1;
};

// The service's CPU per command beside libmosquitto alone answering the same commands with the
// same four messages (under the same preload), and beside the plain-socket floor: all three run
// at once and take blocks of the same commands by turns, the order turning; each one's CPU is
// its threads' run time over its block, and the ratios are taken round by round.
void MeasureCpuBeside(const Programs& programs, Broker& broker, Client& client,
                      const std::string& label, bool withGoals) {
    std::unique_ptr<Child> service;
    const std::string name = StartAndAttach(client, service, programs, broker, {}, -1);
    Child responder({programs.bareMqtt, std::to_string(broker.Port()), BareMqttName}, {}, false);
    client.WaitOnline(programs.devices + 1);
    SocketFloor floor(programs.bareSocket);
    std::vector<double> serviceUs;
    std::vector<double> responderUs;
    std::vector<double> floorUs;
    std::vector<double> overResponder;
    std::vector<double> overFloor;
    bool serviceOn = false;
    bool responderOn = false;
    const auto perCommandUs = [](long long ns) {
        return static_cast<double>(ns) / 1e3 / BesideBlockCommands;
    };
    for (int round = 0; round < BesideRounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((turn + round) % 3) {
                case 0: {
                    const long long before = RunTimeNs(service->Pid());
                    RunCommands(client, name, BesideBlockCommands, serviceOn);
                    serviceUs.push_back(perCommandUs(RunTimeNs(service->Pid()) - before));
                    break;
                }
                case 1: {
                    const long long before = RunTimeNs(responder.Pid());
                    RunCommands(client, BareMqttName, BesideBlockCommands, responderOn);
                    responderUs.push_back(perCommandUs(RunTimeNs(responder.Pid()) - before));
                    break;
                }
                default: {
                    const long long before = RunTimeNs(floor.Pid());
                    floor.Run(BesideBlockCommands);
                    floorUs.push_back(perCommandUs(RunTimeNs(floor.Pid()) - before));
                    break;
                }
            }
        }
        overResponder.push_back(serviceUs.back() / responderUs.back());
        overFloor.push_back(serviceUs.back() / floorUs.back());
    }
    responder.Stop();
    service->Stop();
    std::printf("CPU per command side by side, %d rounds of %d commands each, %d in flight:\n",
                BesideRounds, BesideBlockCommands, InFlight);
    PrintMedian("kelvorad CPU per command" + label, serviceUs, 2, "us", "rounds");
    PrintMedian("libmosquitto alone, the same command and four answers, CPU per command" + label,
                responderUs, 2, "us", "rounds");
    PrintMedian("plain socket, one recv and the four answers' sends, CPU per command" + label,
                floorUs, 2, "us", "rounds");
    const double responderRatio = Median(overResponder);
    const double floorRatio = Median(overFloor);
    Report(withGoals, "kelvorad CPU per command/libmosquitto alone" + label,
           Fixed(responderRatio, 3), "", "<= " + Fixed(CpuOverResponderGoal, 1),
           responderRatio <= CpuOverResponderGoal, SpreadText(overResponder, 3, "rounds"));
    Report(withGoals, "kelvorad CPU per command/plain socket" + label, Fixed(floorRatio, 3), "",
           "<= " + Fixed(CpuOverSocketGoal, 1), floorRatio <= CpuOverSocketGoal,
           SpreadText(overFloor, 3, "rounds"));
}

void MeasureCost(const Programs& programs, Broker& broker, Client& client,
                 const std::string& label) {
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
    // What libmosquitto and the loopback cost on their own for a command and its answers
    // without the launcher's preload, as on a real bus (under it: beside the service above).
    std::vector<double> mqttNativeUs;
    {
        client.ForgetAll();
        Child responder({programs.bareMqtt, std::to_string(broker.Port()), BareMqttName},
                        {"LD_PRELOAD="}, false);
        client.WaitOnline(1);
        bool on = false;
        for (int run = 0; run < CpuPairs; ++run) {
            const long long before = RunTimeNs(responder.Pid());
            RunCommands(client, BareMqttName, CpuCommands, on);
            mqttNativeUs.push_back(static_cast<double>(RunTimeNs(responder.Pid()) - before) / 1e3 /
                                   CpuCommands);
        }
        responder.Stop();
    }
    std::printf("cost, %d pairs of a run of %d commands and a run without:\n", CpuPairs,
                CpuCommands);
    PrintMedian("bare libusb CPU per request on this transport" + label, bareUs, 2, "us", "runs");
    PrintMedian("libmosquitto alone, the same, without the launcher's preload" + label,
                mqttNativeUs, 2, "us", "runs");
    PrintMedian("kelvorad CPU per command from its threads' run time" + label, runTimeUs, 2, "us",
                "runs");
    PrintMedian("kelvorad CPU per command in the kernel (getrusage)" + label, systemUs, 2, "us",
                "pairs");
    PrintMedian("kelvorad CPU per command (getrusage)" + label, perCommandUs, 2, "us", "pairs");
    const double idleShare = Median(idlePercent);
    kelvora::bench::PrintFigure("kelvorad idle CPU, status reads off" + label, Fixed(idleShare, 4),
                                "% of a core", "<= " + Fixed(IdleGoalPercent, 1),
                                idleShare <= IdleGoalPercent, SpreadText(idlePercent, 4, "runs"));
    const double rss = *std::max_element(rssMiB.begin(), rssMiB.end());
    kelvora::bench::PrintFigure("kelvorad peak RSS, " + std::to_string(programs.devices) +
                                    " devices, after 10,000 commands" + label,
                                Fixed(rss, 2), "MiB", "<= " + Fixed(RssGoalMiB, 0),
                                rss <= RssGoalMiB, SpreadText(rssMiB, 2, "runs"));
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc == 8 ? argv[7] : "";
    if (mode != "usbfs-preload" && mode != "umockdev-server" && mode != "realistic-device") {
        std::fprintf(stderr,
                     "usage: bench_daemon_vs_libusb KELVORAD BARE_REQUEST_LOOP "
                     "SUBMIT_STAMP_PRELOAD MOSQUITTO BARE_MQTT_RESPONDER BARE_SOCKET_RESPONDER "
                     "usbfs-preload|umockdev-server|realistic-device\n"
                     "(the launcher's transport that it runs under, with two devices; or its "
                     "in-process transport with one device that answers after 1 ms)\n");
        return 2;
    }
    const bool realistic = mode == "realistic-device";
    const Programs programs{argv[1], argv[2], argv[3], argv[5], argv[6], realistic ? 1U : 2U};
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const bool pinned = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
    const std::string label = " (" + mode + (pinned ? ", pinned)" : ", free)");
    std::printf("kelvorad against bare libusb on the virtual device's %s, %s\n", mode.c_str(),
                pinned ? "pinned to one CPU" : "on any CPU");
    try {
        Broker broker(argv[4], true);
        Client client(broker.Port());
        if (realistic) {
            MeasureRate(programs, broker, client, label, true);
            return 0;
        }
        MeasureLatency(programs, broker, client, label, true);
        MeasureRate(programs, broker, client, label, false);
        if (mode == "usbfs-preload") MeasureCpuBeside(programs, broker, client, label, true);
        MeasureCost(programs, broker, client, label);
        Broker defaultBroker(argv[4], false);
        Client defaultClient(defaultBroker.Port());
        MeasureLatency(programs, defaultBroker, defaultClient, label, false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_daemon_vs_libusb: cannot measure: %s\n", error.what());
        return 1;
    }
    return 0;
}
