// SPDX-License-Identifier: MIT
#include "virtual-device/UsbfsServer.h"

// <sys/ioctl.h> must come first: the usbfs header relies on its _IOC macros.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "virtual-device/ThreadHandOver.h"
#include "virtual-device/UrbQueue.h"

namespace kelvora::vdev {

namespace {

constexpr long kSpeedLow = 1;  // USB_SPEED_LOW of the kernel's enum usb_device_speed
// A blocking reap looks again at this interval, so it can notice a completion or a discard about
// this many milliseconds late.
constexpr guint kBlockingReapPollMs = 2;
constexpr const char* kClientUrbsKey = "kelvora-usbfs-urbs";

// Lets a unique_ptr own one GObject reference, so that each early return in the handlers drops its
// resolved data.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
using IoctlDataPtr = std::unique_ptr<UMockdevIoctlData, GObjectUnref>;

// A URB's memory in the client, mapped into this process.
struct MappedUrb {
    IoctlDataPtr urb;
    IoctlDataPtr buffer;
};

// The kernel keeps submitted and completed URBs per open file; so do we, attached to the client
// so that they go when the file is closed.
struct ClientUrbs {
    UrbQueue<MappedUrb> urbs;
};

// Creates the queue on a client's first use. The reference is valid only as long as the client
// object lives.
ClientUrbs& UrbsOf(UMockdevIoctlClient* client) {
    auto* urbs = static_cast<ClientUrbs*>(g_object_get_data(G_OBJECT(client), kClientUrbsKey));
    if (urbs == nullptr) {
        urbs = new ClientUrbs;
        g_object_set_data_full(G_OBJECT(client), kClientUrbsKey, urbs,
                               [](gpointer data) { delete static_cast<ClientUrbs*>(data); });
    }
    return *urbs;
}

// Ends the ioctl with `result` as its return value and errno 0. Each request must be answered
// exactly once, through this or Fail.
void Complete(UMockdevIoctlClient* client, long result) {
    umockdev_ioctl_client_complete(client, result, 0);
}

// Takes a positive errno value, unlike the status field of a URB, which holds negative ones.
void Fail(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, -1, error);
}

// Maps client memory into this process; a failure becomes EFAULT for the client.
IoctlDataPtr Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    // Follows the pointer stored at `offset` inside `data`. With the ioctl argument and offset 0
    // that is the argument itself; with a URB it can be its buffer field. Changes to the local
    // copy reach the client when the ioctl is completed.
    IoctlDataPtr resolved(umockdev_ioctl_data_resolve(data, offset, length, &error));
    if (error != nullptr) {
        g_warning("virtual device: cannot read the caller's ioctl argument: %s", error->message);
        g_error_free(error);
        return nullptr;
    }
    return resolved;
}

template <typename T>
T ReadAs(const UMockdevIoctlData* data) {
    // Data shorter than T leaves the remaining fields zero. Copying the bytes also avoids any
    // demand on the alignment of the source.
    T value{};
    std::memcpy(&value, data->data, std::min(sizeof(T), static_cast<std::size_t>(data->data_len)));
    return value;
}

template <typename T>
void WriteAs(UMockdevIoctlData* data, const T& value) {
    std::memcpy(data->data, &value, std::min(sizeof(T), static_cast<std::size_t>(data->data_len)));
}

usbdevfs_urb* UrbOf(const MappedUrb& mapped) {
    // The client's URB as usbfs hands it over: bytes that are the kernel's struct.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<usbdevfs_urb*>(mapped.urb->data);
}

}  // namespace

UsbfsServer::UsbfsServer(std::mutex& mutex, FirmwareModel& model, unsigned deviceNumber,
                         std::function<void()> onVanished)
    : mutex_(mutex),
      model_(model),
      deviceNumber_(deviceNumber),
      onVanished_(std::move(onVanished)),
      handler_(umockdev_ioctl_base_new()),
      signalId_(
          g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsServer::OnIoctl), this)) {
    // umockdev's worker thread serves from here on; it reaches this object through GLib.
    HandedOver(this);
}

UsbfsServer::~UsbfsServer() {
    // The testbed that served it has stopped: what the worker did is done (see OnIoctl).
    TakenOver(this);
    g_signal_handler_disconnect(handler_, signalId_);
    g_object_unref(handler_);
}

gboolean UsbfsServer::OnIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client,
                              gpointer self) {
    TakenOver(self);
    try {
        static_cast<UsbfsServer*>(self)->Serve(client);
    } catch (const std::exception& error) {
        g_warning("virtual device: ioctl failed: %s", error.what());
        Fail(client, EIO);
    }
    // Back to the thread that deletes the server once the testbed has stopped.
    HandedOver(self);
    return TRUE;
}

// Takes mutex_, which is not recursive, so it must not be called with the mutex already held.
bool UsbfsServer::DeviceGone() {
    std::lock_guard lock(mutex_);
    return retired_ || model_.Gone();
}

// Common path to the model for both asynchronous and synchronous transfers.
Reply UsbfsServer::HandleSetup(const SetupPacket& setup) {
    std::lock_guard lock(mutex_);
    // Checked before the model, which may be in use again under another node and must not see
    // requests from this one's files.
    if (retired_) {
        return Reply{Reply::Kind::Gone, {}};
    }
    // Comparing the state before and after the request makes the callback run on the transition
    // only, not on later requests to a device already gone. It runs under mutex_, so it must not
    // lock that mutex itself.
    const bool wasGone = model_.Gone();
    Reply reply = model_.Handle(setup);
    if (!wasGone && model_.Gone()) {
        onVanished_();
    }
    return reply;
}

void UsbfsServer::Serve(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    // Reaping goes on after a disconnect, so that the host learns the fate of its URBs; the
    // submission of a control URB reaches the firmware, which records it as gone.
    switch (request) {
        case USBDEVFS_REAPURBNDELAY:
            ReapUrb(client, arg, false);
            return;
        case USBDEVFS_REAPURB:
            // False means the client has not been answered yet, so the request is left open and
            // polled.
            if (!ReapUrb(client, arg, true)) {
                ScheduleReap(client);
            }
            return;
        case USBDEVFS_SUBMITURB:
            SubmitUrb(client, arg);
            return;
        case USBDEVFS_CONTROL:
            SyncControl(client, arg);
            return;
        default:
            break;
    }
    if (DeviceGone()) {
        Fail(client, ENODEV);
        return;
    }

    switch (request) {
        case USBDEVFS_DISCARDURB:
            DiscardUrb(client, arg);
            return;
        case USBDEVFS_GET_CAPABILITIES: {
            IoctlDataPtr capabilities = Resolve(arg, 0, sizeof(std::uint32_t));
            if (!capabilities) {
                Fail(client, EFAULT);
                return;
            }
            // The second flag promises what ReapUrb does: URBs can still be collected after the
            // device has gone.
            WriteAs<std::uint32_t>(capabilities.get(), USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                           USBDEVFS_CAP_REAP_AFTER_DISCONNECT);
            Complete(client, 0);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: {
            // Only interface 0 exists. Claims are not exclusive between open files here.
            IoctlDataPtr number = Resolve(arg, 0, sizeof(unsigned));
            if (!number) {
                Fail(client, EFAULT);
                return;
            }
            // The argument of USBDEVFS_DISCONNECT_CLAIM is a larger struct that begins with the
            // interface number, so one read serves all three requests.
            if (ReadAs<unsigned>(number.get()) != 0) {
                Fail(client, request == USBDEVFS_RELEASEINTERFACE ? EINVAL : ENOENT);
                return;
            }
            Complete(client, 0);
            return;
        }
        case USBDEVFS_SETCONFIGURATION: {
            IoctlDataPtr value = Resolve(arg, 0, sizeof(int));
            if (!value) {
                Fail(client, EFAULT);
                return;
            }
            const int configuration = ReadAs<int>(value.get());
            // Accepts -1, 0 and 1, where -1 asks for the unconfigured state. The value is only
            // checked; nothing is stored or passed to the model.
            if (configuration < -1 || configuration > 1) {
                Fail(client, EINVAL);
                return;
            }
            Complete(client, 0);
            return;
        }
        case USBDEVFS_SETINTERFACE: {
            IoctlDataPtr setting = Resolve(arg, 0, sizeof(usbdevfs_setinterface));
            if (!setting) {
                Fail(client, EFAULT);
                return;
            }
            const auto wanted = ReadAs<usbdevfs_setinterface>(setting.get());
            if (wanted.interface != 0 || wanted.altsetting != 0) {
                Fail(client, EINVAL);
                return;
            }
            Complete(client, 0);
            return;
        }
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP: {
            IoctlDataPtr endpoint = Resolve(arg, 0, sizeof(unsigned));
            if (!endpoint) {
                Fail(client, EFAULT);
                return;
            }
            // The mask drops the direction bit: 0x80 gives 0 and is accepted, while 0x81 gives 1
            // and fails.
            if ((ReadAs<unsigned>(endpoint.get()) & 0x7F) != 0) {
                Fail(client, ENOENT);
                return;
            }
            Complete(client, 0);
            return;
        }
        case USBDEVFS_CONNECTINFO: {
            IoctlDataPtr info = Resolve(arg, 0, sizeof(usbdevfs_connectinfo));
            if (!info) {
                Fail(client, EFAULT);
                return;
            }
            usbdevfs_connectinfo connection{};
            connection.devnum = deviceNumber_;
            connection.slow = 1;
            WriteAs(info.get(), connection);
            Complete(client, 0);
            return;
        }
        case USBDEVFS_GET_SPEED:
            // The speed is the return value of the ioctl; nothing is written through the argument.
            Complete(client, kSpeedLow);
            return;
        case USBDEVFS_RESET:
            // Neither the model nor the queued URBs are touched by a reset.
            Complete(client, 0);
            return;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // No kernel driver is bound to the interface.
            Fail(client, ENODATA);
            return;
        default:
            Fail(client, ENOTTY);
            return;
    }
}

void UsbfsServer::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    IoctlDataPtr urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!urbData) {
        Fail(client, EFAULT);
        return;
    }
    const auto urb = ReadAs<usbdevfs_urb>(urbData.get());
    if (const int error =
            ControlUrbError(urb.type, urb.endpoint, urb.buffer_length, DeviceGone())) {
        Fail(client, error);
        return;
    }
    IoctlDataPtr buffer = Resolve(urbData.get(), offsetof(usbdevfs_urb, buffer),
                                  static_cast<std::size_t>(urb.buffer_length));
    if (!buffer) {
        Fail(client, EFAULT);
        return;
    }
    const SetupPacket setup = SetupPacket::FromWire(buffer->data);
    if (const int error = SetupFitsError(setup, urb.buffer_length)) {
        Fail(client, error);
        return;
    }

    Reply reply = HandleSetup(setup);
    if (reply.kind == Reply::Kind::Gone) {
        Fail(client, ENODEV);
        return;
    }
    const std::uintptr_t address = urbData->client_addr;
    UrbsOf(client).urbs.Submit(MappedUrb{std::move(urbData), std::move(buffer)}, address,
                               std::move(reply), setup.DeviceToHost(),
                               model_.DeviceFaults().delayMs);
    Complete(client, 0);
}

bool UsbfsServer::ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool wait) {
    auto& urbs = UrbsOf(client).urbs;
    const auto now = UrbClock::now();
    const bool gone = DeviceGone();
    if (!urbs.Reapable(gone, now)) {
        if (gone) {
            Fail(client, ENODEV);
            return true;
        }
        if (wait) {
            return false;
        }
        Fail(client, EAGAIN);
        return true;
    }
    IoctlDataPtr pointer = Resolve(arg, 0, sizeof(void*));
    if (!pointer) {
        Fail(client, EFAULT);
        return true;
    }
    auto [done, end] = *urbs.Reap(gone, now);
    usbdevfs_urb* urb = UrbOf(done);
    end.WriteTo(urb->status, urb->actual_length, done.buffer->data);
    umockdev_ioctl_data_set_ptr(pointer.get(), 0, done.urb.get());
    Complete(client, 0);
    return true;
}

void UsbfsServer::ScheduleReap(UMockdevIoctlClient* client) {
    struct Retry {
        UsbfsServer* server;
        UMockdevIoctlClient* client;
    };
    auto* retry = new Retry{this, static_cast<UMockdevIoctlClient*>(g_object_ref(client))};
    GSource* source = g_timeout_source_new(kBlockingReapPollMs);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Retry*>(data);
            UMockdevIoctlData* pendingArg = umockdev_ioctl_client_get_arg(pending->client);
            if (!umockdev_ioctl_client_get_connected(pending->client)) {
                return G_SOURCE_REMOVE;
            }
            // In the worker, as OnIoctl: the same hand-over of the server both ways.
            TakenOver(pending->server);
            const bool reaped = pending->server->ReapUrb(pending->client, pendingArg, true);
            HandedOver(pending->server);
            return reaped ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        retry,
        [](gpointer data) {
            auto* pending = static_cast<Retry*>(data);
            g_object_unref(pending->client);
            delete pending;
        });
    // The handler runs with the testbed's worker context as the thread default.
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): one of the ioctl handlers
void UsbfsServer::DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const auto address = ReadAs<gulong>(arg);
    if (const int error = UrbsOf(client).urbs.Discard(address, UrbClock::now())) {
        Fail(client, error);
        return;
    }
    Complete(client, 0);
}

void UsbfsServer::SyncControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    IoctlDataPtr transferData = Resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!transferData) {
        Fail(client, EFAULT);
        return;
    }
    const auto transfer = ReadAs<usbdevfs_ctrltransfer>(transferData.get());
    const SetupPacket setup{transfer.bRequestType, transfer.bRequest, transfer.wValue,
                            transfer.wIndex, transfer.wLength};
    IoctlDataPtr data;
    if (setup.length > 0) {
        data = Resolve(transferData.get(), offsetof(usbdevfs_ctrltransfer, data), setup.length);
        if (!data) {
            Fail(client, EFAULT);
            return;
        }
    }
    const Reply reply = HandleSetup(setup);
    const auto result =
        ControlTransferResult(reply, setup, model_.DeviceFaults().delayMs, transfer.timeout);
    if (result.error != 0) {
        Fail(client, result.error);
        return;
    }
    if (setup.DeviceToHost() && !reply.data.empty()) {
        // The answer never exceeds wLength, so `data` was resolved.
        std::copy(reply.data.begin(), reply.data.end(), data->data);
    }
    Complete(client, result.count);
}

}  // namespace kelvora::vdev
