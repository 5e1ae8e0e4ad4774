// SPDX-License-Identifier: MIT
// The echo test as the user runs it, through the window's handler, against the same 1000 echo
// requests made bare through the component: what the window adds per run (the status report and
// status-bar update of every cycle, the pass over pending events before the first). Both on one
// virtual Kelvora in this process, alternating run by run so that drift hits both alike.
// Run under umockdev-wrapper (cmake --build ... --target run_bench_echo_through_window).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include <QApplication>
#include <QLabel>

#include "app/AutoSizeLabel.h"
#include "app/PanelStatusBar.h"
#include "app/Unit1.h"
#include "bench/BenchFigures.h"
#include "bench/ComponentEcho.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "virtual-device/VirtualUsbBus.h"

namespace {

using kelvora::bench::CannotMeasure;
using kelvora::bench::Fixed;

constexpr int Repetitions = 25;
constexpr double RatioGoal = 1.03;

using Clock = std::chrono::steady_clock;

// Wall time is the figure; the main thread's CPU time shows the work apart from the waits for
// the device, which a busy machine stretches.
struct Timing {
    double wallMs = 0;
    double cpuMs = 0;
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename Run>
Timing Time(Run&& run) {
    const double cpuStart = ThreadCpuMs();
    const auto start = Clock::now();
    run();
    const auto end = Clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            ThreadCpuMs() - cpuStart};
}

Timing TimeWindowEchoTest(TForm1& window) {
    const Timing timing = Time([&] { window.Button5Click(); });
    // A failed run times something other than 1000 good echoes.
    const QString verdict = window.Label2->text();
    if (!verdict.startsWith(QStringLiteral("Passed Ok!")))
        throw CannotMeasure("the echo test through the window did not pass: " +
                            verdict.toStdString());
    // What the handler left for the event loop is the window's, and not timed in either run.
    QApplication::processEvents();
    return timing;
}

Timing TimeBareEchoes(kelvora::bench::AttachedComponent& component) {
    int failures = 0;
    const Timing timing = Time([&] {
        for (int cycle = 0; cycle < EchoCycles; ++cycle) {
            if (!component.Echo(static_cast<std::uint16_t>(cycle % (HighestTestValue + 1))))
                ++failures;
        }
    });
    if (failures > 0) throw CannotMeasure(std::to_string(failures) + " bare echo requests failed");
    return timing;
}

struct Series {
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
    void Add(const Timing& timing) {
        wallMs.push_back(timing.wallMs);
        cpuMs.push_back(timing.cpuMs);
    }
};

void PrintRuns(const char* what, const std::vector<double>& times) {
    std::printf("  %s:", what);
    for (const double time : times)
        std::printf(" %.0f", time);
    std::printf(" ms\n");
}

// The interquartile range over the median: how far runs of one kind differ among themselves,
// against which a difference of a few percent between the kinds has to stand out.
double RelativeSpread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) {
        return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
    };
    return (at(0.75) - at(0.25)) / kelvora::bench::Median(values);
}

double MedianOfRatios(const std::vector<double>& above, const std::vector<double>& below) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < above.size(); ++i)
        ratios.push_back(above[i] / below[i]);
    return kelvora::bench::Median(ratios);
}

}  // namespace

int main(int argc, char* argv[]) {
    using kelvora::bench::Median;
    using kelvora::bench::PrintInformative;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        QApplication application(argc, argv);
        kelvora::vdev::VirtualUsbBus bus;
        bus.AddDevice(TargetVendorId, TargetProductId);
        kelvora::bench::RegisteredComponent runtime;
        Series window;
        Series bare;
        {
            TForm1 form;
            form.show();
            QApplication::processEvents();
            form.Button1Click();
            if (LastStatus != 0)
                throw CannotMeasure("the window's open failed: " +
                                    form.StatusBar1->PanelText().toStdString());
            QApplication::processEvents();
            kelvora::bench::AttachedComponent component;

            // One of each first, untimed: the first run of either pays for warming up.
            TimeWindowEchoTest(form);
            TimeBareEchoes(component);
            // By turns, the order flipping every repetition, so that neither always goes first.
            for (int repetition = 0; repetition < Repetitions; ++repetition) {
                if (repetition % 2 == 0) {
                    window.Add(TimeWindowEchoTest(form));
                    bare.Add(TimeBareEchoes(component));
                } else {
                    bare.Add(TimeBareEchoes(component));
                    window.Add(TimeWindowEchoTest(form));
                }
            }
        }

        const double windowMedian = Median(window.wallMs);
        const double bareMedian = Median(bare.wallMs);
        const double ratio = windowMedian / bareMedian;
        std::printf("echo runs of %d requests: %d each way by turns, after one untimed each\n",
                    EchoCycles, Repetitions);
        PrintRuns("wall, through the window", window.wallMs);
        PrintRuns("wall, bare component    ", bare.wallMs);
        PrintInformative("echo test through the window (Button5Click), median",
                         Fixed(windowMedian, 1), "ms");
        PrintInformative("1000 bare component echo requests, median", Fixed(bareMedian, 1), "ms");
        PrintInformative("run-to-run spread (interquartile range / median), window",
                         Fixed(RelativeSpread(window.wallMs) * 100, 1), "%");
        PrintInformative("run-to-run spread (interquartile range / median), bare",
                         Fixed(RelativeSpread(bare.wallMs) * 100, 1), "%");
        PrintInformative("echo test window/bare component, median of the pairs",
                         Fixed(MedianOfRatios(window.wallMs, bare.wallMs), 4), "");
        PrintInformative("main thread CPU per run, through the window, median",
                         Fixed(Median(window.cpuMs), 1), "ms");
        PrintInformative("main thread CPU per run, bare component, median",
                         Fixed(Median(bare.cpuMs), 1), "ms");
        PrintInformative("window's main thread CPU per cycle over the bare request, median",
                         Fixed((Median(window.cpuMs) - Median(bare.cpuMs)) * 1000 / EchoCycles, 2),
                         "us");
        kelvora::bench::PrintFigure("echo test window/bare component, ratio of the medians",
                                    Fixed(ratio, 4), "", "<= " + Fixed(RatioGoal, 2),
                                    ratio <= RatioGoal);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_echo_through_window: %s\n", error.what());
        return 1;
    }
}
