// SPDX-License-Identifier: MIT
// kelvoractl: the Kelvora from scripts and test benches. COM for the thread, the component
// registered as an installed one would be (as the window's process does), one command, and the
// way back out.

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/TextFormat.h"
#include "device/DeviceConnection.h"
#include "driver/OleError.h"
#include "platform/com/Com.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

int RunOnDevice(const Invocation& invocation) {
    int exitCode = ExitDeviceFailure;
    TComponentOwner links;
    try {
        exitCode = RunDeviceCommand(invocation, links, std::cout, std::cerr);
        // As the window's close: only the current link's device, and only a link that reached
        // the component.
        if (DriverLink && DriverLink->IsConnected()) DriverLink->DetachDevice();
    } catch (const EOleSysError& failure) {
        std::cerr << "kelvoractl: " << failure.what() << " ("
                  << StatusCodeText(static_cast<std::uint32_t>(failure.ErrorCode())) << ")\n";
        exitCode = ExitDeviceFailure;
    } catch (const std::bad_alloc&) {
        std::cerr << "kelvoractl: out of memory\n";
        exitCode = ExitDeviceFailure;
    }
    DriverLink = nullptr;  // the links go with their owner
    return exitCode;
}

}  // namespace

int main(int argc, char* argv[]) {
    Invocation invocation;
    try {
        invocation = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "kelvoractl: " << error.what() << " (see kelvoractl --help)\n";
        return ExitUsage;
    }
    if (invocation.command == Command::Help) {
        std::cout << UsageText();
        return ExitSuccess;
    }
    if (invocation.command == Command::Version) {
        std::cout << "kelvoractl " << KELVORA_VERSION << "\n";
        return ExitSuccess;
    }

    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    // A registration that fails leaves the component missing, which the open reports.
    DWORD componentCookie = 0;
    const bool componentRegistered = SUCCEEDED(RegisterUSBIOComponent(&componentCookie));
    const int exitCode = RunOnDevice(invocation);
    if (componentRegistered) RevokeUSBIOComponent(componentCookie);
    if (comInitialised) CoUninitialize();
    std::cout.flush();
    return exitCode;
}
