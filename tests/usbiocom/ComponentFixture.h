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
#include "tests/support/ComponentWalk.h"
#include "tests/usbiocom/ControlInArguments.h"
#include "virtual-device/VirtualUsbBus.h"

inline constexpr std::uint16_t KelvoraVendor = 0x16C0;
inline constexpr std::uint16_t KelvoraProduct = 0x05DC;

// What a ControlInRequest or ReadDeviceDescriptor call left behind.
struct CallResult {
    HRESULT result = E_UNEXPECTED;
    StatusCode status = 0xFFFFFFFF;
    LONG count = -1;
    // Every element of the array the caller's variable held afterwards; nothing for none.
    std::optional<std::vector<std::uint8_t>> array;
    bool replaced = false;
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

    // A Kelvora with these faults on the bus, and a new component with it attached: how most
    // tests begin. The component is null, and the test has failed, when the attach fails.
    struct AttachedKelvora {
        std::size_t device = 0;
        ComPtr<UsbioComponent> component;
    };
    AttachedKelvora AttachKelvora(kelvora::vdev::Faults faults = {}) {
        AttachedKelvora attached;
        attached.device = bus_.AddDevice(KelvoraVendor, KelvoraProduct, std::move(faults));
        attached.component = MakeComponent();
        if (attached.component &&
            AttachById(*attached.component.Get(), KelvoraVendor, KelvoraProduct) < 0) {
            ADD_FAILURE() << "the Kelvora on the bus could not be attached";
            attached.component = nullptr;
        }
        return attached;
    }

    // Walks the list as the program does and leaves the first device with these IDs attached;
    // its index, or -1.
    static LONG AttachById(IUSBIOInterface3& component, std::uint16_t vendor,
                           std::uint16_t product) {
        return kelvora::testing::AttachFirstWithIds(component, vendor, product);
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
