// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "virtual-device/Faults.h"
#include "virtual-device/RequestRecord.h"

namespace kelvora::vdev {

struct SetupPacket {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;

    // The eight bytes of a setup packet as both transports receive them (words little-endian).
    static SetupPacket FromWire(const std::uint8_t* bytes) {
        auto word = [bytes](int at) {
            return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        };
        return SetupPacket{bytes[0], bytes[1], word(2), word(4), word(6)};
    }
    bool DeviceToHost() const { return (requestType & 0x80) != 0; }
    bool Vendor() const { return (requestType & 0x60) == 0x40; }
};

struct Reply {
    // Silent: no answer at all, the request stays pending until the host gives up on it.
    enum class Kind { Answer, Stall, Gone, Silent };
    Kind kind = Kind::Stall;
    std::vector<std::uint8_t> data;  // the data stage of an answer, at most wLength bytes
};

// What the firmware remembers between requests, apart from its log: plain data, so that it can
// live in memory that several processes share.
struct FirmwareState {
    std::uint8_t outputs = 0;
    unsigned vendorRequests = 0;
    unsigned echoRequests = 0;
    unsigned allRequests = 0;
    bool gone = false;
    bool silenced = false;
};

// The device's firmware: eight output bits, four vendor requests, the standard descriptors, and
// the faults that make it misbehave. It knows nothing of USB transport; the bus feeds it setup
// packets and hands its replies back to the host. Not thread-safe: the owner serialises calls.
class FirmwareModel {
  public:
    static constexpr std::uint8_t kRequestEcho = 0;
    static constexpr std::uint8_t kRequestGetStatus = 1;
    static constexpr std::uint8_t kRequestSetBit = 2;
    static constexpr std::uint8_t kRequestResetBit = 3;

    FirmwareModel(std::uint16_t vendor, std::uint16_t product, Faults faults = {});

    // Handles one control request and records it.
    Reply Handle(const SetupPacket& setup);
    // Handles one control request without recording it (its owner keeps the log).
    Reply Respond(const SetupPacket& setup);
    // The log's name for how a request ended: "ok", "stall", "gone" or "silent".
    static const char* ResultName(Reply::Kind kind);

    const FirmwareState& State() const { return state_; }
    void SetState(const FirmwareState& state) { state_ = state; }

    // From now on every request fails as gone.
    void Unplug() { state_.gone = true; }
    bool Gone() const { return state_.gone; }
    // Plugged in again, as after a power-up: outputs 0, the faults counting from the start again,
    // answering; the request log is kept and goes on.
    void PowerUp();
    // While silenced, every request gets no answer (recorded as "silent"), whatever the faults.
    void Silence(bool silent) { state_.silenced = silent; }

    std::uint16_t Vendor() const { return vendor_; }
    std::uint16_t Product() const { return product_; }
    std::uint8_t Outputs() const { return state_.outputs; }
    const Faults& DeviceFaults() const { return faults_; }
    const std::vector<RequestRecord>& Requests() const { return requests_; }

    // The descriptors as stored in the device (not cut by a fault).
    const std::vector<std::uint8_t>& DeviceDescriptor() const { return deviceDescriptor_; }
    const std::vector<std::uint8_t>& ConfigurationDescriptor() const {
        return configurationDescriptor_;
    }

  private:
    Reply HandleVendor(const SetupPacket& setup);
    Reply HandleStandard(const SetupPacket& setup) const;
    static Reply StringAnswer(std::uint8_t index, std::uint16_t language, std::uint16_t wLength);
    Reply VendorAnswer(std::vector<std::uint8_t> natural, std::uint16_t wLength) const;

    std::uint16_t vendor_;
    std::uint16_t product_;
    Faults faults_;
    std::vector<std::uint8_t> deviceDescriptor_;
    std::vector<std::uint8_t> configurationDescriptor_;
    FirmwareState state_;
    std::vector<RequestRecord> requests_;
};

}  // namespace kelvora::vdev
