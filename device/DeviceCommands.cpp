// SPDX-License-Identifier: MIT
#include "device/DeviceCommands.h"

#include "device/ByteArray.h"
#include "device/DeviceConnection.h"

namespace {

// The request alone, writing LastStatus; byte 0 of the answer when one came.
std::optional<std::uint8_t> Request(LONG request, LONG value, LONG index, LONG& byteCount) {
    ByteArray buffer(byteCount);
    DriverLink->ControlInRequest(buffer.Reference(), &byteCount, RequestRecipient, RequestType,
                                 RequestFlags, RequestReserved, request, value, index, &LastStatus);
    if (LastStatus != 0) return std::nullopt;
    // The array may be longer than the answer: element 0 is an answer byte only when one came.
    if (byteCount < 1) return std::nullopt;
    return buffer.Element(0);
}

}  // namespace

std::optional<std::uint8_t> SendRequest(LONG request, LONG value, LONG index, LONG& byteCount,
                                        const StatusReport& reportStatus) {
    const auto answer = Request(request, value, index, byteCount);
    reportStatus(LastStatus);
    return answer;
}

std::optional<std::uint8_t> GetOutputStatus(const StatusReport& reportStatus) {
    LONG byteCount = GetStatusByteCount;
    const auto statusByte = Request(RequestGetStatus, 0, 0, byteCount);
    // A request that worked yet brought no status byte has no result to show: it is the
    // answer that is too short, not a success.
    if (LastStatus == 0 && !statusByte) LastStatus = UsbioStatusShortAnswer;
    reportStatus(LastStatus);
    return statusByte;
}

void SetOutputBit(LONG bitNumber, const StatusReport& reportStatus) {
    LONG byteCount = BitCommandByteCount;
    SendRequest(RequestSetBit, 0, bitNumber, byteCount, reportStatus);
}

void ResetOutputBit(LONG bitNumber, const StatusReport& reportStatus) {
    LONG byteCount = BitCommandByteCount;
    SendRequest(RequestResetBit, 0, bitNumber, byteCount, reportStatus);
}

std::array<bool, 8> StatusBitsHighFirst(std::uint8_t statusByte) {
    std::array<bool, 8> bits{};
    unsigned remainder = statusByte;
    unsigned weight = 128;
    for (std::size_t box = 0; box < 7; ++box, weight /= 2) {
        bits[box] = remainder >= weight;
        if (bits[box]) remainder -= weight;
    }
    bits[7] = remainder != 0;
    return bits;
}
