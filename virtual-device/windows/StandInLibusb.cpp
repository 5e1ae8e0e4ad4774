// SPDX-License-Identifier: MIT
// A stand-in libusb-1.0.dll for the Windows build's tests: the virtual Kelvora under Wine, which
// has no USB. It exports the libusb calls that the component makes and answers them from the
// firmware model, on a bus that KELVORA_VIRTUAL_DEVICE describes with the launcher's options
// (kelvora-virtual-device(1)): "--deny-access", "--unplug-after 3", "--silent-after 2",
// "--device 1d6b:0002", "--log FILE" (a line for each request as it is answered) and the rest;
// unset, one Kelvora; "--no-devices", an empty bus. It is read
// at each libusb_init, so that a test can change it between sessions; the bus, and so the
// device's outputs, lasts while it stays the same. Test equipment: never installed.

#include <windows.h>

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "virtual-device/FirmwareModel.h"
#include "virtual-device/LauncherOptions.h"

// libusb's header leaves this type opaque, so it can be defined here. The bus owns each one and
// callers get plain pointers without reference counting, which hold until libusb_init replaces the
// bus.
struct libusb_device {
    std::uint8_t port = 0;
    std::unique_ptr<kelvora::vdev::FirmwareModel> firmware;
    // Set for a device whose IDs equal kTargetDevice; denyAccess and the faults apply to such
    // devices only.
    bool target = false;
};

// Borrows the device: closing a handle leaves the device and its firmware state as they are.
struct libusb_device_handle {
    libusb_device* device = nullptr;
};

// Carries nothing: the bus and the session count are global, so every context sees the same
// devices.
struct libusb_context {
    int unused = 0;
};

namespace {

using kelvora::vdev::FirmwareModel;
using kelvora::vdev::Reply;
using kelvora::vdev::SetupPacket;

constexpr std::uint8_t kBusNumber = 1;
// The variable that describes the bus, and its word for a bus without devices.
constexpr char kBusVariable[] = "KELVORA_VIRTUAL_DEVICE";
// Matched against the whole description; together with other words it goes to the option parser
// instead.
constexpr char kNoDevices[] = "--no-devices";

// `description` keeps the text the bus was built from, since libusb_init compares it to decide
// whether the bus can stay.
struct Bus {
    std::string description;
    bool denyAccess = false;
    std::FILE* log = nullptr;
    std::vector<std::unique_ptr<libusb_device>> devices;
};

// Ties the log file to the bus, so that a replaced bus or one abandoned half-built in MakeBus
// closes its file too.
struct BusDeleter {
    void operator()(Bus* gone) const {
        if (gone->log) std::fclose(gone->log);
        delete gone;
    }
};

// Guards `bus` and `sessions`, and lets one request at a time into the firmware models.
std::mutex busMutex;
std::unique_ptr<Bus, BusDeleter> bus;
// Successful libusb_init calls not yet matched by libusb_exit; the bus is replaced only while this
// is 0.
int sessions = 0;

// The call returns the length without the terminator when the value fits, 0 when the variable is
// unset, and the needed size when the buffer is too small. So up to 1023 characters are taken;
// anything else yields the empty description.
std::string BusDescription() {
    char value[1024] = {};
    const DWORD length = GetEnvironmentVariableA(kBusVariable, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// The bus that `description` names; nullptr (with the reason on stderr) when it names none.
std::unique_ptr<Bus, BusDeleter> MakeBus(const std::string& description) {
    std::unique_ptr<Bus, BusDeleter> made(new Bus);
    made->description = description;
    if (description == kNoDevices) return made;
    std::vector<std::string> arguments;
    std::istringstream words(description);
    // Words split at whitespace only, with no quoting: "--silent-after 2" becomes two arguments,
    // and a log path cannot contain a space.
    for (std::string word; words >> word;)
        arguments.push_back(word);
    // The parser expects a launcher's command line, options first and then the command to run;
    // these two words fill the command's place.
    arguments.insert(arguments.end(), {"--", "stand-in"});
    kelvora::vdev::LauncherOptions options;
    try {
        options = kelvora::vdev::ParseLauncherOptions(arguments);
    } catch (const kelvora::vdev::UsageError& error) {
        std::fprintf(stderr, "libusb stand-in: %s: %s\n", kBusVariable, error.what());
        return nullptr;
    }
    made->denyAccess = options.denyAccess;
    if (options.logFile) {
        // Appending keeps the lines of earlier buses and processes that logged to the same file.
        made->log = std::fopen(options.logFile->c_str(), "a");
        if (!made->log) {
            std::fprintf(stderr, "libusb stand-in: cannot write %s\n", options.logFile->c_str());
            return nullptr;
        }
    }
    bool faultsGiven = false;
    for (const auto& id : options.devices) {
        auto device = std::make_unique<libusb_device>();
        // Ports count from 1 in the order of the options: the first device gets port 1, the second
        // port 2.
        device->port = static_cast<std::uint8_t>(made->devices.size() + 1);
        device->target = id == kelvora::vdev::kTargetDevice;
        // The faults belong to the first Kelvora, as the launcher gives them.
        const bool faulty = device->target && !faultsGiven;
        // With another device followed by two Kelvoras, the second device gets the faults and the
        // third gets none.
        faultsGiven = faultsGiven || faulty;
        device->firmware = std::make_unique<FirmwareModel>(
            id.vendor, id.product, faulty ? options.targetFaults : kelvora::vdev::Faults{});
        made->devices.push_back(std::move(device));
    }
    return made;
}

// USB descriptors are little-endian: the bytes 6B 1D give 0x1D6B. The caller ensures that `at + 1`
// is within the vector.
std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context) {
    std::lock_guard lock(busMutex);
    const std::string description = BusDescription();
    if (!bus || bus->description != description) {
        if (sessions > 0) return LIBUSB_ERROR_BUSY;  // one bus at a time
        // On failure `bus` becomes null and the former bus is gone, so the next libusb_init builds
        // again whatever the description.
        bus = MakeBus(description);
        if (!bus) return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Counted only after the bus stands, so a failed call needs no libusb_exit.
    ++sessions;
    if (context) *context = new libusb_context;
    return LIBUSB_SUCCESS;
}

// The bus outlives its last session, which is how outputs carry over to a later libusb_init with
// the same description.
void LIBUSB_CALL libusb_exit(libusb_context* context) {
    std::lock_guard lock(busMutex);
    delete context;
    if (sessions > 0) --sessions;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* /*context*/, libusb_device*** list) {
    std::lock_guard lock(busMutex);
    if (!bus || !list) return LIBUSB_ERROR_INVALID_PARAM;
    // One entry more than the devices, for the terminating null; vanished devices leave further
    // entries unused.
    auto* devices = new libusb_device*[bus->devices.size() + 1];
    std::size_t count = 0;
    for (const auto& device : bus->devices) {
        if (!device->firmware->Gone()) devices[count++] = device.get();
    }
    devices[count] = nullptr;
    *list = devices;
    return static_cast<ssize_t>(count);
}

// Frees the array alone: the devices belong to the bus, so there is no reference to drop.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int /*unrefDevices*/) {
    delete[] list;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device,
                                             struct libusb_device_descriptor* descriptor) {
    if (!device || !descriptor) return LIBUSB_ERROR_INVALID_PARAM;
    const std::vector<std::uint8_t>& bytes = device->firmware->DeviceDescriptor();
    descriptor->bLength = bytes[0];
    descriptor->bDescriptorType = bytes[1];
    descriptor->bcdUSB = Word(bytes, 2);
    descriptor->bDeviceClass = bytes[4];
    descriptor->bDeviceSubClass = bytes[5];
    descriptor->bDeviceProtocol = bytes[6];
    descriptor->bMaxPacketSize0 = bytes[7];
    descriptor->idVendor = Word(bytes, 8);
    descriptor->idProduct = Word(bytes, 10);
    descriptor->bcdDevice = Word(bytes, 12);
    descriptor->iManufacturer = bytes[14];
    descriptor->iProduct = bytes[15];
    descriptor->iSerialNumber = bytes[16];
    descriptor->bNumConfigurations = bytes[17];
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* /*device*/) {
    return kBusNumber;
}

// A single entry, because each device sits directly on the root hub; the return value is the
// number of entries written.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* device, uint8_t* ports, int length) {
    if (!device || !ports || length < 1) return LIBUSB_ERROR_OVERFLOW;
    ports[0] = device->port;
    return 1;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device) {
    // Port 1 gives address 2, leaving 1, which a root hub usually has.
    return static_cast<uint8_t>(device ? device->port + 1 : 0);
}

int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    std::lock_guard lock(busMutex);
    if (!device || !handle) return LIBUSB_ERROR_INVALID_PARAM;
    // Checked before the access rule, so a vanished device reports NO_DEVICE even when access is
    // denied.
    if (device->firmware->Gone()) return LIBUSB_ERROR_NO_DEVICE;
    if (device->target && bus && bus->denyAccess) return LIBUSB_ERROR_ACCESS;
    *handle = new libusb_device_handle{device};
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    delete handle;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType,
                                        uint8_t request, uint16_t value, uint16_t index,
                                        unsigned char* data, uint16_t length,
                                        unsigned int timeoutMs) {
    if (!handle || (length > 0 && !data)) return LIBUSB_ERROR_INVALID_PARAM;
    FirmwareModel& firmware = *handle->device->firmware;
    Reply reply;
    {
        // Held over both the handling and the log line, so that the log keeps the order of
        // handling, but released before the delay, so that a slow answer does not block other
        // threads.
        std::lock_guard lock(busMutex);
        reply = firmware.Handle(SetupPacket{requestType, request, value, index, length});
        if (bus && bus->log) {
            std::fprintf(bus->log, "{\"bRequest\": %u, \"result\": \"%s\"}\n",
                         static_cast<unsigned>(request), FirmwareModel::ResultName(reply.kind));
            // Lets a test read the line while this process still runs.
            std::fflush(bus->log);
        }
    }
    const unsigned delay = firmware.DeviceFaults().delayMs;
    // With a delay of 500 ms and a timeout of 200 ms this sleeps 200 ms and reports a timeout,
    // although the firmware has already handled the request. With the two swapped, the reply
    // arrives after 200 ms.
    if (delay > 0) Sleep(std::min(delay, timeoutMs));
    if (timeoutMs > 0 && delay >= timeoutMs) return LIBUSB_ERROR_TIMEOUT;
    switch (reply.kind) {
        case Reply::Kind::Answer: {
            // Cut to the caller's buffer: an 18-byte answer to a request of length 8 delivers 8
            // bytes and returns 8. A shorter answer returns its own size.
            const std::size_t delivered = std::min<std::size_t>(reply.data.size(), length);
            if (delivered > 0) std::memcpy(data, reply.data.data(), delivered);
            return static_cast<int>(delivered);
        }
        case Reply::Kind::Stall:
            // libusb's code for a stalled control request.
            return LIBUSB_ERROR_PIPE;
        case Reply::Kind::Gone:
            return LIBUSB_ERROR_NO_DEVICE;
        case Reply::Kind::Silent:
            // A device that stays silent lets the host's timeout run out; nobody waits for it.
            return LIBUSB_ERROR_TIMEOUT;
    }
    return LIBUSB_ERROR_OTHER;
}

// Returns string literals, which the caller must not free; a code without a case of its own reads
// as LIBUSB_ERROR_OTHER.
const char* LIBUSB_CALL libusb_error_name(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_IO:
            return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS:
            return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND:
            return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY:
            return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW:
            return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED:
            return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM:
            return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "LIBUSB_ERROR_NOT_SUPPORTED";
        default:
            return "LIBUSB_ERROR_OTHER";
    }
}

// Gives the constant's name where libusb has a descriptive sentence.
const char* LIBUSB_CALL libusb_strerror(int code) {
    return libusb_error_name(code);
}

}  // extern "C"
