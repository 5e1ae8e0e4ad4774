// SPDX-License-Identifier: MIT
#pragma once
// The Kelvora's vendor requests and the output commands built on them. Each command sends one
// request through a link and reports the status it wrote before it tests it, reads the answer
// and destroys the request's array. The link is the window's and kelvoractl's program-wide
// DriverLink and LastStatus, or one that a caller holds per device.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

// Every request of the device is a vendor request to the device, device to host, that may
// answer fewer bytes than asked.
inline constexpr LONG RequestRecipient = USBIO_RECIPIENT_DEVICE;
inline constexpr LONG RequestType = USBIO_REQUEST_TYPE_VENDOR;
inline constexpr LONG RequestFlags = USBIO_FLAG_SHORT_TRANSFER_OK;
inline constexpr LONG RequestReserved = 0;

inline constexpr LONG RequestEcho = 0;       // value: test value; answer byte 0 returns it
inline constexpr LONG RequestGetStatus = 1;  // answer byte 0: the output byte
inline constexpr LONG RequestSetBit = 2;     // index: bit number; no answer
inline constexpr LONG RequestResetBit = 3;   // index: bit number; no answer

inline constexpr LONG EchoByteCount = 2;
inline constexpr LONG GetStatusByteCount = 2;
inline constexpr LONG BitCommandByteCount = 0;

using StatusReport = std::function<void(StatusCode)>;

class TUSBIOInterface3;

// A link and the status that its calls write.
struct DeviceLink {
    TUSBIOInterface3& Link;
    StatusCode& Status;
};

// DriverLink and LastStatus, the pair of the window and kelvoractl; nothing before the first open.
std::optional<DeviceLink> ProgramLink();
// Before the first open, when there is no DriverLink: writes UsbioStatusNoDeviceAttached ("no
// device open") to LastStatus, reports it and returns true. Every command through DriverLink
// asks this first, so that one called before an open sends nothing.
bool ReportNoDeviceOpen(const StatusReport& reportStatus);

// One request through DriverLink with the device's fixed leading arguments; `byteCount` is both
// the array's size and the count passed by reference. Reports LastStatus. Returns byte 0 of the
// answer on success, nothing on a failure, or when the component delivered no byte (a count of 0
// written back) or handed back no element 0.
std::optional<std::uint8_t> SendRequest(LONG request, LONG value, LONG index, LONG& byteCount,
                                        const StatusReport& reportStatus);
// The same through `link`, writing its status.
std::optional<std::uint8_t> SendRequest(DeviceLink link, LONG request, LONG value, LONG index,
                                        LONG& byteCount, const StatusReport& reportStatus);

// Get Status: the output byte, or nothing when the request failed or delivered no byte. An
// answer without the byte leaves UsbioStatusShortAnswer in LastStatus, and that is reported.
std::optional<std::uint8_t> GetOutputStatus(const StatusReport& reportStatus);
void SetOutputBit(LONG bitNumber, const StatusReport& reportStatus);
void ResetOutputBit(LONG bitNumber, const StatusReport& reportStatus);
std::optional<std::uint8_t> GetOutputStatus(DeviceLink link, const StatusReport& reportStatus);
void SetOutputBit(DeviceLink link, LONG bitNumber, const StatusReport& reportStatus);
void ResetOutputBit(DeviceLink link, LONG bitNumber, const StatusReport& reportStatus);
// Set bit when `on`, else Reset bit: the one place that chooses between the two requests.
void WriteOutputBit(DeviceLink link, LONG bitNumber, bool on, const StatusReport& reportStatus);

// What WriteOutputs did: the outputs read first (nothing when that read failed, and then
// nothing else was sent), and the bit whose request failed (-1 when none did).
struct OutputsWritten {
    std::optional<std::uint8_t> Previous;
    int FailedBit = -1;
};

// Makes the bits in `mask` of the outputs those of `wanted`: reads the outputs, then sets or
// resets each of those bits whose state differs, bit 0 first, and stops at the first request
// that fails. The device has no request that writes all eight at once.
OutputsWritten WriteOutputs(DeviceLink link, std::uint8_t wanted, std::uint8_t mask,
                            const StatusReport& reportStatus);
// The same through DriverLink, writing LastStatus.
OutputsWritten WriteOutputs(std::uint8_t wanted, std::uint8_t mask,
                            const StatusReport& reportStatus);

// The states of the eight boxes for a status byte, bit 7 first, taken off by subtracting the
// weights 128 down to 2; bit 0 is what remains.
std::array<bool, 8> StatusBitsHighFirst(std::uint8_t statusByte);
