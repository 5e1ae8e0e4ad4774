// SPDX-License-Identifier: MIT
#include "virtual-device/RequestLog.h"

#include <chrono>
#include <utility>

#include "virtual-device/ReportJson.h"

namespace kelvora::vdev {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(10);
}

RequestLog::RequestLog(const VirtualUsbBus& bus, std::ofstream out)
    : bus_(bus), out_(std::move(out)) {
    watcher_ = std::thread([this] {
        while (!stop_.load()) {
            WriteNew();
            std::this_thread::sleep_for(kPollInterval);
        }
    });
}

RequestLog::~RequestLog() {
    Finish();
}

void RequestLog::Finish() {
    if (watcher_.joinable()) {
        stop_.store(true);
        watcher_.join();
        WriteNew();
    }
}

void RequestLog::WriteNew() {
    written_.resize(bus_.DeviceCount(), 0);
    for (std::size_t device = 0; device < written_.size(); ++device) {
        // Only what arrived since the last pass is copied, so the device's lock is held for as
        // long as a few requests take to copy, however long the run has been.
        const std::vector<RequestRecord> arrived = bus_.RequestsFrom(device, written_[device]);
        for (const RequestRecord& request : arrived) {
            out_ << FormatLogLine(device, request) << '\n';
        }
        written_[device] += arrived.size();
    }
    out_.flush();
}

}  // namespace kelvora::vdev
