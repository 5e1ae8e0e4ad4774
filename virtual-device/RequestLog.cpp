// SPDX-License-Identifier: MIT
#include "virtual-device/RequestLog.h"

#include <chrono>
#include <stdexcept>

#include "virtual-device/ReportJson.h"

namespace kelvora::vdev {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(10);
}

RequestLog::RequestLog(const VirtualUsbBus& bus, const std::string& file)
    : bus_(bus), out_(file, std::ios::out | std::ios::trunc) {
    if (!out_) {
        throw std::runtime_error("cannot write the request log '" + file + "'");
    }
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
        const std::vector<RequestRecord> requests = bus_.Requests(device);
        for (std::size_t r = written_[device]; r < requests.size(); ++r) {
            out_ << FormatLogLine(device, requests[r]) << '\n';
        }
        written_[device] = requests.size();
    }
    out_.flush();
}

}  // namespace kelvora::vdev
