// SPDX-License-Identifier: MIT
// libkelvora-usbfs.so: preloaded in the launcher's command in front of umockdev's library, it
// answers the usbfs ioctls of the virtual devices' nodes inside the command's own process, from
// the firmware model and the devices' state that the launcher shares (KELVORA_VIRTUAL_DEVICES).
// An open of a node gives an eventfd. A poll that includes such a file and finds a URB of it to
// reap answers at once, without a system call; any other poll goes to the kernel, where the
// eventfd polls writable when a URB can be reaped, as a usbfs file does: a delayed answer is a
// due time, woken by a timer thread; a silent device's URB waits for the host to discard it.
// libusb's poll never spins and never waits longer than it must. umockdev still provides sysfs,
// udev and the nodes; every other file goes on to it.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

// <sys/ioctl.h> must come first: the usbfs header relies on its _IOC macros.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "virtual-device/FirmwareModel.h"
#include "virtual-device/OpenInterposition.h"
#include "virtual-device/SharedDevices.h"
#include "virtual-device/UrbQueue.h"

namespace {

using kelvora::vdev::FirmwareModel;
using kelvora::vdev::Reply;
using kelvora::vdev::SetupPacket;
using kelvora::vdev::SharedDevice;
using kelvora::vdev::SharedDevices;
using kelvora::vdev::UrbQueue;
using Clock = kelvora::vdev::UrbClock;

constexpr unsigned long kSpeedLow = 1;  // USB_SPEED_LOW of the kernel's enum usb_device_speed
constexpr std::uint64_t kNotReady = 0xFFFF'FFFF'FFFF'FFFEULL;  // an eventfd full: no POLLOUT
constexpr std::string_view kNodePrefix = "/dev/bus/usb/";

// One open file of a node, as the kernel keeps it: its device and plug-in, its URBs.
struct OpenNode {
    std::size_t device = 0;
    std::uint32_t generation = 0;
    // The eventfd polls writable. Brought up to date only where a poll in the kernel could
    // depend on it: a thread waits there (pollers), a due time passed, a reap found nothing.
    bool ready = false;
    int pollers = 0;  // threads in a poll of the kernel that includes this file
    // The URBs, the client's own: this process reaches their memory directly.
    kelvora::vdev::UrbQueue<usbdevfs_urb*> urbs{};
};

// This process's view: the shared state, a firmware model per device (its descriptors and
// faults; the state it works on is the shared one), and the open nodes.
struct Process {
    // Recursive: what this library calls itself (close) comes back through it.
    std::recursive_mutex mutex;
    std::unique_ptr<SharedDevices> shared;
    std::vector<std::unique_ptr<FirmwareModel>> models;
    std::map<int, OpenNode> nodes;

    // The timer thread: wakes a node whose delayed answer is due.
    std::condition_variable_any timerChanged;
    std::multimap<Clock::time_point, int> dueAnswers;
    bool timerRunning = false;
};

// Made when the library loads (or at an earlier close of another library's constructor), before
// any thread of the program exists, and never destroyed: other libraries' destructors may still
// close files at exit.
Process* processState = nullptr;

Process& This() {
    if (processState == nullptr) {
        processState = new Process;  // NOLINT(cppcoreguidelines-owning-memory)
    }
    return *processState;
}

[[maybe_unused]] const Process& madeAtLoad = This();

// With the process's mutex held. Attaches on the first open of a node.
SharedDevices* Shared(Process& process) {
    if (process.shared) return process.shared.get();
    const char* name = std::getenv(kelvora::vdev::kSharedDevicesVariable);
    if (name == nullptr || *name == '\0') return nullptr;
    try {
        process.shared = std::make_unique<SharedDevices>(SharedDevices::Attach(name));
    } catch (const std::exception& error) {
        static const char prefix[] = "kelvora-virtual-device: ";
        (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
        (void)!write(STDERR_FILENO, error.what(), std::strlen(error.what()));
        (void)!write(STDERR_FILENO, "\n", 1);
        return nullptr;
    }
    SharedDevices::Lock lock(*process.shared);
    for (std::size_t device = 0; device < process.shared->DeviceCount(); ++device) {
        const SharedDevice& state = process.shared->Device(device);
        process.models.push_back(
            std::make_unique<FirmwareModel>(state.vendor, state.product, state.faults.ToFaults()));
    }
    return process.shared.get();
}

// The C library's own eventfd calls, not read and write: those go through umockdev's library,
// which blocks and unblocks every signal around each call.
void SetReady(int fd, OpenNode& node, bool ready) {
    if (node.ready == ready) return;
    if (ready) {
        eventfd_t count = 0;
        (void)eventfd_read(fd, &count);
    } else {
        (void)eventfd_write(fd, kNotReady);
    }
    node.ready = ready;
}

// Whether the device of this file is gone; with the shared lock held.
bool Gone(const SharedDevice& device, const OpenNode& node) {
    return device.generation != node.generation || device.firmware.gone;
}

bool Reapable(const OpenNode& node, bool gone, Clock::time_point now) {
    return node.urbs.Reapable(gone, now);
}

bool DeviceGone(Process& process, const OpenNode& node) {
    SharedDevices::Lock lock(*process.shared);
    return Gone(process.shared->Device(node.device), node);
}

void UpdateReady(Process& process, int fd, OpenNode& node) {
    SetReady(fd, node, Reapable(node, DeviceGone(process, node), Clock::now()));
}

void RunTimer() {
    Process& process = This();
    std::unique_lock lock(process.mutex);
    for (;;) {
        if (process.dueAnswers.empty()) {
            process.timerChanged.wait(lock);
            continue;
        }
        const auto next = process.dueAnswers.begin();
        if (next->first > Clock::now()) {
            process.timerChanged.wait_until(lock, next->first);
            continue;
        }
        const int fd = next->second;
        process.dueAnswers.erase(next);
        if (auto node = process.nodes.find(fd); node != process.nodes.end()) {
            UpdateReady(process, fd, node->second);
        }
    }
}

// With the process's mutex held.
void WakeAt(Process& process, int fd, Clock::time_point due) {
    process.dueAnswers.emplace(due, fd);
    if (!process.timerRunning) {
        process.timerRunning = true;
        std::thread(RunTimer).detach();
    }
    process.timerChanged.notify_one();
}

// The answer a script chose for this request.
Reply ScriptedReply(FirmwareModel& model, const SetupPacket& setup,
                    const kelvora::vdev::ScriptedAnswer& scripted) {
    using Kind = kelvora::vdev::ScriptedAnswer::Kind;
    switch (scripted.kind) {
        case Kind::Stall:
            return Reply{Reply::Kind::Stall, {}};
        case Kind::Silent:
            return Reply{Reply::Kind::Silent, {}};
        case Kind::Unplug:
            model.Unplug();
            return Reply{Reply::Kind::Gone, {}};
        case Kind::AsUsual:
        case Kind::WrongEcho:
        case Kind::CutTo:
            break;
    }
    Reply reply = model.Respond(setup);
    if (reply.kind != Reply::Kind::Answer) return reply;
    if (scripted.kind == Kind::WrongEcho && !reply.data.empty()) {
        reply.data[0] = static_cast<std::uint8_t>(~reply.data[0]);
    } else if (scripted.kind == Kind::CutTo) {
        reply.data.resize(std::min<std::size_t>(scripted.length, setup.length), 0);
    }
    return reply;
}

// The answer of the firmware to one setup packet, recorded in the shared log.
Reply Handle(Process& process, const OpenNode& node, const SetupPacket& setup) {
    SharedDevices::Lock lock(*process.shared);
    SharedDevice& device = process.shared->Device(node.device);
    if (device.generation != node.generation) {
        // A file of the device before it was plugged in again: the request reaches nothing.
        return Reply{Reply::Kind::Gone, {}};
    }
    FirmwareModel& model = *process.models[node.device];
    model.SetState(device.firmware);
    const bool wasGone = model.Gone();
    Reply reply = wasGone || device.scriptNext >= device.scriptLength
                      ? model.Respond(setup)
                      : ScriptedReply(model, setup, device.script[device.scriptNext++]);
    device.firmware = model.State();
    process.shared->Record(node.device, setup, reply.kind);
    if (!wasGone && model.Gone()) {
        process.shared->AnnounceVanished(node.device);
    }
    return reply;
}

int Fail(int error) {
    errno = error;
    return -1;
}

int SubmitUrb(Process& process, int fd, OpenNode& node, usbdevfs_urb* urb) {
    if (const int error = kelvora::vdev::ControlUrbError(
            urb->type, urb->endpoint, urb->buffer_length, DeviceGone(process, node))) {
        return Fail(error);
    }
    if (urb->buffer == nullptr) {
        return Fail(EINVAL);
    }
    const SetupPacket setup = SetupPacket::FromWire(static_cast<std::uint8_t*>(urb->buffer));
    if (const int error = kelvora::vdev::SetupFitsError(setup, urb->buffer_length)) {
        return Fail(error);
    }
    Reply reply = Handle(process, node, setup);
    if (reply.kind == Reply::Kind::Gone) {
        return Fail(ENODEV);
    }
    const bool silent = reply.kind == Reply::Kind::Silent;
    const unsigned delayMs = process.models[node.device]->DeviceFaults().delayMs;
    // A discard names the URB by its address.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto due = node.urbs.Submit(urb, reinterpret_cast<std::uintptr_t>(urb), std::move(reply),
                                      setup.DeviceToHost(), delayMs);
    // A silent device's URB is never due: it waits until the host discards it.
    if (!silent && delayMs > 0) {
        WakeAt(process, fd, due);
    } else if (!silent && node.pollers > 0) {
        SetReady(fd, node, true);  // another thread waits for it in the kernel
    }
    return 0;
}

// Returns EAGAIN (as -1) when nothing can be reaped yet.
int ReapUrb(Process& process, int fd, OpenNode& node, void* argument) {
    const bool gone = DeviceGone(process, node);
    auto reaped = node.urbs.Reap(gone, Clock::now());
    if (!reaped) {
        SetReady(fd, node, false);
        return Fail(gone ? ENODEV : EAGAIN);
    }
    auto& [urb, end] = *reaped;
    end.WriteTo(urb->status, urb->actual_length, static_cast<std::uint8_t*>(urb->buffer));
    // REAPURB takes a pointer to the client's pointer and hands the URB back through it.
    *static_cast<usbdevfs_urb**>(argument) = urb;
    return 0;
}

int DiscardUrb(int fd, OpenNode& node, const void* address) {
    // The URB by its address, as the submission keeps it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto urb = reinterpret_cast<std::uintptr_t>(address);
    if (const int error = node.urbs.Discard(urb, Clock::now())) {
        return Fail(error);
    }
    if (node.pollers > 0) SetReady(fd, node, true);
    return 0;
}

int SyncControl(Process& process, const OpenNode& node, usbdevfs_ctrltransfer* transfer) {
    const SetupPacket setup{transfer->bRequestType, transfer->bRequest, transfer->wValue,
                            transfer->wIndex, transfer->wLength};
    const Reply reply = Handle(process, node, setup);
    const auto result = kelvora::vdev::ControlTransferResult(
        reply, setup, process.models[node.device]->DeviceFaults().delayMs, transfer->timeout);
    if (result.error != 0) {
        return Fail(result.error);
    }
    if (setup.DeviceToHost() && !reply.data.empty()) {
        std::copy(reply.data.begin(), reply.data.end(), static_cast<std::uint8_t*>(transfer->data));
    }
    return result.count;
}

template <typename T>
T Read(const void* argument) {
    T value{};
    std::memcpy(&value, argument, sizeof value);
    return value;
}

// The usbfs ioctls libusb issues, as the kernel answers them for a low-speed device with one
// interface and endpoint 0 only; with the process's mutex held.
int Serve(Process& process, int fd, OpenNode& node, unsigned long request, void* argument) {
    // Reaping goes on after a disconnect, so that the host learns the fate of its URBs.
    switch (request) {
        case USBDEVFS_REAPURBNDELAY:
            return ReapUrb(process, fd, node, argument);
        case USBDEVFS_SUBMITURB:
            return SubmitUrb(process, fd, node, static_cast<usbdevfs_urb*>(argument));
        case USBDEVFS_CONTROL:
            return SyncControl(process, node, static_cast<usbdevfs_ctrltransfer*>(argument));
        default:
            break;
    }
    if (DeviceGone(process, node)) {
        return Fail(ENODEV);
    }
    switch (request) {
        case USBDEVFS_DISCARDURB:
            return DiscardUrb(fd, node, argument);
        case USBDEVFS_GET_CAPABILITIES: {
            const std::uint32_t capabilities =
                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(argument, &capabilities, sizeof capabilities);
            return 0;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
            // Only interface 0 exists. Claims are not exclusive between open files here.
            if (Read<unsigned>(argument) != 0) {
                return Fail(request == USBDEVFS_RELEASEINTERFACE ? EINVAL : ENOENT);
            }
            return 0;
        case USBDEVFS_SETCONFIGURATION: {
            const int configuration = Read<int>(argument);
            return configuration < -1 || configuration > 1 ? Fail(EINVAL) : 0;
        }
        case USBDEVFS_SETINTERFACE: {
            const auto wanted = Read<usbdevfs_setinterface>(argument);
            return wanted.interface != 0 || wanted.altsetting != 0 ? Fail(EINVAL) : 0;
        }
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            return (Read<unsigned>(argument) & 0x7F) != 0 ? Fail(ENOENT) : 0;
        case USBDEVFS_CONNECTINFO: {
            usbdevfs_connectinfo connection{};
            {
                SharedDevices::Lock lock(*process.shared);
                const SharedDevice& device = process.shared->Device(node.device);
                const std::string_view path = device.node;
                connection.devnum =
                    static_cast<unsigned>(std::atoi(path.substr(path.rfind('/') + 1).data()));
            }
            connection.slow = 1;
            std::memcpy(argument, &connection, sizeof connection);
            return 0;
        }
        case USBDEVFS_GET_SPEED:
            return static_cast<int>(kSpeedLow);
        case USBDEVFS_RESET:
            return 0;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // No kernel driver is bound to the interface.
            return Fail(ENODATA);
        case USBDEVFS_REAPURB: {
            // Blocking: waits for a URB, by the file's own readiness and the due times.
            for (;;) {
                const int result = ReapUrb(process, fd, node, argument);
                if (result == 0 || errno != EAGAIN) return result;
                process.mutex.unlock();
                pollfd wait{fd, POLLOUT, 0};
                const int polled = poll(&wait, 1, -1);
                process.mutex.lock();
                if (polled < 0 && errno != EINTR) return -1;
            }
        }
        default:
            return Fail(ENOTTY);
    }
}

// Mirrors the kernel's: a reap after the file is closed cannot happen, so the URBs just go.
void Forget(Process& process, int fd) {
    process.nodes.erase(fd);
    for (auto due = process.dueAnswers.begin(); due != process.dueAnswers.end();) {
        due = due->second == fd ? process.dueAnswers.erase(due) : std::next(due);
    }
}

// No thread holds the process's state over a fork; the child has the parent's files but not
// its timer thread.
void BeforeFork() {
    This().mutex.lock();
}
void AfterForkInParent() {
    This().mutex.unlock();
}
void AfterForkInChild() {
    Process& process = This();
    process.timerRunning = false;
    process.dueAnswers.clear();
    process.mutex.unlock();
}

}  // namespace

namespace kelvora::vdev::preload {

bool TakeOpen(int directory, const char* path, int flags, int* fd) {
    if (path == nullptr || (path[0] != '/' && directory != AT_FDCWD) ||
        std::string_view(path).substr(0, kNodePrefix.size()) != kNodePrefix) {
        return false;
    }
    Process& process = This();
    static const bool forkHandled =
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
    (void)forkHandled;
    std::lock_guard lock(process.mutex);
    SharedDevices* shared = Shared(process);
    if (shared == nullptr) return false;
    std::optional<OpenNode> node;
    bool known = false;
    {
        SharedDevices::Lock sharedLock(*shared);
        for (std::size_t device = 0; device < shared->DeviceCount(); ++device) {
            const SharedDevice& state = shared->Device(device);
            if (std::string_view(state.node) != path) continue;
            known = true;
            if (state.present) node = OpenNode{.device = device, .generation = state.generation};
        }
    }
    if (!known) return false;
    if (!node) {
        // The node of a device that vanished.
        errno = ENOENT;
        *fd = -1;
        return true;
    }
    *fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0));
    if (*fd < 0) return true;
    SetReady(*fd, *node, true);  // starts at 0: make it not ready, as an idle usbfs file
    SetReady(*fd, *node, false);
    process.nodes.insert_or_assign(*fd, std::move(*node));
    return true;
}

}  // namespace kelvora::vdev::preload

// The C library's own names and its declarations' parameter names are the point here.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
extern "C" {

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    Process& process = This();
    {
        std::lock_guard lock(process.mutex);
        if (auto node = process.nodes.find(fd); node != process.nodes.end()) {
            try {
                return Serve(process, fd, node->second, request, argument);
            } catch (const std::exception&) {
                return Fail(EIO);
            }
        }
    }
    using IoctlFunction = int (*)(int, unsigned long, ...);
    const auto next = kelvora::vdev::preload::Next<IoctlFunction>("ioctl");
    return next != nullptr ? next(fd, request, argument) : Fail(ENOSYS);
}

// A poll that includes a node with a URB to reap answers without the kernel; the threads that
// do wait in the kernel are counted per node, so that a submission or a discard wakes them.
__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout) {
    Process& process = This();
    bool ours = false;
    {
        std::lock_guard lock(process.mutex);
        if (!process.nodes.empty()) {
            int ready = 0;
            const auto now = Clock::now();
            for (nfds_t at = 0; at < count; ++at) {
                const auto node = process.nodes.find(fds[at].fd);
                if (node == process.nodes.end()) continue;
                ours = true;
                if ((fds[at].events & POLLOUT) != 0 &&
                    Reapable(node->second, DeviceGone(process, node->second), now)) {
                    ++ready;
                }
            }
            if (ready > 0) {
                for (nfds_t at = 0; at < count; ++at) {
                    const auto node = process.nodes.find(fds[at].fd);
                    const bool reapable =
                        node != process.nodes.end() && (fds[at].events & POLLOUT) != 0 &&
                        Reapable(node->second, DeviceGone(process, node->second), now);
                    fds[at].revents = reapable ? POLLOUT : 0;
                }
                return ready;
            }
            for (nfds_t at = 0; ours && at < count; ++at) {
                if (const auto node = process.nodes.find(fds[at].fd); node != process.nodes.end())
                    ++node->second.pollers;
            }
        }
    }
    using PollFunction = int (*)(pollfd*, nfds_t, int);
    static const auto next = kelvora::vdev::preload::Next<PollFunction>("poll");
    const int result = next != nullptr ? next(fds, count, timeout) : Fail(ENOSYS);
    if (ours) {
        const int error = errno;
        std::lock_guard lock(process.mutex);
        for (nfds_t at = 0; at < count; ++at) {
            if (const auto node = process.nodes.find(fds[at].fd); node != process.nodes.end())
                node->second.pollers = std::max(0, node->second.pollers - 1);
        }
        errno = error;
    }
    return result;
}

__attribute__((visibility("default"))) int close(int fd) {
    Process& process = This();
    {
        std::lock_guard lock(process.mutex);
        Forget(process, fd);
    }
    using CloseFunction = int (*)(int);
    const auto next = kelvora::vdev::preload::Next<CloseFunction>("close");
    return next != nullptr ? next(fd) : Fail(ENOSYS);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
