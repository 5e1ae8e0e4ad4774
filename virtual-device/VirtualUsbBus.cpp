// SPDX-License-Identifier: MIT
#include "virtual-device/VirtualUsbBus.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <umockdev.h>

#include "virtual-device/FirmwareModel.h"
#include "virtual-device/ReportJson.h"
#include "virtual-device/SharedDevices.h"
#include "virtual-device/UsbfsServer.h"

namespace kelvora::vdev {

namespace {

// Keeps a list of virtual USB devices and shows each one to clients as a sysfs entry, a device
// node and uevents in a umockdev testbed. PutOnBus and TakeOffBus do the work behind adding,
// plugging and unplugging. A node's requests are answered either by a UsbfsServer in this process
// or, when `shared` is set, by the clients themselves from the shared state. One mutex guards the
// device list and the models. A second lock guards the shared state and, where both are held, is
// taken after the mutex. Devices stay in the list once unplugged, so a position stays valid.
constexpr unsigned kDefaultBus = 1;
constexpr unsigned kMaxBus = 255;
constexpr unsigned kMaxPort = 255;
constexpr unsigned kUsbDeviceMajor = 189;

// Two upper-case digits per byte with no separator, so the bytes 0x12 0x01 become "1201". The
// buffer holds the two digits and the terminating zero.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        out += digits;
    }
    return out;
}

// Text beyond 127 characters is cut off silently by vsnprintf, so this is for short lines.
// Anything of unknown length is appended to the record by string concatenation instead.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The umockdev record of one device as the kernel shows it: the udev properties and sysfs
// attributes that libusb reads on enumeration, and the device node.
std::string DeviceRecord(const FirmwareModel& model, unsigned busNumber, unsigned port,
                         unsigned deviceNumber, const std::string& node) {
    // The sysfs `descriptors` file holds the device descriptor followed directly by the
    // configuration descriptor, so the two are joined before they are written as hex.
    std::vector<std::uint8_t> descriptors = model.DeviceDescriptor();
    const auto& configuration = model.ConfigurationDescriptor();
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    // The kernel's numbering of USB nodes: 128 minors per bus, counted from 0. Bus 1 address 2
    // gives 0 * 128 + 2 - 1 = 1, and bus 2 address 5 gives 128 + 4 = 132.
    const unsigned minor = (busNumber - 1) * 128 + deviceNumber - 1;
    std::string record;
    record += Format("P: /devices/usb%u/%u-%u\n", busNumber, busNumber, port);
    // The N: line takes the node relative to /dev, so "/dev/bus/usb/001/002" is written as
    // "bus/usb/001/002".
    record += "N: " + node.substr(std::string_view("/dev/").size()) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += "E: DEVNAME=" + node + "\n";
    record += Format("E: BUSNUM=%03u\nE: DEVNUM=%03u\n", busNumber, deviceNumber);
    // PRODUCT has no leading zeros while the idVendor and idProduct attributes below are padded to
    // four digits: 16c0:05dc appears here as "16c0/5dc/100" and there as "16c0" and "05dc".
    record += Format("E: PRODUCT=%x/%x/100\n", model.Vendor(), model.Product());
    record += "E: TYPE=255/0/0\n";
    record += Format("E: MAJOR=%u\nE: MINOR=%u\n", kUsbDeviceMajor, minor);
    // The doubled backslash puts a literal \n into the record, umockdev's escape for the newline
    // that ends a sysfs attribute's value. The plain newline after it ends the record line.
    record += Format("A: busnum=%u\\n\nA: devnum=%u\\n\n", busNumber, deviceNumber);
    record += Format("A: devpath=%u\\n\n", port);
    record += Format("A: dev=%u:%u\\n\n", kUsbDeviceMajor, minor);
    record +=
        Format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", model.Vendor(), model.Product());
    // These fixed values have to agree with the udev properties above and with each other:
    // bcdDevice 0100 with the 100 in PRODUCT, class ff with the 255 in TYPE, and 8-byte packets
    // with the low speed of 1.5 Mbit/s.
    record += "A: bcdDevice=0100\\n\nA: bDeviceClass=ff\\n\nA: bNumConfigurations=1\\n\n";
    record += "A: bConfigurationValue=1\\n\nA: bMaxPacketSize0=8\\n\nA: speed=1.5\\n\n";
    record += "H: descriptors=" + Hex(descriptors) + "\n";
    return record;
}

}  // namespace

// Everything the public methods work on. The helpers here do not lock `mutex` themselves, except
// WatchSharedState, which runs in its own thread; callers lock first, because the mutex is not
// recursive.
struct VirtualUsbBus::State {
    struct Device {
        Device(std::uint16_t vendor, std::uint16_t product, Faults faults)
            : model(vendor, product, std::move(faults)) {}
        FirmwareModel model;
        unsigned busNumber = kDefaultBus;
        unsigned port = 0;
        // 0 until FreeAddress has given an address; the addresses it hands out start at 2.
        unsigned deviceNumber = 0;
        std::string sysPath;
        std::string node;
        // Whether the device is on the bus now. PutOnBus sets it as one of its last steps, and
        // TakeOffBus clears it first.
        bool present = false;
        // Stays null when the clients answer from the shared state; Plug relies on that to know
        // whether there is a server to retire.
        std::unique_ptr<UsbfsServer> server;
        // The servers of the nodes it had before it was plugged in again, with their addresses:
        // files on them may still be open.
        std::vector<std::unique_ptr<UsbfsServer>> retiredServers;
        std::vector<unsigned> retiredNumbers;
    };

    // Turns a caller's position into a device and throws std::out_of_range for one past the end,
    // so the public methods need no check of their own.
    const Device& At(std::size_t device) const {
        if (device >= devices.size()) {
            throw std::out_of_range("virtual device " + std::to_string(device) +
                                    " is not on the bus (" + std::to_string(devices.size()) +
                                    " devices)");
        }
        return *devices[device];
    }
    Device& At(std::size_t device) {
        // The const lookup's checks, on this non-const state.
        return const_cast<Device&>(  // NOLINT(cppcoreguidelines-pro-type-const-cast)
            std::as_const(*this).At(device));
    }

    // Whether a device on bus `busNumber` matches `taken` (a port or an address in use); with
    // `mutex` held. An unplugged device keeps its place: its node may still be open.
    template <typename Predicate>
    bool Taken(unsigned busNumber, Predicate taken) const {
        for (const auto& device : devices) {
            if (device->busNumber == busNumber && taken(*device)) return true;
        }
        return false;
    }

    // With `mutex` held.
    void TakeOffBus(Device& device) {
        // Makes a second removal do nothing, so a fault and an Unplug for the same device lead to
        // one "remove" event and one call of `vanished`.
        if (!device.present) {
            return;
        }
        device.present = false;
        device.model.Unplug();
        if (shared) {
            SharedDevices::Lock lock(*shared);
            SharedDevice& state = shared->Device(Position(device));
            state.present = false;
            state.firmware.gone = true;
            // The removal is being handled here, so the mark is cleared to keep the watcher from
            // picking it up again.
            state.vanishedUnseen = false;
        }
        // Listeners (libusb's hotplug monitor) learn of it before the sysfs entry goes.
        SendUevent(device, "remove");
        // The entry and the node go, but the Device object and its server stay, because a client
        // may still hold the node open.
        umockdev_testbed_remove_device(testbed, device.sysPath.c_str());
        // Comes last, when the device is already off the bus. `mutex` is still held, so a callback
        // that called the bus would block on it.
        if (vanished) {
            vanished(Position(device));
        }
    }

    // Finds the index by comparing object addresses, so the device must already be in `devices`.
    // The same index addresses the device in the shared state.
    std::size_t Position(const Device& device) const {
        for (std::size_t at = 0; at < devices.size(); ++at) {
            if (devices[at].get() == &device) return at;
        }
        throw std::logic_error("a virtual device is not on its bus");
    }

    // The bus's next free address, counting on from the last one given as the kernel does and
    // wrapping round; with `mutex` held. umockdev's server keeps the nodes of devices that were
    // plugged in again served (files on them may still be open), so their addresses stay taken;
    // in the clients' transport an old file is told apart by its plug-in, and they come free.
    unsigned FreeAddress(unsigned busNumber) {
        constexpr unsigned kFirst = 2;  // 1 is the root hub's
        constexpr unsigned kLast = 127;
        // A reference into the map, so that advancing `next` below is remembered for the bus.
        // try_emplace starts a bus at 2 on first use and leaves a later value alone.
        unsigned& next = nextAddress.try_emplace(busNumber, kFirst).first->second;
        // One full round of the 126 addresses from 2 to 127. If `next` is 127 and that is free,
        // 127 is returned and the next search starts at 2.
        for (unsigned tried = 0; tried <= kLast - kFirst; ++tried) {
            const unsigned candidate = next;
            next = next == kLast ? kFirst : next + 1;
            if (!Taken(busNumber, [&](const Device& d) {
                    return d.deviceNumber == candidate ||
                           std::find(d.retiredNumbers.begin(), d.retiredNumbers.end(), candidate) !=
                               d.retiredNumbers.end();
                })) {
                return candidate;
            }
        }
        throw std::length_error("a USB bus holds at most 126 addresses");
    }

    // Makes the device's node and sysfs entry at its bus, port and address, serves the node and
    // announces it; with `mutex` held.
    void PutOnBus(Device& device) {
        // Three digits each for bus and address, as usbfs names its nodes: bus 1 address 2 is
        // /dev/bus/usb/001/002.
        device.node = Format("/dev/bus/usb/%03u/%03u", device.busNumber, device.deviceNumber);
        GError* error = nullptr;
        const std::string record = DeviceRecord(device.model, device.busNumber, device.port,
                                                device.deviceNumber, device.node);
        if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
            // The message is copied before g_clear_error frees it and resets the pointer.
            std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("cannot add the virtual device " + device.node + ": " +
                                     message);
        }
        if (shared) {
            // The clients answer the node's ioctls themselves, from the shared state.
            SharedDevices::Lock lock(*shared);
            SharedDevice& state = shared->Device(Position(device));
            std::snprintf(state.node, sizeof state.node, "%s", device.node.c_str());
            // A plug-in starts from fresh firmware state, which also drops the `gone` flag that
            // TakeOffBus set.
            state.firmware = FirmwareState{};
            // Changes with each plug-in, so that a file opened before can be told apart from one
            // opened now, even when the address is the same again.
            ++state.generation;
            state.present = true;
            device.present = true;
            SendUevent(device, "add");
            return;
        }
        // The pointer stays good while the list grows, because `devices` holds pointers to the
        // objects and not the objects themselves. The callback goes straight to TakeOffBus, so it
        // has to be run with `mutex` held.
        Device* raw = &device;
        device.server = std::make_unique<UsbfsServer>(mutex, device.model, device.deviceNumber,
                                                      [this, raw] { TakeOffBus(*raw); });
        if (!umockdev_testbed_attach_ioctl(testbed, device.node.c_str(), device.server->Handler(),
                                           &error)) {
            std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            // The entry was added above, so it is taken out again before the throw; otherwise
            // clients would find a device that nobody serves.
            umockdev_testbed_remove_device(testbed, device.sysPath.c_str());
            device.server.reset();
            throw std::runtime_error("cannot serve the virtual device " + device.node + ": " +
                                     message);
        }
        device.present = true;
        SendUevent(device, "add");
    }

    // umockdev finds the device for the event through the preload library's view of sysfs; a
    // process without it cannot send events (a client's hotplug list then keeps a removed device,
    // which fails to open).
    void SendUevent(const Device& device, const char* action) const {
        if (VirtualUsbBus::PreloadActive()) {
            umockdev_testbed_uevent(testbed, device.sysPath.c_str(), action);
        }
    }

    // Takes off the bus what vanished by a fault in a client process.
    void WatchSharedState() {
        // Each round waits under the shared lock, notes the positions of the vanished devices and
        // then removes them under `mutex`. It ends when WaitForVanished returns false, which the
        // destructor brings about with Stop.
        for (;;) {
            std::vector<std::size_t> vanishedNow;
            {
                SharedDevices::Lock lock(*shared);
                if (!shared->WaitForVanished(lock)) return;
                for (std::size_t at = 0; at < shared->DeviceCount(); ++at) {
                    if (shared->Device(at).vanishedUnseen) {
                        shared->Device(at).vanishedUnseen = false;
                        vanishedNow.push_back(at);
                    }
                }
            }
            // Taken after the block above has released the shared lock. TakeOffBus takes the
            // shared lock while `mutex` is held, so holding them here in the opposite order could
            // deadlock with it.
            std::lock_guard lock(mutex);
            for (const std::size_t at : vanishedNow) {
                TakeOffBus(*devices.at(at));
            }
        }
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex;
    std::map<unsigned, unsigned> nextAddress;  // per bus
    std::function<void(std::size_t)> vanished;
    // Set only for Transport::InClientProcess; the other methods test it to tell the two
    // transports apart.
    std::unique_ptr<SharedDevices> shared;
    std::thread watcher;
    UMockdevTestbed* testbed = nullptr;
    std::string rootDir;
    std::vector<std::unique_ptr<Device>> devices;
};

bool VirtualUsbBus::PreloadActive() {
    // umockdev's own check looks at /sys once and keeps its answer, which is wrong when asked
    // before a testbed exists.
    void* library = dlopen("libumockdev-preload.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    // A successful dlopen adds a reference even with RTLD_NOLOAD; this gives it back, and the
    // library stays loaded.
    dlclose(library);
    return true;
}

VirtualUsbBus::VirtualUsbBus() : VirtualUsbBus(Clients::InThisProcess) {}

VirtualUsbBus::VirtualUsbBus(Clients clients, Transport transport)
    : state_(std::make_unique<State>()) {
    // Only clients in this process need the library here. A child process is started with its own
    // preload setting, so that case passes.
    if (clients == Clients::InThisProcess && !PreloadActive()) {
        throw std::runtime_error(
            "the virtual USB bus needs umockdev's preload library in this process: run the "
            "program under umockdev-wrapper");
    }
    if (transport == Transport::InClientProcess) {
        if (clients == Clients::InThisProcess) {
            throw std::invalid_argument("the clients' own transport serves child processes only");
        }
        state_->shared = std::make_unique<SharedDevices>(SharedDevices::Create());
        // Capturing `this` works because the bus can be neither copied nor moved and its
        // destructor joins the thread.
        state_->watcher = std::thread([this] { state_->WatchSharedState(); });
    }
    state_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(state_->testbed);
    // A child process may run in another directory: hand it an absolute root.
    gchar* absolute = g_canonicalize_filename(root, nullptr);
    state_->rootDir = absolute;
    g_free(absolute);
    g_free(root);
}

VirtualUsbBus::~VirtualUsbBus() {
    // The watcher goes first, since it uses the testbed and the devices. The lock is released
    // before the join, because the watcher needs it to return from its wait.
    if (state_->watcher.joinable()) {
        {
            SharedDevices::Lock lock(*state_->shared);
            state_->shared->Stop();
        }
        state_->watcher.join();
    }
    // The testbed stops serving before the servers that its worker thread calls go away.
    g_object_unref(state_->testbed);
    state_->devices.clear();
}

std::size_t VirtualUsbBus::AddDevice(std::uint16_t vendor, std::uint16_t product, Faults faults) {
    unsigned port = 1;
    {
        std::lock_guard lock(state_->mutex);
        // Finds the lowest port no device holds: with ports 1 and 2 in use it stops at 3. An
        // unplugged device still counts, because Plug brings it back at its own port.
        while (
            state_->Taken(kDefaultBus, [port](const State::Device& d) { return d.port == port; }))
            ++port;
    }
    return AddDeviceAt(kDefaultBus, port, vendor, product, std::move(faults));
}

std::size_t VirtualUsbBus::AddDeviceAt(unsigned busNumber, unsigned port, std::uint16_t vendor,
                                       std::uint16_t product, Faults faults) {
    std::lock_guard lock(state_->mutex);
    if (busNumber < 1 || busNumber > kMaxBus || port < 1 || port > kMaxPort) {
        throw std::out_of_range("no port " + std::to_string(port) + " on bus " +
                                std::to_string(busNumber));
    }
    if (state_->Taken(busNumber, [port](const State::Device& d) { return d.port == port; })) {
        throw std::invalid_argument("port " + std::to_string(port) + " of bus " +
                                    std::to_string(busNumber) + " is taken");
    }
    // The position is the list's length before the device is added: 0 for the first one, 1 for the
    // second.
    const std::size_t position = state_->devices.size();
    auto device = std::make_unique<State::Device>(vendor, product, std::move(faults));
    device->busNumber = busNumber;
    device->port = port;
    device->deviceNumber = state_->FreeAddress(busNumber);
    // Must name the same path as the P: line of DeviceRecord, with /sys in front, because removal
    // and uevents look the device up by it.
    device->sysPath = Format("/sys/devices/usb%u/%u-%u", busNumber, busNumber, port);
    if (state_->shared) {
        SharedDevices::Lock sharedLock(*state_->shared);
        // The shared entry has to exist before PutOnBus, which fills it in by position.
        state_->shared->AddDevice(vendor, product, device->model.DeviceFaults());
    }
    // Added to the list before PutOnBus, because Position searches the list for it.
    state_->devices.push_back(std::move(device));
    try {
        state_->PutOnBus(*state_->devices.back());
    } catch (...) {
        state_->devices.pop_back();
        throw;
    }
    return position;
}

void VirtualUsbBus::Unplug(std::size_t device) {
    std::lock_guard lock(state_->mutex);
    state_->TakeOffBus(state_->At(device));
}

void VirtualUsbBus::Plug(std::size_t device) {
    std::lock_guard lock(state_->mutex);
    State::Device& plugged = state_->At(device);
    if (plugged.present) {
        throw std::logic_error("device " + std::to_string(device + 1) + " is plugged in already");
    }
    // Chosen while the old number still stands in `deviceNumber` and so counts as taken, which
    // makes the new address differ from it. If none is free, the throw leaves the device as it
    // was.
    const unsigned address = state_->FreeAddress(plugged.busNumber);
    // The old server is kept rather than destroyed, and its address is noted so that FreeAddress
    // passes over it.
    if (plugged.server) {
        plugged.server->Retire();
        plugged.retiredServers.push_back(std::move(plugged.server));
        plugged.retiredNumbers.push_back(plugged.deviceNumber);
    }
    plugged.deviceNumber = address;
    plugged.model.PowerUp();
    if (state_->shared) {
        SharedDevices::Lock sharedLock(*state_->shared);
        // A mark left from before would make the watcher take the newly plugged device off the bus
        // again.
        state_->shared->Device(device).vanishedUnseen = false;
    }
    state_->PutOnBus(plugged);
}

void VirtualUsbBus::Silence(std::size_t device, bool silent) {
    std::lock_guard lock(state_->mutex);
    state_->At(device).model.Silence(silent);
    // The clients answer from the shared firmware state and not from the model, so the flag has to
    // be set there too.
    if (state_->shared) {
        SharedDevices::Lock sharedLock(*state_->shared);
        state_->shared->Device(device).firmware.silenced = silent;
    }
}

void VirtualUsbBus::OnVanished(std::function<void(std::size_t)> vanished) {
    std::lock_guard lock(state_->mutex);
    state_->vanished = std::move(vanished);
}

std::size_t VirtualUsbBus::DeviceCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->devices.size();
}

bool VirtualUsbBus::Present(std::size_t device) const {
    std::lock_guard lock(state_->mutex);
    return state_->At(device).present;
}

std::uint8_t VirtualUsbBus::Outputs(std::size_t device) const {
    std::lock_guard lock(state_->mutex);
    if (state_->shared) {
        // Called for its range check alone; the value comes from the shared state, where the
        // clients keep it.
        state_->At(device);
        SharedDevices::Lock sharedLock(*state_->shared);
        return state_->shared->Device(device).firmware.outputs;
    }
    return state_->At(device).model.Outputs();
}

std::uint16_t VirtualUsbBus::Vendor(std::size_t device) const {
    std::lock_guard lock(state_->mutex);
    return state_->At(device).model.Vendor();
}

std::uint16_t VirtualUsbBus::Product(std::size_t device) const {
    std::lock_guard lock(state_->mutex);
    return state_->At(device).model.Product();
}

std::string VirtualUsbBus::NodePath(std::size_t device) const {
    std::lock_guard lock(state_->mutex);
    return state_->At(device).node;
}

std::vector<RequestRecord> VirtualUsbBus::Requests(std::size_t device) const {
    return RequestsFrom(device, 0);
}

std::vector<RequestRecord> VirtualUsbBus::RequestsFrom(std::size_t device,
                                                       std::size_t first) const {
    std::lock_guard lock(state_->mutex);
    if (state_->shared) {
        state_->At(device);
        SharedDevices::Lock sharedLock(*state_->shared);
        return state_->shared->Requests(device, first);
    }
    const std::vector<RequestRecord>& requests = state_->At(device).model.Requests();
    // A start at or past the end gives an empty list. With 5 requests logged, `first` = 3 returns
    // those at 3 and 4, and `first` = 5 returns none.
    if (first >= requests.size()) {
        return {};
    }
    return {requests.begin() + static_cast<std::ptrdiff_t>(first), requests.end()};
}

void VirtualUsbBus::KeepRequestLog(bool keep) {
    std::lock_guard lock(state_->mutex);
    if (!state_->shared) return;
    SharedDevices::Lock sharedLock(*state_->shared);
    state_->shared->KeepLog(keep);
}

std::string VirtualUsbBus::ReportJson() const {
    std::vector<DeviceReport> report;
    // Each getter locks for itself, so `mutex` must not be held here. A request that arrives
    // between the calls may therefore show in one value and not in another.
    const std::size_t count = DeviceCount();
    for (std::size_t device = 0; device < count; ++device) {
        report.push_back(
            DeviceReport{Vendor(device), Product(device), Outputs(device), Requests(device)});
    }
    return FormatReportJson(report);
}

std::string VirtualUsbBus::SharedName() const {
    // Empty when the nodes are served from this process, as there is no shared state then.
    return state_->shared ? state_->shared->Name() : std::string();
}

std::string VirtualUsbBus::RootDir() const {
    // Needs no lock: the constructor sets the string and nothing changes it afterwards.
    return state_->rootDir;
}

}  // namespace kelvora::vdev
