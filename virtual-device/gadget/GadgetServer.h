// SPDX-License-Identifier: MIT
#pragma once
// Serves the firmware model on a raw_gadget port: every control request from the host's kernel
// goes to the model, and its answer, stall or disappearance goes back over the wire.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "virtual-device/FirmwareModel.h"
#include "virtual-device/gadget/RawGadgetPort.h"

namespace kelvora::vdev {

class GadgetServer {
  public:
    GadgetServer(FirmwareModel& model, RawGadgetPort& port)
        : model_(model), enumeration_(model.Vendor(), model.Product()), port_(port) {}

    // Answers requests until `stop` is set (a signal interrupts the wait) or the model's device
    // vanished, which closes the port. Run on a thread of its own; throws std::system_error.
    void Serve(const std::atomic<bool>& stop);

    // Waits until the host chose the configuration; false at the deadline.
    bool WaitConfigured(std::chrono::steady_clock::time_point deadline);

  private:
    void HandleRequest(const SetupPacket& setup);
    void SetConfiguration(const SetupPacket& setup);
    void Report(const SetupPacket& setup, const char* step, int result) const;

    FirmwareModel& model_;
    // The kernel enumerates the device before any program sees it; the umockdev transport shows
    // the descriptors in sysfs instead. So the kernel's own requests go to a fault-free copy of
    // the same firmware, and the faults, the counts and the request log start with the host's
    // programs, as they do there.
    FirmwareModel enumeration_;
    RawGadgetPort& port_;
    bool hostConfigured_ = false;  // the serving thread's own copy of configured_
    std::mutex mutex_;
    std::condition_variable configuredChanged_;
    bool configured_ = false;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace kelvora::vdev
