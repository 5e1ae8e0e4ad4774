// SPDX-License-Identifier: MIT
#pragma once
// A virtual bus and component instances made on it, with helpers that make one call each and
// hand back everything the call left; every test ends with no array or string left alive.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/usbiocom/UsbioComponent.h"
#include "platform/usbiocom/UsbioStatus.h"
#include "virtual-device/VirtualUsbBus.h"

inline constexpr std::uint16_t KelvoraVendor = 0x16C0;
inline constexpr std::uint16_t KelvoraProduct = 0x05DC;
inline constexpr LONG Echo = 0;
inline constexpr LONG GetStatus = 1;
inline constexpr LONG SetBit = 2;
inline constexpr LONG ResetBit = 3;

// What a ControlInRequest or ReadDeviceDescriptor call left behind.
struct CallResult {
    HRESULT result = E_UNEXPECTED;
    StatusCode status = 0xFFFFFFFF;
    LONG count = -1;
    // Every element of the array the caller's variable held afterwards; nothing for none.
    std::optional<std::vector<std::uint8_t>> array;
    bool replaced = false;
};

// The arguments of a ControlInRequest; the defaults are the program's: a vendor request to the
// device that may answer short.
struct InRequest {
    LONG request = Echo;
    LONG value = 0;
    LONG index = 0;
    LONG count = 2;
    LONG recipient = USBIO_RECIPIENT_DEVICE;
    LONG requestType = USBIO_REQUEST_TYPE_VENDOR;
    LONG flags = USBIO_FLAG_SHORT_TRANSFER_OK;
    LONG reserved = 0;
    // Elements of the caller's array; nothing for a missing array. Set with ArraySize.
    std::optional<ULONG> arraySize;  // default: `count` (0 when negative)
    bool arraySizeGiven = false;

    InRequest& Request(LONG code) { return Set(request, code); }
    InRequest& Value(LONG v) { return Set(value, v); }
    InRequest& Index(LONG i) { return Set(index, i); }
    InRequest& Count(LONG c) { return Set(count, c); }
    InRequest& Recipient(LONG r) { return Set(recipient, r); }
    InRequest& RequestType(LONG t) { return Set(requestType, t); }
    InRequest& Flags(LONG f) { return Set(flags, f); }
    InRequest& Reserved(LONG r) { return Set(reserved, r); }
    InRequest& ArraySize(std::optional<ULONG> size) {
        arraySizeGiven = true;
        return Set(arraySize, size);
    }

  private:
    template <typename T, typename V>
    InRequest& Set(T& field, V v) {
        field = v;
        return *this;
    }
};

class ComponentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        arraysAtStart_ = SafeArrayLiveCount();
        stringsAtStart_ = SysStringLiveCount();
    }
    void TearDown() override {
        EXPECT_EQ(SafeArrayLiveCount(), arraysAtStart_) << "a byte array was leaked";
        EXPECT_EQ(SysStringLiveCount(), stringsAtStart_) << "a wide string was leaked";
    }

    static ComPtr<UsbioComponent> MakeComponent(const UsbioOptions& options = {}) {
        HRESULT failure = E_UNEXPECTED;
        ComPtr<UsbioComponent> component = UsbioComponent::Create(options, &failure);
        EXPECT_EQ(failure, S_OK);
        EXPECT_TRUE(component);
        return component;
    }

    static LONG List(IUSBIOInterface3& component, const char* guid = DriverInterfaceGuid) {
        const BStr text(guid);
        LONG count = -1;
        EXPECT_EQ(component.ListDevices(text.Get(), &count), S_OK);
        return count;
    }

    static StatusCode Attach(IUSBIOInterface3& component, LONG index) {
        StatusCode status = 0xFFFFFFFF;
        EXPECT_EQ(component.AttachDevice(index, &status), S_OK);
        return status;
    }

    static CallResult Request(IUSBIOInterface3& component, const InRequest& in) {
        SAFEARRAY* array = MakeArray(
            in.arraySizeGiven ? in.arraySize : std::optional<ULONG>(std::max<LONG>(in.count, 0)));
        SAFEARRAY* const before = array;
        CallResult out;
        out.count = in.count;
        out.result =
            component.ControlInRequest(&array, &out.count, in.recipient, in.requestType, in.flags,
                                       in.reserved, in.request, in.value, in.index, &out.status);
        return Collect(out, array, before);
    }

    static CallResult ReadDescriptor(IUSBIOInterface3& component, LONG count,
                                     std::optional<ULONG> arraySize) {
        SAFEARRAY* array = MakeArray(arraySize);
        SAFEARRAY* const before = array;
        CallResult out;
        out.count = count;
        out.result = component.ReadDeviceDescriptor(&array, &out.count, &out.status);
        return Collect(out, array, before);
    }

    // Walks the list as the program does and leaves the first device with these IDs attached;
    // its index, or -1.
    static LONG AttachById(IUSBIOInterface3& component, std::uint16_t vendor,
                           std::uint16_t product) {
        const LONG count = List(component);
        for (LONG index = 0; index < count; ++index) {
            if (Attach(component, index) != 0) continue;
            const CallResult descriptor = ReadDescriptor(component, 4096, 4096);
            if (descriptor.status == 0 && descriptor.count >= 12 &&
                IdsOf(*descriptor.array) == std::pair(vendor, product)) {
                return index;
            }
            component.DetachDevice();
        }
        return -1;
    }

    static std::pair<std::uint16_t, std::uint16_t> IdsOf(const std::vector<std::uint8_t>& bytes) {
        return {static_cast<std::uint16_t>(bytes.at(8) | bytes.at(9) << 8),
                static_cast<std::uint16_t>(bytes.at(10) | bytes.at(11) << 8)};
    }

    static std::string Text(IUSBIOInterface3& component, StatusCode status) {
        BStr text;
        EXPECT_EQ(component.StatusText(status, text.ReleaseAndGetAddressOf()), S_OK);
        return text.Narrow();
    }

    // Takes the thread's error info; empty without one.
    static std::string ErrorDescription() {
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK) return {};
        BStr description;
        info->GetDescription(description.ReleaseAndGetAddressOf());
        return description.Narrow();
    }

    kelvora::vdev::VirtualUsbBus bus_;

  private:
    static SAFEARRAY* MakeArray(std::optional<ULONG> size) {
        return size ? SafeArrayCreateVector(VT_UI1, 0, *size) : nullptr;
    }

    static CallResult Collect(CallResult out, SAFEARRAY* array, SAFEARRAY* before) {
        out.replaced = array != before;
        if (array) {
            std::vector<std::uint8_t> bytes(SafeArrayElementCount(array));
            for (LONG i = 0; i < static_cast<LONG>(bytes.size()); ++i) {
                SafeArrayGetElement(array, &i, &bytes[static_cast<std::size_t>(i)]);
            }
            out.array = std::move(bytes);
        }
        SafeArrayDestroy(array);
        return out;
    }

    std::size_t arraysAtStart_ = 0;
    std::size_t stringsAtStart_ = 0;
};
