// SPDX-License-Identifier: MIT
#include "virtual-device/gadget/GadgetServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kelvora::vdev {

namespace {

constexpr std::uint8_t kStandardDeviceOut = 0x00;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr unsigned kBusPowerMilliamps = 100;  // bMaxPower 50 in 2 mA units

}  // namespace

void GadgetServer::Serve(const std::atomic<bool>& stop) {
    stop_ = &stop;
    while (!stop.load() && port_.IsOpen()) {
        const std::optional<RawControlEvent> event = port_.NextControl();
        if (event) {
            HandleRequest(SetupPacket::FromWire(event->setup));
        }
    }
}

bool GadgetServer::WaitConfigured(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return configuredChanged_.wait_until(lock, deadline, [this] { return configured_; });
}

void GadgetServer::HandleRequest(const SetupPacket& setup) {
    // Choosing the configuration is the controller's business, not the firmware's: the
    // umockdev transport takes it as an ioctl, this one as the request it is on the wire.
    if (setup.requestType == kStandardDeviceOut && setup.request == kSetConfiguration) {
        SetConfiguration(setup);
        return;
    }
    FirmwareModel& firmware = hostConfigured_ ? model_ : enumeration_;
    const bool wasGone = firmware.Gone();
    Reply reply = firmware.Handle(setup);
    if (reply.kind == Reply::Kind::Silent) {
        // No answer: the request stays pending until the host gives up on it. raw_gadget refuses
        // every later request while one is pending, and dummy_hcd answers those with a stall.
        return;
    }
    if (reply.kind == Reply::Kind::Gone) {
        // The request in flight dies with the device, as on a real unplug.
        if (!wasGone) {
            port_.Close();
        }
        return;
    }
    // Only the program's requests wait: the kernel's own enumeration would give up on the device.
    if (const unsigned delayMs = model_.DeviceFaults().delayMs; delayMs > 0 && setup.Vendor()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    if (reply.kind == Reply::Kind::Stall) {
        Report(setup, "stall", port_.Stall());
    } else if (setup.DeviceToHost() && setup.length > 0) {
        Report(setup, "answer", port_.Answer(reply.data));
    } else {
        Report(setup, "acknowledgement", port_.Acknowledge());
    }
}

void GadgetServer::SetConfiguration(const SetupPacket& setup) {
    if (setup.value > 1) {
        Report(setup, "stall", port_.Stall());
        return;
    }
    if (setup.value == 1) {
        if (const int configured = port_.Configure(kBusPowerMilliamps); configured < 0) {
            Report(setup, "configuration", configured);
            Report(setup, "stall", port_.Stall());
            return;
        }
    }
    Report(setup, "acknowledgement", port_.Acknowledge());
    hostConfigured_ = setup.value == 1;
    {
        std::lock_guard lock(mutex_);
        configured_ = setup.value == 1;
    }
    configuredChanged_.notify_all();
}

// A failed step is said on stderr: a host that gave up on a delayed answer is expected, any
// other failure is a fault of this program that the test run must show.
void GadgetServer::Report(const SetupPacket& setup, const char* step, int result) const {
    // Stopping the server interrupts an answer that the host had long given up on.
    if (result >= 0 || (result == -EINTR && stop_ != nullptr && stop_->load())) {
        return;
    }
    std::fprintf(stderr,
                 "kelvora-gadget: the %s of request type 0x%02X request %u value 0x%04X index "
                 "0x%04X length %u failed: %s\n",
                 step, setup.requestType, setup.request, setup.value, setup.index, setup.length,
                 std::strerror(-result));
}

}  // namespace kelvora::vdev
