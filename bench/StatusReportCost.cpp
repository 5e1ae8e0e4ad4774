// SPDX-License-Identifier: MIT
// The window's part of one echo cycle, in process, over the scripted fake component (offscreen):
// the status report with its status-bar update, which every cycle makes, and, to set it in
// proportion, one whole cycle through SendRequest. Google Benchmark with repetitions; the goal is
// on the median of the repetitions. Options of Google Benchmark (--benchmark_filter, ...) apply.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/Unit1.h"
#include "bench/BenchFigures.h"
#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "tests/support/FakeComponent.h"

namespace {

// With fifteen repetitions of about 0.2 s or more, each benchmark runs for some three seconds, and
// the odd count makes the median one of the measured values rather than a mean of two.
constexpr int Repetitions = 15;
constexpr double MinSecondsPerRepetition = 0.2;
constexpr double ReportGoalMicroseconds = 2.0;
constexpr StatusCode SomeFailure = 0xE0000006;

// These names do double duty: they register the benchmarks and are the keys under which main looks
// up the medians, so both uses must share the constant.
constexpr char StatusReportName[] = "StatusReport";
constexpr char StatusReportChangingName[] = "StatusReport/ChangingText";
constexpr char EchoCycleName[] = "EchoCycleWithFake";

// The console output as usual, and the median of every benchmark's repetitions kept aside.
class MedianKeeper : public benchmark::ConsoleReporter {
  public:
    // Colours only for a terminal, as Google Benchmark's own reporter does by default.
    MedianKeeper() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // The base class prints the table first; only then are the runs searched for errors and
    // medians. An error sets a flag that is never cleared, so one failed benchmark makes main end
    // with 1 even when the others succeed.
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed_ = true;
                std::fprintf(stderr, "bench_status_report: %s: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
            }
            // Each benchmark reports aggregates only, so the median arrives here beside others
            // such as the mean, and the rest are passed over.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // The adjusted time is in the run's own unit. Dividing by that unit's multiplier
                // gives seconds, and 1e6 turns them into microseconds: 1500 ns / 1e9 * 1e6 = 1.5.
                // The function name is the name as registered, without the repetition and
                // minimum-time suffixes of the printed name.
                medianMicroseconds_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                    1e6;
            }
        }
    }

    const std::map<std::string, double>& MedianMicroseconds() const { return medianMicroseconds_; }
    bool Failed() const { return failed_; }

  private:
    std::map<std::string, double> medianMicroseconds_;
    bool failed_ = false;
};

// Registering runs nothing yet. The bodies reach the window through Form1, so the window must
// still exist when main runs them.
void RegisterBenchmarks() {
    benchmark::RegisterBenchmark(StatusReportName,
                                 [](benchmark::State& state) {
                                     for (auto _ : state)
                                         Form1->ReportStatus(0);
                                 })
        ->Repetitions(Repetitions)
        ->MinTime(MinSecondsPerRepetition)
        ->ReportAggregatesOnly(true);
    // A failing run changes the text at every cycle, which the passing one never does.
    benchmark::RegisterBenchmark(StatusReportChangingName,
                                 [](benchmark::State& state) {
                                     // Successes and failures take turns, starting with 0, so the
                                     // time per iteration is the mean over both directions of the
                                     // text change.
                                     bool failure = false;
                                     for (auto _ : state) {
                                         Form1->ReportStatus(failure ? SomeFailure : 0);
                                         failure = !failure;
                                     }
                                 })
        ->Repetitions(Repetitions)
        ->MinTime(MinSecondsPerRepetition)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(
        EchoCycleName,
        [](benchmark::State& state) {
            // Built once, ahead of the loop, so that wrapping the lambda is not timed with the
            // cycles.
            const StatusReport report = [](StatusCode status) { Form1->ReportStatus(status); };
            LONG byteCount = EchoByteCount;
            LONG value = 0;
            for (auto _ : state) {
                auto echoed = SendRequest(RequestEcho, value, 0, byteCount, report);
                // Keeps the compiler from dropping a result that nothing else reads.
                benchmark::DoNotOptimize(echoed);
                // Test values run from 0 to 254 and start again: 253 gives 254, and 254 gives 255
                // % 255 = 0.
                value = (value + 1) % 255;
            }
        })
        ->Repetitions(Repetitions)
        ->MinTime(MinSecondsPerRepetition)
        ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char* argv[]) {
    using kelvora::bench::Fixed;
    // Has to come before QApplication is constructed, which is when Qt picks its platform; a
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes its own options out of argv, so whatever is left over is unknown and ends the program
    // with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        // Qt sees the program name alone. QApplication keeps a reference to this count, so it must
        // live as long as the application.
        int qtArgumentCount = 1;
        QApplication application(qtArgumentCount, argv);
        kelvora::testing::ComInitialised com;
        kelvora::testing::FakeComponentScript script;
        script.recordCalls = false;
        script.devices = {kelvora::testing::FakeDevice{}};
        kelvora::testing::FakeComponentRegistration registration(script);
        // Declared outside the window's block, since the medians are read after the window is
        // gone.
        MedianKeeper reporter;
        {
            TForm1 window;
            window.show();
            QApplication::processEvents();
            window.Button1Click();
            if (LastStatus != 0) {
                std::fprintf(stderr, "bench_status_report: the open through the fake failed\n");
                return 1;
            }
            // Handles the events left by the open now, so that they do not fall into the first
            // timing.
            QApplication::processEvents();
            RegisterBenchmarks();
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
        }
        if (reporter.Failed()) return 1;

        const auto& medians = reporter.MedianMicroseconds();
        // A benchmark left out by the filter has no entry, so its figure is skipped without
        // counting as an error.
        if (const auto found = medians.find(StatusReportChangingName); found != medians.end()) {
            kelvora::bench::PrintInformative("status report with a changing text, median",
                                             Fixed(found->second, 3), "us");
        }
        if (const auto found = medians.find(EchoCycleName); found != medians.end()) {
            kelvora::bench::PrintInformative("echo cycle through SendRequest with the fake, median",
                                             Fixed(found->second, 3), "us");
        }
        const auto report = medians.find(StatusReportName);
        if (report == medians.end()) {
            // Filtered out: nothing to hold against the goal, which is no failure to measure.
            std::printf("status report: not run\n");
            return 0;
        }
        kelvora::bench::PrintFigure("status report and status-bar update, median",
                                    Fixed(report->second, 3), "us",
                                    "<= " + Fixed(ReportGoalMicroseconds, 0) + " us",
                                    report->second <= ReportGoalMicroseconds);
        // The exit code does not depend on the goal: a median above 2 us is passed on as not met,
        // and the program still ends with 0.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_status_report: %s\n", error.what());
        return 1;
    }
}
