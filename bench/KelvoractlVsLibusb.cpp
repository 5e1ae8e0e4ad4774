// SPDX-License-Identifier: MIT
// What a script pays for each `kelvoractl set 3`: the program's time from process start to exit
// against a bare libusb C program that opens the device and sends the same one request. Both
// run as child processes of this one, which runs under kelvora-virtual-device, alternating, so
// that drift on the shared machine hits both alike.
//   bench_kelvoractl_vs_libusb KELVORACTL BARE_SET_BIT

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"

namespace {

// The median of 100 moved by about ±0.04 from run to run; 400 take under two seconds.
constexpr int Rounds = 400;
constexpr int WarmUpRounds = 5;
// kelvoractl uses the system's shared C++ runtime, as Debian asks of a package; loading it is
// what the bare C program does not pay. Linked statically the ratio was 1.15; shared it is about
// 1.45, so the goal leaves room above that for the rest of the program's start-up.
constexpr double RatioGoal = 1.6;

using Clock = std::chrono::steady_clock;

// Runs the program to its end; milliseconds from fork to its exit, or a negative value when it
// could not run or failed.
double TimeRun(std::vector<std::string> command) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    using kelvora::bench::Fixed;
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_kelvoractl_vs_libusb KELVORACTL BARE_SET_BIT\n");
        return 2;
    }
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
    kelvora::bench::PrintInformative("kelvoractl set 3, median", Fixed(Median(kelvoractlMs), 2),
                                     "ms", SpreadText(kelvoractlMs, 2, "rounds"));
    kelvora::bench::PrintInformative("bare libusb set bit 3, median", Fixed(Median(bareMs), 2),
                                     "ms", SpreadText(bareMs, 2, "rounds"));
    const double ratio = Median(kelvoractlMs) / Median(bareMs);
    // The spread is that of the ratio within each round, the two runs side by side.
    kelvora::bench::PrintFigure("kelvoractl set 3/bare libusb, start to exit", Fixed(ratio, 3), "",
                                "<= " + Fixed(RatioGoal, 1), ratio <= RatioGoal,
                                SpreadText(pairRatios, 3, "rounds"));
    return 0;
}
