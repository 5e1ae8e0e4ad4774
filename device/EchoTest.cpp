// SPDX-License-Identifier: MIT
#include "device/EchoTest.h"

#include <chrono>

#include "device/DeviceConnection.h"
#include "device/TickCounter.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

void ClockSeededValues::Seed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    engine_.seed(static_cast<std::mt19937::result_type>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    spread_.reset();
}

int ClockSeededValues::Next() {
    return spread_(engine_);
}

EchoResult RunEchoTest(const EchoHost& host) {
    ClockSeededValues clockSeeded;
    TestValueSource& values = host.Values ? *host.Values : clockSeeded;
    const auto tickCount =
        host.TickCount ? host.TickCount : std::function<std::uint32_t()>(GetTickCount);

    EchoResult result;
    host.ProcessPendingEvents();
    // Taken after the pending events: they may have opened the device anew.
    if (!host.Link && ReportNoDeviceOpen(host.ReportStatus)) {
        result.Passed = false;
        return result;
    }
    const DeviceLink link = host.Link ? *host.Link : *ProgramLink();
    // One count for the whole run: what the component writes back sizes the next cycle.
    LONG byteCount = EchoByteCount;
    values.Seed();
    const std::uint32_t start = tickCount();
    for (int cycle = 0; cycle < host.Cycles; ++cycle) {
        if (host.StopRequested && host.StopRequested()) {
            result.Passed = false;
            result.Stopped = true;
            break;
        }
        const int testValue = values.Next();
        const auto sent = std::chrono::steady_clock::now();
        const auto echoed =
            SendRequest(link, RequestEcho, testValue, 0, byteCount, host.ReportStatus);
        if (host.CycleDone) {
            host.CycleDone(EchoCycle{cycle + 1, testValue, link.Status, echoed,
                                     std::chrono::steady_clock::now() - sent});
        }
        // A failed request, a missing answer byte and a wrong one all fail the run; it goes on.
        if (!echoed || *echoed != testValue) result.Passed = false;
        // Except after a timeout: a device that stopped answering would hold the window for a
        // timeout per cycle, over an hour in all. Its text stays in the status bar.
        if (link.Status == UsbioStatusTimeout) break;
    }
    const std::uint32_t elapsed = tickCount() - start;
    result.Seconds = elapsed / 1000;
    return result;
}

std::string EchoVerdictText(const EchoResult& result) {
    return result.Passed ? "Passed Ok!  " + std::to_string(result.Seconds) + " Sek" : "Not Passed";
}
