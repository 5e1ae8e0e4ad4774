// SPDX-License-Identifier: MIT
// What a script pays for each `kelvoractl set 3`: the program's time from process start to exit
// against a bare libusb C program that opens the device and sends the same one request. Both
// run as child processes of this one, which runs under kelvora-virtual-device, alternating, so
// that drift on the shared machine hits both alike.
// Under the launcher every process loads the C++ runtime with the preload library, the bare C
// program too, so that figure cannot see what linking it shared costs kelvoractl. The start-up
// without the device path can: `kelvoractl --version` beside a C and a C++ hello built the same
// way, run with the environment of this process less the launcher's preload, by turns.
//   bench_kelvoractl_vs_libusb KELVORACTL BARE_SET_BIT HELLO_C HELLO_CXX

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"

namespace {

// The median of 100 moved by about ±0.04 from run to run; 400 take under two seconds.
constexpr int Rounds = 400;
constexpr int WarmUpRounds = 5;
constexpr double RatioGoal = 1.2;

using Clock = std::chrono::steady_clock;

// Runs the program to its end; milliseconds from fork to its exit, or a negative value when it
// could not run or failed. `withoutPreload`: the child's LD_PRELOAD is cleared.
double TimeRun(std::vector<std::string> command, bool withoutPreload = false) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (withoutPreload) unsetenv("LD_PRELOAD");
        // What the programs print is not the figure's; every one writes to the same sink.
        const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink >= 0) dup2(sink, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// `kelvoractl --version`, the C hello and the C++ hello, without the launcher's preload, one of
// each per round with the order turning.
void MeasureStartUp(const std::string& kelvoractl, const std::string& helloC,
                    const std::string& helloCxx, const std::string& label) {
    using kelvora::bench::Fixed;
    using kelvora::bench::Median;
    using kelvora::bench::SpreadText;
    const std::vector<std::vector<std::string>> programs{
        {kelvoractl, "--version"}, {helloC}, {helloCxx}};
    std::vector<std::vector<double>> ms(programs.size());
    std::vector<double> overC;
    std::vector<double> overCxx;
    std::vector<double> cxxOverC;
    for (int round = 0; round < WarmUpRounds + Rounds; ++round) {
        std::vector<double> times(programs.size());
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::size_t which = (turn + static_cast<std::size_t>(round)) % programs.size();
            times[which] = TimeRun(programs[which], true);
            if (times[which] < 0) throw std::runtime_error(programs[which].front() + " failed");
        }
        if (round < WarmUpRounds) continue;
        for (std::size_t which = 0; which < programs.size(); ++which)
            ms[which].push_back(times[which]);
        overC.push_back(times[0] / times[1]);
        overCxx.push_back(times[0] / times[2]);
        cxxOverC.push_back(times[2] / times[1]);
    }
    std::printf(
        "start-up without the device path or the launcher's preload: %d rounds, "
        "the order turning\n",
        Rounds);
    const char* names[] = {"kelvoractl --version", "C hello", "C++ hello (shared C++ runtime)"};
    for (std::size_t which = 0; which < programs.size(); ++which) {
        kelvora::bench::PrintInformative(
            std::string(names[which]) + ", start to exit, median" + label,
            Fixed(Median(ms[which]), 3), "ms", SpreadText(ms[which], 3, "rounds"));
    }
    kelvora::bench::PrintInformative(
        "C++ hello/C hello, start to exit: the shared C++ runtime" + label,
        Fixed(Median(cxxOverC), 3), "", SpreadText(cxxOverC, 3, "rounds"));
    kelvora::bench::PrintInformative("kelvoractl --version/C hello, start to exit" + label,
                                     Fixed(Median(overC), 3), "", SpreadText(overC, 3, "rounds"));
    const double ratio = Median(overCxx);
    kelvora::bench::PrintFigure("kelvoractl --version/C++ hello, start to exit" + label,
                                Fixed(ratio, 3), "", "<= " + Fixed(RatioGoal, 1),
                                ratio <= RatioGoal, SpreadText(overCxx, 3, "rounds"));
}

}  // namespace

int main(int argc, char* argv[]) {
    using kelvora::bench::Fixed;
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: bench_kelvoractl_vs_libusb KELVORACTL BARE_SET_BIT HELLO_C "
                     "HELLO_CXX\n");
        return 2;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const bool pinned = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
    const std::string label = pinned ? " (pinned)" : " (free)";
    const std::vector<std::string> kelvoractl{argv[1], "set", "3"};
    const std::vector<std::string> bare{argv[2]};

    std::vector<double> kelvoractlMs;
    std::vector<double> bareMs;
    std::vector<double> pairRatios;
    for (int round = 0; round < WarmUpRounds + Rounds; ++round) {
        // Which goes first alternates too, so that neither always follows the other.
        const bool kelvoractlFirst = round % 2 == 0;
        const double first = TimeRun(kelvoractlFirst ? kelvoractl : bare);
        const double second = TimeRun(kelvoractlFirst ? bare : kelvoractl);
        const double ours = kelvoractlFirst ? first : second;
        const double theirs = kelvoractlFirst ? second : first;
        if (ours < 0 || theirs < 0) {
            std::fprintf(stderr, "bench_kelvoractl_vs_libusb: %s failed\n",
                         ours < 0 ? "kelvoractl set 3" : "bare_set_bit");
            return 1;
        }
        if (round < WarmUpRounds) continue;
        kelvoractlMs.push_back(ours);
        bareMs.push_back(theirs);
        pairRatios.push_back(ours / theirs);
    }

    using kelvora::bench::Median;
    using kelvora::bench::SpreadText;
    std::printf("process start to exit: %d rounds each way, alternating\n", Rounds);
    kelvora::bench::PrintInformative("kelvoractl set 3, median" + label,
                                     Fixed(Median(kelvoractlMs), 2), "ms",
                                     SpreadText(kelvoractlMs, 2, "rounds"));
    kelvora::bench::PrintInformative("bare libusb set bit 3, median" + label,
                                     Fixed(Median(bareMs), 2), "ms",
                                     SpreadText(bareMs, 2, "rounds"));
    const double ratio = Median(kelvoractlMs) / Median(bareMs);
    // The spread is that of the ratio within each round, the two runs side by side.
    kelvora::bench::PrintFigure("kelvoractl set 3/bare libusb, start to exit" + label,
                                Fixed(ratio, 3), "", "<= " + Fixed(RatioGoal, 1),
                                ratio <= RatioGoal, SpreadText(pairRatios, 3, "rounds"));
    try {
        MeasureStartUp(argv[1], argv[3], argv[4], label);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "bench_kelvoractl_vs_libusb: %s\n", error.what());
        return 1;
    }
    return 0;
}
