// SPDX-License-Identifier: MIT
// A program of the tool's own layers for the launcher's tests: opens the Kelvora through the
// component as the window does, reads the output status and runs the echo test, and prints the
// status of each step, one "name=value" line each:
//   open=0x... walk=0x... text=<the open's short text>
//   get-status=0x...
//   echo=<verdict> cycles=<requests sent> last=0x...
// The only argument, optional, is the component's request timeout in milliseconds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

std::string Hex(StatusCode status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

int Run() {
    TComponentOwner links;
    const StatusCode opened = OpenTargetDevice(OpenHost{
        links, [](const std::string& message) { std::printf("dialog=%s\n", message.c_str()); }});
    const StatusCode walked = LastStatus;
    LastStatus = opened;
    BStr text;
    DriverLink->StatusText(opened, text.ReleaseAndGetAddressOf());
    std::printf("open=%s walk=%s text=%s\n", Hex(opened).c_str(), Hex(walked).c_str(),
                text.Narrow().c_str());
    if (opened != 0) return 0;

    GetOutputStatus([](StatusCode) {});
    std::printf("get-status=%s\n", Hex(LastStatus).c_str());
    EchoHost host;
    int cycles = 0;
    host.ReportStatus = [&cycles](StatusCode) { ++cycles; };
    host.ProcessPendingEvents = [] {};
    const EchoResult result = RunEchoTest(host);
    std::printf("echo=%s cycles=%d last=%s\n", EchoVerdictText(result).c_str(), cycles,
                Hex(LastStatus).c_str());
    DriverLink->DetachDevice();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    UsbioOptions options;
    if (argc > 1)
        options.requestTimeoutMs = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    if (FAILED(CoInitialize(nullptr))) return 1;
    DWORD cookie = 0;
    if (FAILED(RegisterUSBIOComponent(&cookie, options))) return 1;
    int exitCode = 1;
    try {
        exitCode = Run();
    } catch (const std::exception& error) {
        std::printf("exception=%s\n", error.what());
    }
    DriverLink = nullptr;
    RevokeUSBIOComponent(cookie);
    CoUninitialize();
    return exitCode;
}
