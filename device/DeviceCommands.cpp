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

// The request alone, writing the link's status. `report` is told whether an answer byte came,
// before that byte is read and the array destroyed: a command shows its status first. Returns
// byte 0 of the answer when one came.
template <typename Report>
std::optional<std::uint8_t> Request(DeviceLink link, LONG request, LONG value, LONG index,
                                    LONG& byteCount, Report report) {
    ByteArray buffer(byteCount);
    link.Link.ControlInRequest(buffer.Reference(), &byteCount, RequestRecipient, RequestType,
                               RequestFlags, RequestReserved, request, value, index, &link.Status);
    // The array may be longer than the answer: element 0 is an answer byte only when one came.
    const bool answered = link.Status == 0 && byteCount >= 1 && buffer.Has(0);
    report(answered);
    if (!answered) return std::nullopt;
    return buffer.Element(0);
}

}  // namespace

std::optional<std::uint8_t> SendRequest(DeviceLink link, LONG request, LONG value, LONG index,
                                        LONG& byteCount, const StatusReport& reportStatus) {
    return Request(link, request, value, index, byteCount,
                   [&](bool /*answered*/) { reportStatus(link.Status); });
}

std::optional<std::uint8_t> SendRequest(LONG request, LONG value, LONG index, LONG& byteCount,
                                        const StatusReport& reportStatus) {
    if (ReportNoDeviceOpen(reportStatus)) return std::nullopt;
    return SendRequest(*ProgramLink(), request, value, index, byteCount, reportStatus);
}

std::optional<std::uint8_t> GetOutputStatus(DeviceLink link, const StatusReport& reportStatus) {
    LONG byteCount = GetStatusByteCount;
    return Request(link, RequestGetStatus, 0, 0, byteCount, [&](bool answered) {
        // A request that worked yet brought no status byte has no result to show: it is the
        // answer that is too short, not a success.
        if (link.Status == 0 && !answered) link.Status = UsbioStatusShortAnswer;
        reportStatus(link.Status);
    });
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
