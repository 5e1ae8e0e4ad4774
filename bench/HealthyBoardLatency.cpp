// SPDX-License-Identifier: MIT
// Whether one Kelvora holds up the others: the latency of a command to a healthy Kelvora (from
// its publish to its state message) while the other Kelvora of the same service is silent
// (launcher control `silent 1`), slow (`--delay-ms`) or stalling (`--stall` of the bit
// requests), against the same command with both Kelvoras healthy. Four services run at once on
// one loopback mosquitto, each with its two virtual Kelvoras under a launcher of its own; in
// rounds, the order of the four turning, each gets a block: one command to its first Kelvora
// (the faulty one, answered or not), then commands to the healthy one, one at a time. The figure
// is what the fault adds to the healthy Kelvora's p99.
//   bench_healthy_board_latency LAUNCHER KELVORAD MOSQUITTO

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/ServiceBench.h"

namespace {

using kelvora::bench::BitTopic;
using kelvora::bench::Broker;
using kelvora::bench::CannotMeasure;
using kelvora::bench::Child;
using kelvora::bench::Client;
using kelvora::bench::Clock;
using kelvora::bench::Fixed;
using kelvora::bench::Median;
using kelvora::bench::Percentile;
using kelvora::bench::SpreadText;

// A silent Kelvora's command takes the service's 5 s timeout: few of those, many healthy ones,
// so that each block's first healthy commands are 1 in 50 (p99 sees them) and a service that
// waits for the silent one ends in well under a minute.
constexpr int Rounds = 5;
constexpr int HealthyPerBlock = 50;
constexpr int WarmUpCommands = 10;
constexpr char SlowDelayMs[] = "200";
constexpr double AddedP99GoalMs = 20.0;
// Longer than the service's 5 s timeout with a status read of the faulty Kelvora before it.
constexpr auto CommandDeadline = std::chrono::seconds(15);
constexpr auto StartDeadline = std::chrono::seconds(30);
// How long a launcher's control line may take to reach the device, before the blocks begin.
constexpr auto ControlSettle = std::chrono::milliseconds(500);

struct Condition {
    std::string name;
    std::vector<std::string> launcherOptions;
    bool silenced;
};

// One service under its own launcher, with a faulty Kelvora (the launcher's first, at 1-1,
// where its faults apply) and a healthy one (1-2), under the prefix PREFIX and names of its own.
class Bench {
  public:
    Bench(const Condition& condition, const std::string& launcher, const std::string& kelvorad,
          const Broker& broker, const std::filesystem::path& folder)
        : condition_(condition.name),
          prefix_("iso-" + condition.name),
          faulty_(condition.name + "-faulty"),
          healthy_(condition.name + "-healthy"),
          control_(folder / (condition.name + ".control")),
          silenced_(condition.silenced) {
        const std::filesystem::path config = folder / (condition.name + ".conf");
        std::ofstream(config) << "[broker]\nclient-id = bench-" << prefix_ << "\n"
                              << "[service]\nprefix = " << prefix_ << "\nlog-level = error\n"
                              << "[compat]\ntopics = false\n"
                              << "[names]\n"
                              << faulty_ << " = 1-1\n"
                              << healthy_ << " = 1-2\n";
        std::vector<std::string> command{launcher,    "--control", control_.string(), "--device",
                                         "16c0:05dc", "--device",  "16c0:05dc"};
        command.insert(command.end(), condition.launcherOptions.begin(),
                       condition.launcherOptions.end());
        command.insert(command.end(), {"--", kelvorad, "--config", config.string(), "--broker",
                                       "127.0.0.1:" + std::to_string(broker.Port())});
        process_ = std::make_unique<Child>(command, std::vector<std::string>{}, false);
    }

    const std::string& ConditionName() const { return condition_; }
    const std::string& Healthy() const { return healthy_; }

    // Once both Kelvoras are online: the fault that a control line makes.
    void Prepare() {
        if (!silenced_) return;
        // Without a reader (a launcher that has gone) the open fails instead of waiting.
        const int pipe = open(control_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string line = "silent 1\n";
        const bool written =
            pipe >= 0 && write(pipe, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (pipe >= 0) close(pipe);
        if (!written) throw CannotMeasure("the launcher's control pipe takes no line");
    }

    // One command to the faulty Kelvora, not waited for.
    void CommandFaulty(Client& client) {
        faultyOn_ = !faultyOn_;
        client.Publish(BitTopic(faulty_, prefix_), faultyOn_ ? "ON" : "OFF");
    }

    // One command to the healthy Kelvora; milliseconds from its publish to its state.
    double CommandHealthy(Client& client) {
        client.Forget();
        healthyOn_ = !healthyOn_;
        const Clock::time_point start = Clock::now();
        client.Publish(BitTopic(healthy_, prefix_), healthyOn_ ? "ON" : "OFF");
        client.WaitStates(healthy_, 1, CommandDeadline);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    void Stop() { process_->Stop(); }

  private:
    std::string condition_;
    std::string prefix_;
    std::string faulty_;
    std::string healthy_;
    std::filesystem::path control_;
    bool silenced_;
    bool faultyOn_ = false;
    bool healthyOn_ = false;
    std::unique_ptr<Child> process_;
};

struct Latencies {
    std::vector<double> all;
    std::vector<double> blockLargest;
};

void Report(const std::string& label, const std::vector<Condition>& conditions,
            const std::map<std::string, Latencies>& measured) {
    const Latencies& healthy = measured.at("healthy");
    const double baseP99 = Percentile(healthy.all, 0.99);
    for (const Condition& condition : conditions) {
        const Latencies& latencies = measured.at(condition.name);
        const std::string name = "healthy Kelvora's command, the other " + condition.name;
        kelvora::bench::PrintInformative(name + ", median" += label,
                                         Fixed(Median(latencies.all), 3), "ms");
        kelvora::bench::PrintInformative(name + ", p99" += label,
                                         Fixed(Percentile(latencies.all, 0.99), 3), "ms",
                                         SpreadText(latencies.blockLargest, 3, "blocks' largest"));
    }
    for (const Condition& condition : conditions) {
        if (condition.name == "healthy") continue;
        const double added = Percentile(measured.at(condition.name).all, 0.99) - baseP99;
        kelvora::bench::PrintFigure(
            "kelvorad p99 added to a healthy Kelvora's command, the other " + condition.name +
                label,
            Fixed(added, 3), "ms", "<= " + Fixed(AddedP99GoalMs, 0), added <= AddedP99GoalMs);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_healthy_board_latency LAUNCHER KELVORAD MOSQUITTO\n");
        return 2;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const bool pinned = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
    const std::string label = pinned ? " (pinned)" : " (free)";
    const std::vector<Condition> conditions{
        {"healthy", {}, false},
        {"silent", {}, true},
        {"slow", {"--delay-ms", SlowDelayMs}, false},
        {"stalling", {"--stall", "2", "--stall", "3"}, false},
    };
    std::printf(
        "a healthy Kelvora's command while the other Kelvora of its service is silent, "
        "slow (%s ms an answer) or stalling, against both healthy; %d rounds of one "
        "command to the other and %d to the healthy one, %s\n",
        SlowDelayMs, Rounds, HealthyPerBlock, pinned ? "pinned to one CPU" : "on any CPU");
    try {
        Broker broker(argv[3], true);
        Client client(broker.Port());
        char folderName[] = "/tmp/kelvora-bench-isolation-XXXXXX";
        if (!mkdtemp(folderName)) throw CannotMeasure("no temporary folder");
        const std::filesystem::path folder = folderName;
        std::vector<std::unique_ptr<Bench>> benches;
        benches.reserve(conditions.size());
        for (const Condition& condition : conditions)
            benches.push_back(std::make_unique<Bench>(condition, argv[1], argv[2], broker, folder));
        client.WaitOnline(2 * conditions.size(), StartDeadline);
        for (const auto& bench : benches)
            bench->Prepare();
        std::this_thread::sleep_for(ControlSettle);
        for (const auto& bench : benches) {
            for (int command = 0; command < WarmUpCommands; ++command)
                bench->CommandHealthy(client);
        }
        std::map<std::string, Latencies> measured;
        for (int round = 0; round < Rounds; ++round) {
            for (std::size_t turn = 0; turn < benches.size(); ++turn) {
                Bench& bench = *benches[(turn + static_cast<std::size_t>(round)) % benches.size()];
                Latencies& latencies = measured[bench.ConditionName()];
                bench.CommandFaulty(client);
                double largest = 0;
                for (int command = 0; command < HealthyPerBlock; ++command) {
                    const double ms = bench.CommandHealthy(client);
                    latencies.all.push_back(ms);
                    largest = std::max(largest, ms);
                }
                latencies.blockLargest.push_back(largest);
            }
        }
        for (const auto& bench : benches)
            bench->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        Report(label, conditions, measured);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_healthy_board_latency: cannot measure: %s\n", error.what());
        return 1;
    }
    return 0;
}
