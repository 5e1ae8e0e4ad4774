// SPDX-License-Identifier: MIT
// What a desktop user's program finds when it opens a Kelvora that it may not open: the fault
// matrix runs this program as another user on its own bus (a program of its own, started afresh,
// so that nothing of the test's threads is inherited half-way through), and reads on standard
// output the open's status, the refused attach's status, and the text the open's status has.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "device/DeviceConnection.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

int main() {
    const HRESULT initialised = CoInitialize(nullptr);
    DWORD cookie = 0;
    StatusCode opened = 0xFFFFFFFF;
    StatusCode attached = 0xFFFFFFFF;
    std::string text;
    if (RegisterUSBIOComponent(&cookie, {}) != S_OK) {
        text = "the component cannot be registered";
    } else {
        TComponentOwner links;
        try {
            opened = OpenTargetDevice(OpenHost{links, [](const std::string&) {}});
            attached = LastStatus;  // the refused attach, left by the walk
            BStr statusText;
            DriverLink->StatusText(opened, statusText.ReleaseAndGetAddressOf());
            text = statusText.Narrow();
        } catch (const std::exception& error) {
            text = std::string("exception: ") + error.what();
        }
        DriverLink = nullptr;
    }
    if (cookie) RevokeUSBIOComponent(cookie);
    if (SUCCEEDED(initialised)) CoUninitialize();
    const std::string message =
        std::to_string(opened) + " " + std::to_string(attached) + "\n" + text;
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
    // The libraries' own ends are the test's concern no more.
    _exit(0);
}
