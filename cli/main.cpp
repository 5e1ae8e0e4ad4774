// SPDX-License-Identifier: MIT
// kelvoractl: the Kelvora from scripts and test benches. COM for the thread, the component
// registered as an installed one would be (as the window's process does), one command, and the
// way back out.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/StopSignals.h"
#include "cli/TextFormat.h"
#include "cli/TextOut.h"
#include "device/DeviceConnection.h"
#include "device/OutputText.h"
#include "driver/OleError.h"
#include "platform/com/Com.h"
#ifndef _WIN32
#include "platform/usbiocom/UsbioComponentRegistration.h"
#endif

namespace {

void Write(const std::string& text, std::FILE* stream) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// Writes `text` to standard output; the system's error number when it could not be written
// whole (-1 when the system gave none), else 0.
int WriteOutput(const std::string& text) {
    errno = 0;
    const bool whole = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && whole && !std::ferror(stdout)) return 0;
    return errno != 0 ? errno : -1;
}

// What a failed write of the output is told, as the standard tools tell it.
void ReportWriteError(int error) {
    std::string message = "kelvoractl: write error";
    if (error > 0) message += std::string(": ") + std::strerror(error);
    Write(message + "\n", stderr);
}

// Output alone, for --help and --version.
int PrintOnly(const std::string& text) {
    if (const int error = WriteOutput(text); error != 0) {
        ReportWriteError(error);
        return ExitOutputError;
    }
    return ExitSuccess;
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
    if (invocation.command == Command::Help) return PrintOnly(UsageText());
    if (invocation.command == Command::Version)
        return PrintOnly(std::string("kelvoractl ") + KELVORA_VERSION + "\n");

    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    // On Windows the component is usbiocom.dll, which regsvr32 (the installer) registered.
#ifndef _WIN32
    // A registration that fails leaves the component missing, which the open reports.
    DWORD componentCookie = 0;
    const bool componentRegistered = SUCCEEDED(RegisterUSBIOComponent(&componentCookie));
#endif
    TextOut out;
    TextOut err;
    // From before the open: a signal that comes while the device is being opened stops the echo
    // test before its first cycle, with its summary.
    std::optional<StopSignals> stopSignals;
    if (invocation.command == Command::EchoTest) stopSignals.emplace();
    const int exitCode = RunOnDevice(invocation, out, err);
#ifndef _WIN32
    if (componentRegistered) RevokeUSBIOComponent(componentCookie);
#endif
    if (comInitialised) CoUninitialize();
    const int writeError = WriteOutput(out.Text());
    Write(err.Text(), stderr);
    // Output that cannot be written is a failure of its own; the device's, if any, comes first.
    if (writeError != 0) {
        ReportWriteError(writeError);
        if (exitCode == ExitSuccess) return ExitOutputError;
    }
    return exitCode;
}
