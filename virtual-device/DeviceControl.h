// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "virtual-device/VirtualUsbBus.h"

namespace kelvora::vdev {

// The named pipe of --control: made at a path that must not exist yet, removed when this goes.
class ControlFifo {
  public:
    // Throws std::runtime_error, with the reason, when the pipe cannot be made.
    explicit ControlFifo(std::string path);
    ~ControlFifo();
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// What a line of the control pipe asks for: "unplug N", "plug N", "silent N" or "answer N", N
// the device's position on the bus from 1.
struct ControlCommand {
    enum class Action { Unplug, Plug, Silent, Answer };
    Action action;
    std::size_t device;  // from 0
};

// Throws std::invalid_argument, with the reason, for a line that is none of them or names no
// device among `deviceCount`.
ControlCommand ParseControlLine(const std::string& line, std::size_t deviceCount);

// While a command runs: carries out the lines written to the control pipe, and plugs a device
// that vanished in again after a while. A bad line is reported on stderr and ignored.
class DeviceControl {
  public:
    // `fifo` may be null (no control pipe); without `replugAfter` a vanished device stays away.
    // Throws std::runtime_error when the pipe cannot be opened.
    DeviceControl(VirtualUsbBus& bus, const ControlFifo* fifo,
                  std::optional<std::chrono::milliseconds> replugAfter);
    ~DeviceControl();
    DeviceControl(const DeviceControl&) = delete;
    DeviceControl& operator=(const DeviceControl&) = delete;

  private:
    void Run();
    void ReadLines();
    void Execute(const std::string& line);
    void ScheduleReplugs();
    // Milliseconds to the next due replug, -1 when none is due.
    int PlugDueOnes();

    VirtualUsbBus& bus_;
    std::optional<std::chrono::milliseconds> replugAfter_;
    int fifo_ = -1;
    int fifoKeeper_ = -1;  // a writer of our own, so that the last writer's close is no end
    int wake_ = -1;        // an eventfd: a device vanished, or the control is to stop
    std::string partialLine_;
    bool overlongLine_ = false;

    std::mutex vanishedMutex_;
    std::vector<std::size_t> vanished_;  // guarded by vanishedMutex_
    bool stop_ = false;                  // guarded by vanishedMutex_

    struct Replug {
        std::size_t device = 0;
        std::chrono::steady_clock::time_point due{};
    };
    std::vector<Replug> replugs_;
    std::thread thread_;
};

}  // namespace kelvora::vdev
