// SPDX-License-Identifier: MIT
// kelvora-virtual-device: runs a program with virtual devices on its USB bus.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual-device/CommandRun.h"
#include "virtual-device/DeviceControl.h"
#include "virtual-device/LauncherOptions.h"
#include "virtual-device/ReportJson.h"
#include "virtual-device/RequestLog.h"
#include "virtual-device/SharedDevices.h"
#include "virtual-device/VirtualUsbBus.h"

namespace {

constexpr const char* kProgram = "kelvora-virtual-device";
constexpr int kUsageExitCode = 2;
constexpr int kFailureExitCode = 1;
constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
constexpr const char* kReexecMarker = "KELVORA_VIRTUAL_DEVICE_PRELOADED";

// LD_PRELOAD with the umockdev library in front, unless it is there already.
std::string PreloadValue() {
    const char* existing = std::getenv("LD_PRELOAD");
    if (existing == nullptr || *existing == '\0') {
        return kPreloadLibrary;
    }
    std::string list = existing;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find_first_of(": ", start), list.size());
        if (list.compare(start, end - start, kPreloadLibrary) == 0) {
            return list;
        }
        start = end + 1;
    }
    return std::string(kPreloadLibrary) + ":" + list;
}

// A sanitized program refuses to start when a preloaded library comes before its runtime; that
// order is the point of the preload, so tell the sanitizer to accept it.
void AllowPreloadBeforeSanitizer() {
    constexpr std::string_view kFlag = "verify_asan_link_order=0";
    const char* existing = std::getenv("ASAN_OPTIONS");
    std::string options = existing != nullptr ? existing : "";
    if (options.find(kFlag) != std::string::npos) {
        return;
    }
    options += options.empty() ? std::string(kFlag) : ":" + std::string(kFlag);
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// The launcher restarts under the preload library itself, as umockdev-wrapper would start it, so
// that it can announce a vanished or returning device to the command's hotplug monitor. Only an
// unplug or a plug needs that: the library intercepts every system call of the serving threads,
// which slows every request.
// Without the library the launcher still serves the command.
void ReexecUnderPreload(char** argv) {
    if (kelvora::vdev::VirtualUsbBus::PreloadActive() || std::getenv(kReexecMarker) != nullptr) {
        unsetenv(kReexecMarker);
        return;
    }
    const std::string preload = PreloadValue();
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kReexecMarker, "1", 1);
    AllowPreloadBeforeSanitizer();
    execv("/proc/self/exe", argv);
    std::cerr << "kelvora-virtual-device: cannot restart under " << kPreloadLibrary << ": "
              << std::strerror(errno) << "; a vanished device stays listed for the command\n";
    unsetenv(kReexecMarker);
}

// A preload library of the command: beside the launcher (the build tree), else where it is
// installed.
std::string PreloadLibrary(const std::string& name, const std::string& purpose) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / name;
        if (std::filesystem::exists(beside, error)) {
            return beside.string();
        }
    }
    const std::filesystem::path installed =
        std::filesystem::path(KELVORA_PRELOAD_INSTALLED_DIR) / name;
    if (std::filesystem::exists(installed, error)) {
        return installed.string();
    }
    throw std::runtime_error(purpose + " needs " + name + ", found neither beside " +
                             self.string() + " nor at " + installed.string());
}

// What the command runs with besides the testbed's root: what is preloaded (umockdev's library;
// in front of it ours of the usbfs, unless umockdev's server answers; in front of all that of
// --deny-access), the shared state, and the nodes it may not open.
struct CommandEnvironment {
    std::string preload;
    std::string sharedDevices;
    std::optional<std::string> deniedNodes;
};

CommandEnvironment EnvironmentFor(const kelvora::vdev::LauncherOptions& options,
                                  const kelvora::vdev::VirtualUsbBus& bus) {
    CommandEnvironment environment{PreloadValue(), bus.SharedName(), std::nullopt};
    if (!options.usbfsServer) {
        environment.preload = PreloadLibrary("libkelvora-usbfs.so", "the virtual devices") + ":" +
                              environment.preload;
    }
    if (!options.denyAccess) {
        return environment;
    }
    environment.preload =
        PreloadLibrary("libkelvora-deny-access.so", "--deny-access") + ":" + environment.preload;
    std::string nodes;
    for (std::size_t device = 0; device < bus.DeviceCount(); ++device) {
        if (kelvora::vdev::DeviceId{bus.Vendor(device), bus.Product(device)} ==
            kelvora::vdev::kTargetDevice) {
            nodes += (nodes.empty() ? "" : ":") + bus.NodePath(device);
        }
    }
    environment.deniedNodes = nodes;
    return environment;
}

// Runs the command with the testbed's environment; returns its exit code, or 128 + the signal
// that ended it.
int RunCommand(const std::vector<std::string>& command, const std::string& rootDir,
               const CommandEnvironment& environment) {
    return kelvora::vdev::RunForwardingSignals(
        command,
        [&] {
            setenv("UMOCKDEV_DIR", rootDir.c_str(), 1);
            setenv("LD_PRELOAD", environment.preload.c_str(), 1);
            if (!environment.sharedDevices.empty()) {
                setenv(kelvora::vdev::kSharedDevicesVariable, environment.sharedDevices.c_str(), 1);
            }
            if (environment.deniedNodes) {
                setenv("KELVORA_DENY_ACCESS_NODES", environment.deniedNodes->c_str(), 1);
            }
            AllowPreloadBeforeSanitizer();
        },
        "kelvora-virtual-device");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvora::vdev;
    LauncherOptions options;
    try {
        options = ParseLauncherOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "kelvora-virtual-device: " << error.what() << " (see --help)\n";
        return kUsageExitCode;
    }
    if (options.help) {
        std::cout << LauncherUsage();
        return 0;
    }
    if (options.targetFaults.Unplugs() || options.controlFile || options.replugAfterMs) {
        ReexecUnderPreload(argv);
    }

    // Opened before the command runs, so that an unwritable file fails at once.
    std::ofstream report;
    std::ofstream logFile;
    if (!OpenOutputFile(options.reportFile, "--report", kProgram, report) ||
        !OpenOutputFile(options.logFile, "--log", kProgram, logFile)) {
        return kUsageExitCode;
    }
    std::optional<ControlFifo> fifo;
    if (options.controlFile) {
        try {
            fifo.emplace(*options.controlFile);
        } catch (const std::runtime_error& error) {
            std::cerr << kProgram << ": --control: " << error.what() << "\n";
            return kUsageExitCode;
        }
    }

    try {
        VirtualUsbBus bus(VirtualUsbBus::Clients::InChildProcess,
                          options.usbfsServer ? VirtualUsbBus::Transport::UsbfsServer
                                              : VirtualUsbBus::Transport::InClientProcess);
        // Only the report and the log read the requests; without them the devices count them,
        // so that COMMAND's memory does not grow with every request it makes.
        bus.KeepRequestLog(options.reportFile.has_value() || options.logFile.has_value());
        bool faultsPlaced = false;
        for (const DeviceId& id : options.devices) {
            const bool target = id == kTargetDevice && !faultsPlaced;
            bus.AddDevice(id.vendor, id.product, target ? options.targetFaults : Faults{});
            faultsPlaced = faultsPlaced || target;
        }

        std::optional<RequestLog> log;
        if (options.logFile) {
            log.emplace(bus, std::move(logFile));
        }
        std::optional<DeviceControl> control;
        if (fifo || options.replugAfterMs) {
            std::optional<std::chrono::milliseconds> replugAfter;
            if (options.replugAfterMs)
                replugAfter = std::chrono::milliseconds(*options.replugAfterMs);
            control.emplace(bus, fifo ? &*fifo : nullptr, replugAfter);
        }
        int exitCode = RunCommand(options.command, bus.RootDir(), EnvironmentFor(options, bus));
        control.reset();
        if (log) {
            log->Finish();
        }

        if (options.reportFile) {
            report << bus.ReportJson() << "\n";
            report.close();
            if (!report) {
                std::cerr << "kelvora-virtual-device: cannot write the report '"
                          << *options.reportFile << "'\n";
                if (exitCode == 0) {
                    exitCode = kFailureExitCode;
                }
            }
        }
        return exitCode;
    } catch (const std::exception& error) {
        std::cerr << "kelvora-virtual-device: " << error.what() << "\n";
        return kFailureExitCode;
    }
}
