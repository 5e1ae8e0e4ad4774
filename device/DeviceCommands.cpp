// SPDX-License-Identifier: MIT
#include "device/DeviceCommands.h"

#include "device/ByteArray.h"
#include "device/DeviceConnection.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

std::optional<DeviceLink> ProgramLink() {
    if (DriverLink == nullptr) return std::nullopt;
    return DeviceLink{*DriverLink, LastStatus};
}

bool ReportNoDeviceOpen(const StatusReport& reportStatus) {
    if (DriverLink != nullptr) return false;
    LastStatus = UsbioStatusNoDeviceAttached;
    reportStatus(LastStatus);
    return true;
}

namespace {

// The request alone, writing the link's status; byte 0 of the answer when one came.
std::optional<std::uint8_t> Request(DeviceLink link, LONG request, LONG value, LONG index,
                                    LONG& byteCount) {
    ByteArray buffer(byteCount);
    link.Link.ControlInRequest(buffer.Reference(), &byteCount, RequestRecipient, RequestType,
                               RequestFlags, RequestReserved, request, value, index, &link.Status);
    if (link.Status != 0) return std::nullopt;
    // The array may be longer than the answer: element 0 is an answer byte only when one came.
    if (byteCount < 1) return std::nullopt;
    return buffer.Element(0);
}

}  // namespace

std::optional<std::uint8_t> SendRequest(DeviceLink link, LONG request, LONG value, LONG index,
                                        LONG& byteCount, const StatusReport& reportStatus) {
    const auto answer = Request(link, request, value, index, byteCount);
    reportStatus(link.Status);
    return answer;
}

std::optional<std::uint8_t> SendRequest(LONG request, LONG value, LONG index, LONG& byteCount,
                                        const StatusReport& reportStatus) {
    if (ReportNoDeviceOpen(reportStatus)) return std::nullopt;
    return SendRequest(*ProgramLink(), request, value, index, byteCount, reportStatus);
}

std::optional<std::uint8_t> GetOutputStatus(DeviceLink link, const StatusReport& reportStatus) {
    LONG byteCount = GetStatusByteCount;
    const auto statusByte = Request(link, RequestGetStatus, 0, 0, byteCount);
    // A request that worked yet brought no status byte has no result to show: it is the
    // answer that is too short, not a success.
    if (link.Status == 0 && !statusByte) link.Status = UsbioStatusShortAnswer;
    reportStatus(link.Status);
    return statusByte;
}

void SetOutputBit(DeviceLink link, LONG bitNumber, const StatusReport& reportStatus) {
    LONG byteCount = BitCommandByteCount;
    SendRequest(link, RequestSetBit, 0, bitNumber, byteCount, reportStatus);
}

void ResetOutputBit(DeviceLink link, LONG bitNumber, const StatusReport& reportStatus) {
    LONG byteCount = BitCommandByteCount;
    SendRequest(link, RequestResetBit, 0, bitNumber, byteCount, reportStatus);
}

void WriteOutputBit(DeviceLink link, LONG bitNumber, bool on, const StatusReport& reportStatus) {
    if (on) {
        SetOutputBit(link, bitNumber, reportStatus);
    } else {
        ResetOutputBit(link, bitNumber, reportStatus);
    }
}

std::optional<std::uint8_t> GetOutputStatus(const StatusReport& reportStatus) {
    if (ReportNoDeviceOpen(reportStatus)) return std::nullopt;
    return GetOutputStatus(*ProgramLink(), reportStatus);
}

void SetOutputBit(LONG bitNumber, const StatusReport& reportStatus) {
    if (ReportNoDeviceOpen(reportStatus)) return;
    SetOutputBit(*ProgramLink(), bitNumber, reportStatus);
}

void ResetOutputBit(LONG bitNumber, const StatusReport& reportStatus) {
    if (ReportNoDeviceOpen(reportStatus)) return;
    ResetOutputBit(*ProgramLink(), bitNumber, reportStatus);
}

OutputsWritten WriteOutputs(DeviceLink link, std::uint8_t wanted, std::uint8_t mask,
                            const StatusReport& reportStatus) {
    OutputsWritten written;
    written.Previous = GetOutputStatus(link, reportStatus);
    if (!written.Previous) return written;
    // Masks, not a comparison of two shifted bits: GCC 12's -O2 turned that comparison into a
    // test of the old bit alone, so that an optimised build sent the wrong bits.
    const unsigned differing = (static_cast<unsigned>(wanted) ^ *written.Previous) & mask;
    constexpr int Bits = 8;
    for (int bit = 0; bit < Bits; ++bit) {
        const unsigned bitMask = 1U << bit;
        if ((differing & bitMask) == 0) continue;
        WriteOutputBit(link, bit, (wanted & bitMask) != 0, reportStatus);
        if (link.Status != 0) {
            written.FailedBit = bit;
            break;
        }
    }
    return written;
}

OutputsWritten WriteOutputs(std::uint8_t wanted, std::uint8_t mask,
                            const StatusReport& reportStatus) {
    if (ReportNoDeviceOpen(reportStatus)) return {};
    return WriteOutputs(*ProgramLink(), wanted, mask, reportStatus);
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
