// SPDX-License-Identifier: MIT
// kelvora-gadget: runs a program with the virtual device plugged into the kernel's own USB stack,
// through dummy_hcd and raw_gadget, so that usbcore enumerates it and usbfs carries every request.

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "virtual-device/CommandRun.h"
#include "virtual-device/FirmwareModel.h"
#include "virtual-device/LauncherOptions.h"
#include "virtual-device/ReportJson.h"
#include "virtual-device/gadget/GadgetOptions.h"
#include "virtual-device/gadget/GadgetServer.h"
#include "virtual-device/gadget/HostView.h"
#include "virtual-device/gadget/RawGadgetPort.h"

namespace {

using Clock = std::chrono::steady_clock;

// 2 stands for a command line or report file that cannot be used, 1 for a failure while running.
// Otherwise the command's own exit code is passed on.
constexpr int kUsageExitCode = 2;
constexpr int kFailureExitCode = 1;
constexpr const char* kControllerDriver = "dummy_udc";
constexpr const char* kControllerDevice = "dummy_udc.0";
// Enumeration under an emulated CPU takes about a second; far more means something is broken.
constexpr auto kEnumerationLimit = std::chrono::seconds(60);
constexpr int kWakeSignal = SIGUSR1;

// Its only job is to end the serving thread's wait for the next request with EINTR.
void Wake(int /*signalNumber*/) {}

// Until the command runs, a signal that would end the gadget waits; the serving thread, started
// with them blocked, never takes them, so that they cannot break its waits.
void HoldBackEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signalNumber);
    }
    // A new thread inherits the mask of the thread that starts it, so this must run before
    // ServingThread is created.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

void InstallWake() {
    // The flags stay zero, so without SA_RESTART an interrupted system call returns EINTR instead
    // of resuming. A handler must be installed at all because the default action of SIGUSR1 ends
    // the process.
    struct sigaction wake {};
    wake.sa_handler = Wake;
    sigemptyset(&wake.sa_mask);
    sigaction(kWakeSignal, &wake, nullptr);
}

std::string Usage() {
    return R"(Usage: kelvora-gadget [OPTIONS] -- COMMAND [ARGS...]

Plugs the virtual device into this machine's own USB stack through dummy_hcd and raw_gadget (the
modules dummy_hcd and raw_gadget must be loaded, and the program run as root), waits until the
kernel has enumerated and configured it, runs COMMAND, unplugs the device when COMMAND ends and
exits with its exit code (128 + signal number when it died by a signal).

Options (those of kelvora-virtual-device, for one device):
  --device VVVV:PPPP       the device's ids (default 16c0:05dc); at most one
  --unplug-after N         the device vanishes after N vendor requests: the request in flight
                           fails, and the device leaves the bus
  --stall REQUEST          vendor request REQUEST always stalls; repeatable
  --wrong-echo-at N        the Nth echo request answers a wrong byte 0
  --answer-length L        vendor answers carry L bytes (padded with zeros, at most wLength)
  --delay-ms MS            wait MS milliseconds before each vendor answer
  --silent-after N         after N requests (the open's descriptor read counted) the device stops
                           answering: the next request times out; later ones stall, because
                           raw_gadget refuses a request while one is unanswered
  --unplug-at-descriptor-read, --descriptor-length L
                           as in kelvora-virtual-device: on the program's descriptor read
  --report FILE            at the end, write the output byte and every request the device got
  -h, --help               show this help

The kernel's own enumeration is answered by a fault-free copy of the firmware: faults, counts
and the report start with the first request of a program, as in kelvora-virtual-device.
Not here: --log, --deny-access (run COMMAND as a user the device node denies), and more than one
device (dummy_hcd has one port).
)";
}

// Serves the model on its own thread for as long as the object lives.
class ServingThread {
  public:
    explicit ServingThread(kelvora::vdev::GadgetServer& server) {
        // The thread uses `server` by reference, so the server must outlive this object. It is
        // started in the constructor's body, when the atomics it touches have been initialised.
        thread_ = std::thread([this, &server] {
            try {
                server.Serve(stop_);
            } catch (const std::exception& error) {
                // An exception leaving a thread's function would end the whole process, so it is
                // reported here and kept as a flag for main.
                std::cerr << "kelvora-gadget: " << error.what() << "\n";
                failed_ = true;
            }
            // Set last, on both the normal and the failed way out, because the destructor keeps
            // signalling until it sees it.
            finished_ = true;
        });
    }
    ~ServingThread() {
        // Set before the first signal, so that a wait ended by EINTR finds the request to stop.
        stop_ = true;
        // A signal that lands just before the thread starts to wait is lost; send until it ends.
        while (!finished_.load()) {
            // The handle stays valid even if the thread has just ended, since it has not been
            // joined yet.
            pthread_kill(thread_.native_handle(), kWakeSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
    }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;
    ServingThread(ServingThread&&) = delete;
    ServingThread& operator=(ServingThread&&) = delete;
    bool Failed() const { return failed_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace

// Checks the options and the report file first, then plugs in the device, waits for the host, runs
// the command, unplugs and writes the report. Problems found before the plug-in of the device
// return 2 and leave the USB stack untouched.
int main(int argc, char** argv) {
    using namespace kelvora::vdev;
    LauncherOptions options;
    try {
        options = ParseLauncherOptions(std::vector<std::string>(argv + 1, argv + argc));
        // With --help the refusals are skipped, so the help appears even next to options that are
        // not offered here.
        if (!options.help) {
            RejectWhatTheKernelCannotCarry(options);
        }
    } catch (const UsageError& error) {
        std::cerr << "kelvora-gadget: " << error.what() << " (see --help)\n";
        return kUsageExitCode;
    }
    if (options.help) {
        std::cout << Usage();
        return 0;
    }
    std::ofstream report;
    // Opened before anything is plugged in, so that a path that cannot be written is found before
    // the command runs.
    if (!OpenOutputFile(options.reportFile, "--report", "kelvora-gadget", report))
        return kUsageExitCode;

    const DeviceId id = options.devices.front();
    // The fault options apply to the target device's ids; a device given other ids runs without
    // faults.
    FirmwareModel model(id.vendor, id.product,
                        id == kTargetDevice ? options.targetFaults : Faults{});
    int exitCode = kFailureExitCode;
    try {
        // Both steps come before the serving thread exists: it has to inherit the blocked signals,
        // and its wake-up signal needs a handler.
        HoldBackEndingSignals();
        InstallWake();
        RawGadgetPort port(kControllerDriver, kControllerDevice);
        GadgetServer server(model, port);
        const auto plugged = Clock::now();
        port.Run();
        {
            // The block ends the serving thread before port.Close below, so the port is not closed
            // under a running Serve. The early return leaves through the same destructor.
            ServingThread serving(server);
            const auto deadline = plugged + kEnumerationLimit;
            // Both waits share one deadline: if the device side takes 10 of the 60 seconds, the
            // host side has 50 left. The first asks the gadget's server, the second looks from the
            // host.
            if (!server.WaitConfigured(deadline) ||
                !WaitForHost(id.vendor, id.product, HostState::Configured, deadline)) {
                std::cerr << "kelvora-gadget: the host did not enumerate the device\n";
                return kFailureExitCode;
            }
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - plugged);
            std::cerr << "kelvora-gadget: enumerated " << took.count() << " ms after plug-in\n";
            exitCode = RunForwardingSignals(
                options.command, [] { std::signal(kWakeSignal, SIG_DFL); }, "kelvora-gadget");
            // A serving failure turns a success into 1, but a command that failed by itself keeps
            // its own code.
            if (serving.Failed() && exitCode == 0) {
                exitCode = kFailureExitCode;
            }
        }
        port.Close();
    } catch (const std::exception& error) {
        std::cerr << "kelvora-gadget: " << error.what() << "\n";
        return kFailureExitCode;
    }

    // The serving thread has been joined by now, so the model can be read without a lock.
    if (options.reportFile) {
        report << FormatReportJson({DeviceReport{model.Vendor(), model.Product(), model.Outputs(),
                                                 model.Requests()}})
               << "\n";
        // Closing flushes the buffered text, so the test after it also catches errors that appear
        // only when the data is written out.
        report.close();
        if (!report) {
            std::cerr << "kelvora-gadget: cannot write the report '" << *options.reportFile
                      << "'\n";
            if (exitCode == 0) {
                exitCode = kFailureExitCode;
            }
        }
    }
    return exitCode;
}
