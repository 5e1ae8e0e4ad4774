// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "virtual-device/VirtualUsbBus.h"

namespace kelvora::vdev {

// Writes every request that the bus's devices receive to a file while a command runs, so that
// a watcher (the end-to-end walkthrough) knows when the program's command reached the device.
class RequestLog {
  public:
    // `out` is the log file, opened (OpenOutputFile) before the command runs.
    RequestLog(const VirtualUsbBus& bus, std::ofstream out);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Writes what is left and stops watching.
    void Finish();

  private:
    void WriteNew();

    const VirtualUsbBus& bus_;
    std::ofstream out_;
    std::vector<std::size_t> written_;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

}  // namespace kelvora::vdev
