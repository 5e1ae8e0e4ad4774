// SPDX-License-Identifier: MIT
#pragma once
// Kelvoras behind the scripted component, for the service's in-process tests: eight outputs
// each, answered as the firmware answers Get Status, Set bit, Reset bit and Echo. A device can
// be made to hold its requests until the test lets them go (then each times out, as a device
// that does not answer), to time out at once, to stall one request, or to be gone. The
// requests arrive on the devices' worker threads, so all of it is under one lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "device/DeviceCommands.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"
#include "tests/support/FakeComponent.h"

namespace kelvora::testing {

enum class Answering { Normally, Holding, TimingOut, Gone };

class KelvoraBench {
  public:
    // request, value, index
    using Request = std::tuple<LONG, LONG, LONG>;

    explicit KelvoraBench(int devices) {
        script.devices.resize(static_cast<std::size_t>(devices));
        script.offerLocation = true;
        script.answerControlIn = [this](const ControlRequest& request) { return Answer(request); };
    }
    KelvoraBench(const KelvoraBench&) = delete;
    KelvoraBench& operator=(const KelvoraBench&) = delete;
    ~KelvoraBench() { LetGo(); }

    FakeComponentScript script;

    std::uint8_t Outputs(int device) {
        const std::lock_guard lock(mutex_);
        return outputs_[device];
    }
    // Another program writes the outputs.
    void SetOutputs(int device, std::uint8_t value) {
        const std::lock_guard lock(mutex_);
        outputs_[device] = value;
    }
    void Answer(int device, Answering answering) {
        const std::lock_guard lock(mutex_);
        answering_[device] = answering;
        // A held request goes on as the device now answers.
        changed_.notify_all();
    }
    // The next request of `request` with `index` (the bit) to `device` stalls.
    void StallNext(int device, LONG request, LONG index) {
        const std::lock_guard lock(mutex_);
        stallNext_[device] = {request, index};
    }
    // The vendor requests a device received, in order.
    std::vector<Request> Requests(int device) {
        const std::lock_guard lock(mutex_);
        return requests_[device];
    }
    // The Set bit and Reset bit requests alone.
    std::vector<Request> BitWrites(int device) {
        std::vector<Request> writes;
        for (const Request& request : Requests(device)) {
            if (std::get<0>(request) != RequestGetStatus && std::get<0>(request) != RequestEcho)
                writes.push_back(request);
        }
        return writes;
    }
    // Waits (at most 10 s) until `count` requests of `device` are held.
    bool WaitHeld(int device, int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return held_[device] >= count; });
    }
    // Every held request ends with the timeout; a holding device then times out at once.
    void LetGo() {
        const std::lock_guard lock(mutex_);
        for (auto& [device, answering] : answering_) {
            if (answering == Answering::Holding) answering = Answering::TimingOut;
        }
        changed_.notify_all();
    }

  private:
    ControlAnswer Answer(const ControlRequest& request) {
        std::unique_lock lock(mutex_);
        const int device = static_cast<int>(request.device);
        requests_[device].emplace_back(request.request, request.value, request.index);
        if (answering_[device] == Answering::Holding) {
            ++held_[device];
            changed_.notify_all();
            // Bounded: a broken test fails instead of hanging.
            changed_.wait_for(lock, std::chrono::seconds(10),
                              [&] { return answering_[device] != Answering::Holding; });
            --held_[device];
        }
        ControlAnswer answer;
        if (answering_[device] == Answering::Holding ||
            answering_[device] == Answering::TimingOut) {
            answer.status = UsbioStatusTimeout;
            return answer;
        }
        if (answering_[device] == Answering::Gone) {
            answer.status = UsbioStatusDeviceGone;
            return answer;
        }
        const auto stall = stallNext_.find(device);
        if (stall != stallNext_.end() &&
            stall->second == std::pair{request.request, request.index}) {
            stallNext_.erase(stall);
            answer.status = UsbioStatusRequestStalled;
            return answer;
        }
        std::uint8_t& outputs = outputs_[device];
        const auto mask = static_cast<std::uint8_t>(1U << (request.index & 7));
        switch (request.request) {
            case RequestGetStatus:
                answer.bytes = {outputs, 0};
                break;
            case RequestSetBit:
                outputs = static_cast<std::uint8_t>(outputs | mask);
                break;
            case RequestResetBit:
                outputs = static_cast<std::uint8_t>(outputs & ~mask);
                break;
            default:
                answer.bytes = {static_cast<std::uint8_t>(request.value & 0xFF), 0};
                break;
        }
        return answer;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::uint8_t> outputs_;
    std::map<int, Answering> answering_;
    std::map<int, std::pair<LONG, LONG>> stallNext_;
    std::map<int, int> held_;
    std::map<int, std::vector<Request>> requests_;
};

}  // namespace kelvora::testing
