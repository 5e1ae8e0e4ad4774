// SPDX-License-Identifier: MIT
#pragma once
// Opening the Kelvora: a new driver link on every open, the walk over the devices that the
// component lists, and the program-wide link and status through which all device work goes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/DeviceCommands.h"
#include "driver/ComponentOwner.h"
#include "driver/USBIOCOMLib_TLB.h"
#include "platform/usbiocom/contract/OpenContract.h"

// Far more than the 18 bytes of a device descriptor.
inline constexpr LONG DescriptorBufferSize = 4096;

inline constexpr char ComponentMissingMessage[] =
    "USBIOCOM not registered! Use \"regsvr32 usbiocom.dll\"";

// The newest driver link, made by the last open; absent (nullptr) until the first. Not owning:
// every link belongs to the owner handed to OpenTargetDevice.
extern TUSBIOInterface3* DriverLink;
// The status of the last device operation.
extern StatusCode LastStatus;

struct DeviceIds {
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
};

// What the walk found at one index of the component's list.
struct ListedDevice {
    LONG Index = 0;
    // The attach's status, else the descriptor read's.
    StatusCode Status = 0;
    // 0 and 0 when the device could not be attached or read.
    DeviceIds Ids{};
    // 1, 2, ... for the devices with the target's IDs, in list order; 0 for the others.
    int Match = 0;
};

// How the open reaches the window: the owner of the links it makes, and the modal error dialog
// that it shows when the component cannot be reached (it returns once the user dismissed it).
// A caller that is not the window may pick another matching device and watch the walk.
struct OpenHost {
    TComponentOwner& Owner;
    std::function<void(const std::string& message)> ShowErrorDialog;
    // Which of the devices with the target's IDs the open leaves attached: 1 is the first listed.
    int Match = 1;
    // Told of every index the walk tries, in order, after its attach and descriptor read.
    std::function<void(const ListedDevice&)> DeviceSeen = nullptr;
    // When not empty, the walk tries only the device plugged in there (PortPathOf), and Match
    // counts among the devices there.
    std::string PortPath = {};
};

// Makes a new DriverLink and leaves the host's Match-th device with the target's IDs attached
// through it (the first, for the window). Returns 0, StatusComponentMissing, StatusNoDevices or
// StatusDeviceNotFound. A failure of the component layer after connecting raises EOleSysError.
StatusCode OpenTargetDevice(const OpenHost& host);

// The same walk over every listed device, leaving none attached, for a listing through the
// host's DeviceSeen. Returns 0 when at least one device has the target's IDs, else as the open.
StatusCode WalkListedDevices(const OpenHost& host);

// The IDs in the descriptor of the device attached through DriverLink; 0 and 0 when the read
// fails or delivers fewer than 12 bytes. Writes LastStatus with the read's status
// (UsbioStatusNoDeviceAttached before the first open, when nothing is read).
void ReadDeviceIds(DeviceIds& ids);
// The same through `link`, writing its status.
void ReadDeviceIds(DeviceLink link, DeviceIds& ids);

// Where a Kelvora is plugged in, its name when none is configured: the bus number and the port
// numbers from the root hub down, as "1-2.3"; the name is "kelvora-1-2.3". A re-plugged board
// keeps both as long as it goes back into the same port.
std::string PortPathOf(LONG busNumber, const std::string& portNumbers);
std::string DefaultDeviceName(const std::string& portPath);
// Whether `text` has the form of a port path: a bus number, "-", port numbers joined by dots.
bool IsPortPath(const std::string& text);
// The port path of the device at `index` of the link's last list; nothing when the component
// cannot tell (no location interface, an index outside the list).
std::optional<std::string> ListedPortPath(TUSBIOInterface3& link, LONG index);

// For a caller that holds a link of its own per device: connects `link` (a component that cannot
// be reached raises EOleSysError), lists the devices and leaves the device with the target's IDs
// at `portPath` attached through it. Returns 0, StatusNoDevices, StatusDeviceNotFound (nothing
// there, or another device), or the failed attach's or descriptor read's status.
StatusCode AttachAtPortPath(DeviceLink link, const std::string& portPath);
