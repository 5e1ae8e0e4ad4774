// SPDX-License-Identifier: MIT
#pragma once
// A scripted stand-in for the USB driver component, registered with the runtime under the
// component's class identifier. Every instance that the runtime makes answers from one shared
// script and writes every call into the script's log, so that a test can both set the scene
// and check the order of what the program did.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/usbiocom/contract/IUSBIODeviceLocation.h"
#include "platform/usbiocom/contract/IUSBIOInterface3.h"
#include "platform/usbiocom/contract/IUSBIOStatusDetail.h"

namespace kelvora::testing {

// A device descriptor of 18 bytes with the given IDs at bytes 8 to 11, low byte first.
std::vector<std::uint8_t> DescriptorWithIds(std::uint16_t vendor, std::uint16_t product);

struct FakeDevice {
    std::vector<std::uint8_t> descriptor = DescriptorWithIds(0x16C0, 0x05DC);
    StatusCode attachStatus = 0;
    StatusCode descriptorStatus = 0;
    // The byte count handed back by the descriptor read; by default the bytes delivered.
    std::optional<LONG> descriptorCountBack;
    // Where it sits, when the script offers the location interface: bus 1, and by default the
    // port of its place in the list, from 1 ("1-1", "1-2", ...).
    std::string ports;
};

struct ControlRequest {
    int instance = 0;
    LONG recipient = 0, requestType = 0, flags = 0, reserved = 0;
    LONG request = 0, value = 0, index = 0;
    LONG count = 0;           // the byte count passed in
    ULONG arrayElements = 0;  // the size of the array passed in
    bool arrayPresent = false;
    // The index in `devices` of the device attached through the instance; -1 for none.
    LONG device = -1;
};

struct ControlAnswer {
    StatusCode status = 0;
    std::vector<std::uint8_t> bytes;  // written from element 0, into the caller's array
    std::optional<LONG> countBack;    // by default the number of bytes
    // Replace the caller's array with one of this many elements (the bytes go into the new one).
    std::optional<ULONG> replaceArrayWith;
};

struct ComFailure {
    HRESULT code = E_FAIL;
    std::string description;  // empty: no error info
};

struct FakeComponentScript {
    std::vector<FakeDevice> devices;
    std::optional<LONG> listedCount;  // overrides devices.size()
    // Answers ControlInRequest; by default an echo of the value's low byte and a second 0 byte.
    std::function<ControlAnswer(const ControlRequest&)> answerControlIn;
    // Methods (by name) that fail at the COM level.
    std::map<std::string, ComFailure> failures;
    // The text for a status code; by default "text of 0x%08X".
    std::function<std::string(StatusCode)> statusText;
    // The full text of a status; by default "detail of 0x%08X".
    std::function<std::string(StatusCode)> statusDetail;
    // Answer for IUSBIOStatusDetail, as the real component does.
    bool offerStatusDetail = true;
    // Offer the events connection point.
    bool offerEvents = true;
    // Answer for IUSBIODeviceLocation (FakeDevice::ports).
    bool offerLocation = false;
    // Keep `calls` and `controlRequests`; long runs that check neither (the fuzzer) turn it off.
    bool recordCalls = true;
    // Also record every argument of ControlInRequest, the instances made and destroyed,
    // QueryInterface and the event subscription, for a test that pins the whole conversation.
    bool recordEverything = false;

    // What happened, in order: "#<instance> <Method>(<arguments>)". Instances on several
    // threads write these under one lock; read them while no call is under way.
    std::vector<std::string> calls;
    std::vector<ControlRequest> controlRequests;
    int instancesMade = 0;
    int instancesAlive = 0;
    int sinksAdvised = 0;
    int sinksUnadvised = 0;

    // The calls whose method is `method`.
    std::vector<std::string> CallsOf(const std::string& method) const;
};

std::string DefaultStatusText(StatusCode status);
std::string DefaultStatusDetail(StatusCode status);

// Registers the fake under CLSID_USBIOInterface3 for its lifetime.
class FakeComponentRegistration {
  public:
    // NoObject: answers for IUSBIOInterface3 with success and no object, against the rules of
    // QueryInterface.
    enum class Offer { Interface, WithoutInterface, NoObject };
    explicit FakeComponentRegistration(FakeComponentScript& script, Offer offer = Offer::Interface);
    FakeComponentRegistration(const FakeComponentRegistration&) = delete;
    FakeComponentRegistration& operator=(const FakeComponentRegistration&) = delete;
    ~FakeComponentRegistration();

  private:
    DWORD cookie_ = 0;
};

// Initialises the runtime on the test's thread for the test's lifetime.
class ComInitialised {
  public:
    ComInitialised() { CoInitialize(nullptr); }
    ComInitialised(const ComInitialised&) = delete;
    ComInitialised& operator=(const ComInitialised&) = delete;
    ~ComInitialised() { CoUninitialize(); }
};

}  // namespace kelvora::testing
