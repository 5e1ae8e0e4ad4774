// SPDX-License-Identifier: MIT
// The echo test as the user runs it, through the window's handler, against the same 1000 echo
// requests made bare through the component: what the window adds per run (the status report and
// status-bar update of every cycle, the pass over pending events before the first), as the main
// thread's CPU time, which the waits for the device do not stretch. A third kind of run, through
// the device layer without the report, splits it. All on one virtual Kelvora, by turns run by run
// so that drift hits all alike.
// Run under the launcher (cmake --build ... --target run_bench_echo_through_window).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>

#include "app/AutoSizeLabel.h"
#include "app/PanelStatusBar.h"
#include "app/Unit1.h"
#include "bench/BenchFigures.h"
#include "bench/ComponentEcho.h"
#include "device/ByteArray.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

using kelvora::bench::CannotMeasure;
using kelvora::bench::Fixed;

constexpr int Repetitions = 41;
constexpr double CpuGoalUs = 5;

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

// The same run through the device layer on the window's link, with no status report: what the
// report adds to the run, and what the device layer adds to a bare request.
Timing TimeDeviceLayerEchoes() {
    EchoHost host;
    host.ReportStatus = [](StatusCode) {};
    host.ProcessPendingEvents = [] {};
    return Time([&] { RunEchoTest(host); });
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

std::vector<double> PairRatios(const std::vector<double>& above, const std::vector<double>& below) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < above.size(); ++i)
        ratios.push_back(above[i] / below[i]);
    return ratios;
}

// CPU per cycle of one kind of run over another, run by run: each run less the one beside it.
std::vector<double> CpuPerCycleOverUs(const Series& above, const Series& below) {
    std::vector<double> perCycle;
    for (std::size_t i = 0; i < above.cpuMs.size(); ++i)
        perCycle.push_back((above.cpuMs[i] - below.cpuMs[i]) * 1000 / EchoCycles);
    return perCycle;
}

// Main-thread CPU per call of `work` in microseconds, the median of a few batches.
template <typename Work>
double CpuUsPerCall(Work&& work) {
    constexpr int Batches = 9;
    constexpr int CallsPerBatch = 20000;
    std::vector<double> perCall;
    for (int batch = 0; batch < Batches; ++batch) {
        const double start = ThreadCpuMs();
        for (int call = 0; call < CallsPerBatch; ++call)
            work();
        perCall.push_back((ThreadCpuMs() - start) * 1000 / CallsPerBatch);
    }
    return kelvora::bench::Median(perCall);
}

// What the window's cycle does beyond the bare request, each part on its own, on the open window
// and its component, with the status a passing run reports 999 times in 1000: the whole report;
// the status text (the component's StatusText and its conversion to the panel's text); the
// status-bar update with the text it shows already; the array of the device layer (made and read,
// as the bare request also does through the runtime directly). And, for a text that changes, the
// full text for the tooltip and screen readers (StatusDetail, its conversion and the update),
// which a report asks for only then. Timed hot, in a loop: in the echo run each comes after a wait
// for the device, when the processor's caches hold other work, and costs more.
struct WindowParts {
    double reportUs = 0;
    double statusTextUs = 0;
    double statusDetailUs = 0;
    double panelTextUs = 0;
    double panelDetailUs = 0;
    double arrayUs = 0;
};

WindowParts MeasureWindowParts(TForm1& window) {
    window.ReportStatus(0);
    const QString shown = window.StatusBar1->PanelText();
    BStr detailText;
    DriverLink->StatusDetail(0, detailText.ReleaseAndGetAddressOf());
    const QString detail = QString::fromStdString(detailText.Narrow());
    volatile std::size_t sink = 0;
    WindowParts parts;
    parts.reportUs = CpuUsPerCall([&] { window.ReportStatus(0); });
    parts.statusTextUs = CpuUsPerCall([&] {
        BStr text;
        DriverLink->StatusText(0, text.ReleaseAndGetAddressOf());
        sink = sink + static_cast<std::size_t>(QString::fromStdString(text.Narrow()).size());
    });
    parts.statusDetailUs = CpuUsPerCall([&] {
        BStr text;
        DriverLink->StatusDetail(0, text.ReleaseAndGetAddressOf());
        sink = sink + static_cast<std::size_t>(QString::fromStdString(text.Narrow()).size());
    });
    parts.panelTextUs = CpuUsPerCall([&] { window.StatusBar1->SetPanelText(shown); });
    parts.panelDetailUs = CpuUsPerCall([&] { window.StatusBar1->SetPanelDetail(detail); });
    parts.arrayUs = CpuUsPerCall([&] {
        ByteArray buffer(EchoByteCount);
        sink = sink + buffer.Element(0).value_or(0);
    });
    return parts;
}

void PrintWindowParts(const WindowParts& parts) {
    using kelvora::bench::PrintInformative;
    const auto part = [](const char* what, double us) {
        PrintInformative(std::string("  ") + what + ", timed apart", Fixed(us, 3), "us per cycle");
    };
    part("the whole status report (ReportStatus)", parts.reportUs);
    part("  of it the status text (StatusText and its conversion)", parts.statusTextUs);
    part("  of it the status-bar update, the text it shows already", parts.panelTextUs);
    part("the array (made, read, destroyed; the bare request makes one too)", parts.arrayUs);
    part("not in a passing cycle: the full text (StatusDetail and its conversion)",
         parts.statusDetailUs);
    part("not in a passing cycle: the tooltip and description update", parts.panelDetailUs);
}

}  // namespace

int main(int argc, char* argv[]) {
    using kelvora::bench::Median;
    using kelvora::bench::PrintInformative;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        QApplication application(argc, argv);
        kelvora::bench::RegisteredComponent runtime;
        Series window;
        Series bare;
        Series layer;
        WindowParts parts;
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
            TimeDeviceLayerEchoes();
            // By turns, the order flipping every repetition, so that neither always goes first.
            for (int repetition = 0; repetition < Repetitions; ++repetition) {
                if (repetition % 2 == 0) {
                    window.Add(TimeWindowEchoTest(form));
                    bare.Add(TimeBareEchoes(component));
                    layer.Add(TimeDeviceLayerEchoes());
                } else {
                    layer.Add(TimeDeviceLayerEchoes());
                    bare.Add(TimeBareEchoes(component));
                    window.Add(TimeWindowEchoTest(form));
                }
            }
            parts = MeasureWindowParts(form);
        }

        using kelvora::bench::PrintFigure;
        using kelvora::bench::SpreadText;
        std::printf("echo runs of %d requests: %d each way by turns, after one untimed each\n",
                    EchoCycles, Repetitions);
        PrintRuns("wall, through the window", window.wallMs);
        PrintRuns("wall, bare component    ", bare.wallMs);
        PrintInformative("echo test through the window (Button5Click), wall per run",
                         Fixed(Median(window.wallMs), 1), "ms", SpreadText(window.wallMs, 1));
        PrintInformative("1000 bare component echo requests, wall per run",
                         Fixed(Median(bare.wallMs), 1), "ms", SpreadText(bare.wallMs, 1));
        PrintInformative("run-to-run spread (interquartile range / median), window",
                         Fixed(RelativeSpread(window.wallMs) * 100, 1), "%");
        PrintInformative("run-to-run spread (interquartile range / median), bare",
                         Fixed(RelativeSpread(bare.wallMs) * 100, 1), "%");
        const std::vector<double> wallRatios = PairRatios(window.wallMs, bare.wallMs);
        PrintInformative("echo test window/bare component, wall, median of the pairs",
                         Fixed(Median(wallRatios), 4), "", SpreadText(wallRatios, 4));
        PrintInformative("main thread CPU per run, through the window",
                         Fixed(Median(window.cpuMs), 1), "ms", SpreadText(window.cpuMs, 1));
        PrintInformative("main thread CPU per run, bare component", Fixed(Median(bare.cpuMs), 1),
                         "ms", SpreadText(bare.cpuMs, 1));
        const std::vector<double> overBare = CpuPerCycleOverUs(window, bare);
        const double cost = Median(overBare);
        PrintFigure("echo cycle, window's main-thread CPU over a bare request, median of the pairs",
                    Fixed(cost, 2), "us", "<= " + Fixed(CpuGoalUs, 0) + " us", cost <= CpuGoalUs,
                    SpreadText(overBare, 2));
        PrintWindowParts(parts);
        PrintInformative("main thread CPU per run, device layer without the status report",
                         Fixed(Median(layer.cpuMs), 1), "ms", SpreadText(layer.cpuMs, 1));
        const std::vector<double> layerOverBare = CpuPerCycleOverUs(layer, bare);
        const std::vector<double> windowOverLayer = CpuPerCycleOverUs(window, layer);
        PrintInformative("  in the run: the device layer over a bare request, median of the pairs",
                         Fixed(Median(layerOverBare), 2), "us per cycle",
                         SpreadText(layerOverBare, 2));
        PrintInformative(
            "  in the run: the status report over the device layer, median of the pairs",
            Fixed(Median(windowOverLayer), 2), "us per cycle", SpreadText(windowOverLayer, 2));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_echo_through_window: %s\n", error.what());
        return 1;
    }
}
