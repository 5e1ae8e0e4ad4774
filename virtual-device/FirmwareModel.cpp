// SPDX-License-Identifier: MIT
#include "virtual-device/FirmwareModel.h"

#include <algorithm>
#include <utility>

#include "virtual-device/UsbDescriptors.h"

namespace kelvora::vdev {

namespace {

constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeVendor = 0x40;
// 0xC0. It is compared with the whole request type byte, so the recipient bits must be zero,
// meaning the device itself.
constexpr std::uint8_t kVendorIn = kTypeVendor | kDirectionIn;  // device-to-host, to the device
constexpr std::uint8_t kStandardDeviceIn = kTypeStandard | kDirectionIn;

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfiguration = 2;
constexpr std::uint8_t kDescriptorString = 3;

Reply Stall() {
    return Reply{Reply::Kind::Stall, {}};
}

// Cuts to `limit` but never pads: 18 bytes with a limit of 8 leave the first 8, while a limit of
// 255 leaves all 18.
Reply Answer(std::vector<std::uint8_t> bytes, std::size_t limit) {
    bytes.resize(std::min(bytes.size(), limit));
    return Reply{Reply::Kind::Answer, std::move(bytes)};
}

}  // namespace

const char* FirmwareModel::ResultName(Reply::Kind kind) {
    switch (kind) {
        case Reply::Kind::Answer:
            return "ok";
        case Reply::Kind::Stall:
            return "stall";
        case Reply::Kind::Gone:
            return "gone";
        case Reply::Kind::Silent:
            return "silent";
    }
    // Reached just for a value outside the enum.
    return "stall";
}

FirmwareModel::FirmwareModel(std::uint16_t vendor, std::uint16_t product, Faults faults)
    : vendor_(vendor),
      product_(product),
      faults_(std::move(faults)),
      deviceDescriptor_(MakeDeviceDescriptor(vendor, product)),
      configurationDescriptor_(MakeConfigurationDescriptor()) {}

// faults_ is not part of the state and stays, so an unplugAfter of 3 takes effect again after
// three more vendor requests.
void FirmwareModel::PowerUp() {
    state_ = FirmwareState{};
}

// Requests that end as gone or silent are logged too, although Respond does not count them.
Reply FirmwareModel::Handle(const SetupPacket& setup) {
    Reply reply = Respond(setup);
    requests_.push_back(RequestRecord{setup.requestType, setup.request, setup.value, setup.index,
                                      setup.length, ResultName(reply.kind)});
    return reply;
}

// The order decides which fault wins: vanishing comes before silence, and both come before the
// counters.
Reply FirmwareModel::Respond(const SetupPacket& setup) {
    const bool vendorType = setup.Vendor();
    // The counter holds the requests already taken. With unplugAfter 2 the first two see 0 and 1
    // and pass; the third sees 2 and the device is gone.
    if (!state_.gone && vendorType && faults_.unplugAfter &&
        state_.vendorRequests >= *faults_.unplugAfter) {
        state_.gone = true;
    }
    const bool deviceDescriptorRead = setup.requestType == kStandardDeviceIn &&
                                      setup.request == kGetDescriptor &&
                                      (setup.value >> 8) == kDescriptorDevice;
    if (!state_.gone && deviceDescriptorRead && faults_.unplugAtDescriptorRead) {
        state_.gone = true;
    }
    // `gone` lasts from one request to the next, and standard requests fail as well, until the
    // state is reset or replaced.
    if (state_.gone) {
        return Reply{Reply::Kind::Gone, {}};
    }
    if (state_.silenced || (faults_.silentAfter && state_.allRequests >= *faults_.silentAfter)) {
        return Reply{Reply::Kind::Silent, {}};
    }
    // Counted before handling, so a request that stalls counts as well.
    ++state_.allRequests;
    if (vendorType) {
        ++state_.vendorRequests;
        return HandleVendor(setup);
    }
    return HandleStandard(setup);
}

Reply FirmwareModel::HandleVendor(const SetupPacket& setup) {
    // Vendor requests that send data to the device, or address an interface or endpoint, stall
    // here, having been counted already.
    if (setup.requestType != kVendorIn || faults_.stalledRequests.contains(setup.request)) {
        return Stall();
    }
    switch (setup.request) {
        case kRequestEcho: {
            // Echoes stalled by a fault do not get this far and so do not count towards
            // wrongEchoAt.
            ++state_.echoRequests;
            auto low = static_cast<std::uint8_t>(setup.value & 0xFF);
            if (faults_.wrongEchoAt && state_.echoRequests == *faults_.wrongEchoAt) {
                // A wValue of 0x1234 normally answers 34 12; the wrong echo inverts the low byte
                // and answers CB 12. Later echoes are right again.
                low = static_cast<std::uint8_t>(~low);
            }
            return VendorAnswer({low, static_cast<std::uint8_t>(setup.value >> 8)}, setup.length);
        }
        case kRequestGetStatus:
            return VendorAnswer({state_.outputs, 0}, setup.length);
        case kRequestSetBit:
        case kRequestResetBit: {
            // The outputs are one byte: a shift by 8 or more would leave an empty mask and report
            // success without changing anything. Index 3 gives the mask 0x08.
            if (setup.index > 7) {
                return Stall();
            }
            const auto mask = static_cast<std::uint8_t>(1U << setup.index);
            if (setup.request == kRequestSetBit) {
                state_.outputs = static_cast<std::uint8_t>(state_.outputs | mask);
            } else {
                state_.outputs = static_cast<std::uint8_t>(state_.outputs & ~mask);
            }
            // Success is an answer without data, unless answerLength pads it with zeros.
            return VendorAnswer({}, setup.length);
        }
        default:
            return Stall();
    }
}

Reply FirmwareModel::VendorAnswer(std::vector<std::uint8_t> natural, std::uint16_t wLength) const {
    // Sets the length in both directions, before the cut to wLength: a status answer with
    // answerLength 1 loses its second byte; with 4 it gains two zeros, of which a wLength of 3
    // lets one through.
    if (faults_.answerLength) {
        natural.resize(*faults_.answerLength, 0);
    }
    return Answer(std::move(natural), wLength);
}

// wIndex carries the language; a string in another language, or one the device lacks, stalls.
Reply FirmwareModel::StringAnswer(std::uint8_t index, std::uint16_t language,
                                  std::uint16_t wLength) {
    // Index 0 is the list of languages, which a host reads before it can name one, so the language
    // is not checked.
    if (index == 0) {
        return Answer(MakeLanguageDescriptor(), wLength);
    }
    if (language != kLanguageUsEnglish) {
        return Stall();
    }
    switch (index) {
        case kStringManufacturer:
            return Answer(MakeStringDescriptor(kManufacturerText), wLength);
        case kStringProduct:
            return Answer(MakeStringDescriptor(kProductText), wLength);
        default:
            return Stall();
    }
}

// Takes whatever is not a vendor request, class requests included. Those that do not read from the
// device itself stall.
Reply FirmwareModel::HandleStandard(const SetupPacket& setup) const {
    if (setup.requestType != kStandardDeviceIn) {
        return Stall();
    }
    if (setup.request == kGetConfiguration) {
        return Answer({1}, setup.length);
    }
    if (setup.request != kGetDescriptor) {
        return Stall();
    }
    // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
    // string 2.
    const auto type = static_cast<std::uint8_t>(setup.value >> 8);
    const auto index = static_cast<std::uint8_t>(setup.value & 0xFF);
    if (type == kDescriptorDevice && index == 0) {
        std::size_t limit = setup.length;
        // The fault shortens the delivery alone; the stored descriptor, with the length it states,
        // is unchanged. The smaller of the fault's limit and wLength applies.
        if (faults_.descriptorLength) {
            limit = std::min(limit, *faults_.descriptorLength);
        }
        return Answer(deviceDescriptor_, limit);
    }
    if (type == kDescriptorConfiguration && index == 0) {
        return Answer(configurationDescriptor_, setup.length);
    }
    if (type == kDescriptorString) {
        return StringAnswer(index, setup.index, setup.length);
    }
    return Stall();
}

}  // namespace kelvora::vdev
