// SPDX-License-Identifier: MIT
#pragma once
// Opening the Kelvora: a new driver link on every open, the walk over the devices that the
// component lists, and the program-wide link and status through which all device work goes.

#include <cstdint>
#include <functional>
#include <string>

#include "driver/ComponentOwner.h"
#include "driver/USBIOCOMLib_TLB.h"
#include "platform/usbiocom/contract/OpenContract.h"

inline constexpr std::uint16_t TargetVendorId = 0x16C0;
inline constexpr std::uint16_t TargetProductId = 0x05DC;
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

// How the open reaches the window: the owner of the links it makes, and the modal error dialog
// that it shows when the component cannot be reached (it returns once the user dismissed it).
struct OpenHost {
    TComponentOwner& Owner;
    std::function<void(const std::string& message)> ShowErrorDialog;
};

// Makes a new DriverLink and leaves the first device with the target's IDs attached through it.
// Returns 0, StatusComponentMissing, StatusNoDevices or StatusDeviceNotFound. A failure of the
// component layer after connecting raises EOleSysError.
StatusCode OpenTargetDevice(const OpenHost& host);

// The IDs in the descriptor of the device attached through DriverLink; 0 and 0 when the read
// fails or delivers fewer than 12 bytes. Writes LastStatus with the read's status.
void ReadDeviceIds(DeviceIds& ids);
