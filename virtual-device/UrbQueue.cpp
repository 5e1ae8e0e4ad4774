// SPDX-License-Identifier: MIT
#include "virtual-device/UrbQueue.h"

// <sys/ioctl.h> must come first: the usbfs header relies on its _IOC macros.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace kelvora::vdev {

namespace {
// Drops the direction bit, so 0x00 and 0x80 both count as endpoint 0.
constexpr unsigned char kEndpointNumber = 0x7F;
}  // namespace

int ControlUrbError(unsigned char type, unsigned char endpoint, int bufferLength, bool gone) {
    // The device has endpoint 0 only.
    if (type != USBDEVFS_URB_TYPE_CONTROL || (endpoint & kEndpointNumber) != 0)
        return gone ? ENODEV : ENOENT;
    // SubmitUrb parses the setup packet only once this has passed.
    if (bufferLength < static_cast<int>(kSetupSize)) return EINVAL;
    return 0;
}

int SetupFitsError(const SetupPacket& setup, int bufferLength) {
    // The cast keeps the subtraction signed: a buffer under 8 bytes gives a negative room instead
    // of wrapping. With wLength 64, 72 bytes fit and 71 fail.
    return setup.length > bufferLength - static_cast<int>(kSetupSize) ? EINVAL : 0;
}

SyncControlResult ControlTransferResult(const Reply& reply, const SetupPacket& setup,
                                        unsigned delayMs, unsigned timeoutMs) {
    switch (reply.kind) {
        case Reply::Kind::Gone:
            return {ENODEV, 0};
        case Reply::Kind::Stall:
            return {EPIPE, 0};
        case Reply::Kind::Silent:
            return {ETIMEDOUT, 0};
        case Reply::Kind::Answer:
            break;
    }
    // Only an answer gets here, so a stall or a vanished device is reported whatever the delay. A
    // timeout of 0 never expires; a delay equal to the timeout does.
    if (delayMs > 0 && timeoutMs != 0 && delayMs >= timeoutMs) return {ETIMEDOUT, 0};
    if (!setup.DeviceToHost()) return {0, setup.length};
    return {0, static_cast<int>(reply.data.size())};
}

}  // namespace kelvora::vdev
