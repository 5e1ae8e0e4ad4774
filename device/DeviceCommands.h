// SPDX-License-Identifier: MIT
#pragma once
// The Kelvora's vendor requests and the output commands built on them. Each command sends one
// request through DriverLink and reports LastStatus before it tests it.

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

// One request through DriverLink with the device's fixed leading arguments; `byteCount` is both
// the array's size and the count passed by reference. Reports LastStatus. Returns byte 0 of the
// answer on success, nothing on a failure, or when the component delivered no byte (a count of 0
// written back) or handed back no element 0.
std::optional<std::uint8_t> SendRequest(LONG request, LONG value, LONG index, LONG& byteCount,
                                        const StatusReport& reportStatus);

// Get Status: the output byte, or nothing when the request failed or delivered no byte. An
// answer without the byte leaves UsbioStatusShortAnswer in LastStatus, and that is reported.
std::optional<std::uint8_t> GetOutputStatus(const StatusReport& reportStatus);
void SetOutputBit(LONG bitNumber, const StatusReport& reportStatus);
void ResetOutputBit(LONG bitNumber, const StatusReport& reportStatus);

// The states of the eight boxes for a status byte, bit 7 first, taken off by subtracting the
// weights 128 down to 2; bit 0 is what remains.
std::array<bool, 8> StatusBitsHighFirst(std::uint8_t statusByte);
