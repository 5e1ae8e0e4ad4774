// SPDX-License-Identifier: MIT
#pragma once
// The control URBs of one open file of a device node, as the kernel keeps them, for both usbfs
// transports of the virtual device (UsbfsServer.h in umockdev's worker, UsbfsPreload.cpp in the
// client's own process): what a submission must be, what the firmware's reply makes of the URB,
// when it can be reaped and how it ended, a discard, and a synchronous control transfer. The
// transports differ only in how they reach the client's memory: `Handle` is how a transport
// finds a URB's memory again when it hands the URB back.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "virtual-device/FirmwareModel.h"

namespace kelvora::vdev {

using UrbClock = std::chrono::steady_clock;

inline constexpr std::size_t kSetupSize = 8;

// 0 when a submitted URB is one this device takes: a control URB to endpoint 0 with room for
// the setup packet. Else the submission's error: ENOENT for another endpoint (ENODEV once the
// device is gone), EINVAL for a buffer too short.
int ControlUrbError(unsigned char type, unsigned char endpoint, int bufferLength, bool gone);
// 0, or EINVAL when the setup's data stage does not fit in the URB's buffer after it.
int SetupFitsError(const SetupPacket& setup, int bufferLength);

// How a reaped URB ended: its status for the URB (0, -EPIPE for a stall, -ENOENT discarded,
// -ENODEV gone on its way) and the data stage that goes after the setup bytes.
struct UrbEnd {
    int status = 0;
    std::vector<std::uint8_t> answer;

    // Writes the end into the client's URB: its status and actual length, and the answer into
    // `buffer`, the URB's buffer (setup bytes first).
    void WriteTo(int& urbStatus, int& actualLength, std::uint8_t* buffer) const {
        std::copy(answer.begin(), answer.end(), buffer + kSetupSize);
        urbStatus = status;
        actualLength = static_cast<int>(answer.size());
    }
};

template <typename Handle>
class UrbQueue {
  public:
    // Queues a URB with the firmware's reply to its setup (not a Gone one, which the submission
    // fails): due after `delayMs`, never for a silent device, which waits for a discard.
    // `address` is the URB's address in the client, which a discard names. Returns the due time.
    UrbClock::time_point Submit(Handle handle, std::uintptr_t address, Reply&& reply,
                                bool deviceToHost, unsigned delayMs) {
        InFlight urb{std::move(handle),
                     address,
                     reply.kind == Reply::Kind::Stall ? -EPIPE : 0,
                     {},
                     {},
                     false};
        if (deviceToHost) urb.answer = std::move(reply.data);
        urb.due = reply.kind == Reply::Kind::Silent
                      ? UrbClock::time_point::max()
                      : UrbClock::now() + std::chrono::milliseconds(delayMs);
        const auto due = urb.due;
        urbs_.push_back(std::move(urb));
        return due;
    }

    // Whether a URB can be reaped now: a discarded one, one that is due, or any once the device
    // is gone.
    bool Reapable(bool gone, UrbClock::time_point now) const {
        return std::any_of(urbs_.begin(), urbs_.end(),
                           [&](const InFlight& urb) { return Ready(urb, gone, now); });
    }

    // The first URB that can be reaped, taken off the queue, with how it ended; nothing when
    // none can be yet.
    std::optional<std::pair<Handle, UrbEnd>> Reap(bool gone, UrbClock::time_point now) {
        const auto reapable = std::find_if(
            urbs_.begin(), urbs_.end(), [&](const InFlight& urb) { return Ready(urb, gone, now); });
        if (reapable == urbs_.end()) return std::nullopt;
        InFlight done = std::move(*reapable);
        urbs_.erase(reapable);
        UrbEnd end;
        if (done.discarded) {
            end.status = -ENOENT;
        } else if (done.due > now) {
            // Still on its way when the device vanished.
            end.status = -ENODEV;
        } else {
            end.status = done.status;
            end.answer = std::move(done.answer);
        }
        return std::pair<Handle, UrbEnd>{std::move(done.handle), std::move(end)};
    }

    // Discards the URB at `address` that still waits for its answer: 0, or EINVAL when there is
    // none (unknown, or completed already and waiting to be reaped).
    int Discard(std::uintptr_t address, UrbClock::time_point now) {
        const auto pending = std::find_if(urbs_.begin(), urbs_.end(), [&](const InFlight& urb) {
            return urb.address == address && !urb.discarded && urb.due > now;
        });
        if (pending == urbs_.end()) return EINVAL;
        pending->discarded = true;
        return 0;
    }

  private:
    struct InFlight {
        Handle handle;
        std::uintptr_t address = 0;
        int status = 0;
        std::vector<std::uint8_t> answer{};
        UrbClock::time_point due{};
        bool discarded = false;
    };

    static bool Ready(const InFlight& urb, bool gone, UrbClock::time_point now) {
        return urb.discarded || gone || urb.due <= now;
    }

    std::deque<InFlight> urbs_;
};

// A synchronous control transfer (USBDEVFS_CONTROL) with the firmware's reply: the ioctl's
// errno, or 0 and the count of bytes it returns (the answer's, copied by the transport, for a
// transfer to the host; wLength for one to the device). It never holds up the caller: a silent
// device, or a delay that outlasts the caller's timeout, times out at once.
struct SyncControlResult {
    int error = 0;
    int count = 0;
};
SyncControlResult ControlTransferResult(const Reply& reply, const SetupPacket& setup,
                                        unsigned delayMs, unsigned timeoutMs);

}  // namespace kelvora::vdev
