// SPDX-License-Identifier: MIT
// kernel-bus-open-probe --expect denied|open: the program's open of the Kelvora, as the user who
// runs it, through the device layer and the registered component; prints what the user is told.
//   denied: the open fails, the Kelvora's attach was refused with the access-denied status, and
//           the text the window shows for the open's result is the component's access-denied one
//   open:   the open succeeds and an output bit goes on and off again
// Exit code 0 when the expectation holds, 1 when not, 2 for a bad command line.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "platform/usbiocom/UsbioStatus.h"
#include "tests/kernel-bus/ComponentCalls.h"

namespace {

constexpr LONG kProbeBit = 5;

void Say(const char* what, StatusCode status) {
    std::printf("  %s: 0x%08lX %s\n", what, static_cast<unsigned long>(status),
                StatusTextFor(status).c_str());
}

bool ExpectDenied() {
    TComponentOwner links;
    const StatusCode opened = OpenTargetDevice(OpenHost{
        links, [](const std::string& message) { std::printf("  dialog: %s\n", message.c_str()); }});
    Say("the open", opened);
    // What the window shows: the component's own text for the open's result, and its full text.
    BStr shown;
    DriverLink->StatusText(opened, shown.ReleaseAndGetAddressOf());
    BStr detail;
    DriverLink->StatusDetail(opened, detail.ReleaseAndGetAddressOf());
    std::printf("  the status bar shows: %s\n  its tooltip: %s\n", shown.Narrow().c_str(),
                detail.Narrow().c_str());
    const bool toldDenied =
        shown.Narrow() == StatusTextFor(StatusDeviceNotFound, OpenFinding::AccessDenied) &&
        detail.Narrow() == StatusDetailFor(StatusDeviceNotFound, OpenFinding::AccessDenied);
    StatusCode refusal = 0;
    const ComPtr<UsbioComponent> component = kelvora::kernelbus::MakeComponent();
    const bool attached =
        component && kelvora::kernelbus::AttachKelvora(*component.Get(), &refusal) >= 0;
    Say("the attach", refusal);
    return opened == StatusDeviceNotFound && toldDenied && !attached &&
           refusal == UsbioStatusAccessDenied;
}

bool ExpectOpen() {
    TComponentOwner links;
    const StatusCode opened = OpenTargetDevice(OpenHost{links, [](const std::string&) {}});
    Say("the open", opened);
    if (opened != 0) return false;
    std::vector<StatusCode> reports;
    const StatusReport record = [&reports](StatusCode status) { reports.push_back(status); };
    SetOutputBit(kProbeBit, record);
    const auto on = GetOutputStatus(record);
    ResetOutputBit(kProbeBit, record);
    const auto off = GetOutputStatus(record);
    for (const StatusCode status : reports) {
        if (status != 0) {
            Say("a command", status);
            return false;
        }
    }
    return on && off && (*on & (1U << kProbeBit)) != 0 && (*off & (1U << kProbeBit)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() != 2 || arguments[0] != "--expect" ||
        (arguments[1] != "denied" && arguments[1] != "open")) {
        std::fprintf(stderr, "usage: kernel-bus-open-probe --expect denied|open\n");
        return 2;
    }
    std::printf("  as uid %u gid %u:\n", getuid(), getgid());
    if (FAILED(CoInitialize(nullptr))) return 1;
    DWORD cookie = 0;
    if (FAILED(RegisterUSBIOComponent(&cookie))) return 1;
    const bool held = arguments[1] == "denied" ? ExpectDenied() : ExpectOpen();
    DriverLink = nullptr;
    RevokeUSBIOComponent(cookie);
    CoUninitialize();
    return held ? 0 : 1;
}
