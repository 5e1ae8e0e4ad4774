// SPDX-License-Identifier: MIT
// kelvoractl: the Kelvora from scripts and test benches. COM for the thread, the component
// registered as an installed one would be (as the window's process does), one command, and the
// way back out.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/TextFormat.h"
#include "cli/TextOut.h"
#include "device/DeviceConnection.h"
#include "driver/OleError.h"
#include "platform/com/Com.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

void Write(const std::string& text, std::FILE* stream) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

int RunOnDevice(const Invocation& invocation, TextOut& out, TextOut& err) {
    int exitCode = ExitDeviceFailure;
    TComponentOwner links;
    try {
        exitCode = RunDeviceCommand(invocation, links, out, err);
        // As the window's close: only the current link's device, and only a link that reached
        // the component.
        if (DriverLink && DriverLink->IsConnected()) DriverLink->DetachDevice();
    } catch (const EOleSysError& failure) {
        err << "kelvoractl: " << failure.what() << " ("
            << StatusCodeText(static_cast<std::uint32_t>(failure.ErrorCode())) << ")\n";
        exitCode = ExitDeviceFailure;
    } catch (const std::bad_alloc&) {
        err << "kelvoractl: out of memory\n";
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
        Write("kelvoractl: " + std::string(error.what()) + " (see kelvoractl --help)\n", stderr);
        return ExitUsage;
    }
    if (invocation.command == Command::Help) {
        Write(UsageText(), stdout);
        return ExitSuccess;
    }
    if (invocation.command == Command::Version) {
        Write(std::string("kelvoractl ") + KELVORA_VERSION + "\n", stdout);
        return ExitSuccess;
    }

    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    // A registration that fails leaves the component missing, which the open reports.
    DWORD componentCookie = 0;
    const bool componentRegistered = SUCCEEDED(RegisterUSBIOComponent(&componentCookie));
    TextOut out;
    TextOut err;
    const int exitCode = RunOnDevice(invocation, out, err);
    if (componentRegistered) RevokeUSBIOComponent(componentCookie);
    if (comInitialised) CoUninitialize();
    Write(out.Text(), stdout);
    Write(err.Text(), stderr);
    // Output that cannot be written (a full disk, say) is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Write("kelvoractl: cannot write the output\n", stderr);
        if (exitCode == ExitSuccess) return ExitDeviceFailure;
    }
    return exitCode;
}
