// SPDX-License-Identifier: MIT
// Soak: 100 echo runs in one process (100,000 requests) through the window, offscreen: opened by
// its Button1Click, every cycle reported by its own ReportStatus (the component's status text into
// the status bar's panel), on the real component and the virtual device. Prints the requests, the
// failures and the peak resident memory after the first and after the last run. Runs under
// kelvora-virtual-device (cmake --build ... --target run_bench_soak) without --report or --log,
// so that the device only counts the requests: a kept request log would be written into this
// process's memory (about 10 KiB per 1,000 requests) and hide a leak of the program's own.

#include <sys/resource.h>

#include <cstdio>
#include <exception>

#include <QApplication>

#include "app/PanelStatusBar.h"
#include "app/Unit1.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

constexpr int Runs = 100;
constexpr double RssGrowthGoalKiB = 1024;

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access): glibc's rusage
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        QApplication application(argc, argv);
        if (FAILED(CoInitialize(nullptr))) {
            std::fprintf(stderr, "soak: cannot initialise COM\n");
            return 1;
        }
        DWORD cookie = 0;
        if (FAILED(RegisterUSBIOComponent(&cookie))) {
            std::fprintf(stderr, "soak: cannot register the component\n");
            return 1;
        }
        long requests = 0;
        long failedRequests = 0;
        int failedRuns = 0;
        long rssFirst = 0;
        {
            TForm1 window;
            window.show();
            QApplication::processEvents();
            window.Button1Click();
            if (LastStatus != 0) {
                std::fprintf(stderr, "soak: the open failed: %s\n",
                             window.StatusBar1->PanelText().toStdString().c_str());
                return 1;
            }
            // The window's own report, counted on the way.
            EchoHost host;
            host.ReportStatus = [&](StatusCode status) {
                ++requests;
                if (status != 0) ++failedRequests;
                window.ReportStatus(status);
            };
            host.ProcessPendingEvents = [] { QCoreApplication::processEvents(); };
            for (int run = 1; run <= Runs; ++run) {
                if (!RunEchoTest(host).Passed) ++failedRuns;
                if (run == 1) rssFirst = PeakRssKiB();
            }
        }
        const long rssLast = PeakRssKiB();
        RevokeUSBIOComponent(cookie);
        CoUninitialize();

        const long growth = rssLast - rssFirst;
        std::printf("soak requests: %ld in %d echo runs\n", requests, Runs);
        std::printf("soak failed requests: %ld  goal 0  %s\n", failedRequests,
                    failedRequests == 0 ? "met" : "NOT met");
        std::printf("soak failed runs: %d  goal 0  %s\n", failedRuns,
                    failedRuns == 0 ? "met" : "NOT met");
        std::printf("soak peak RSS: %ld KiB after the first run, %ld KiB after the last\n",
                    rssFirst, rssLast);
        std::printf("soak RSS growth: %ld KiB  goal < %.0f KiB  %s\n", growth, RssGrowthGoalKiB,
                    static_cast<double>(growth) < RssGrowthGoalKiB ? "met" : "NOT met");
        // Failures and growth are figures with goals, reported above; the exit code says it ran.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "soak: %s\n", error.what());
        return 1;
    }
}
