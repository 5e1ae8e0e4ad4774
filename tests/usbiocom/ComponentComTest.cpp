// SPDX-License-Identifier: MIT
// The component as a COM object: missing pointers, a libusb that cannot start, the event
// connection point, and creation through the runtime after registration, as the program does.

#include <libusb.h>

#include "device/DeviceConnection.h"
#include "driver/OleError.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "tests/usbiocom/ComponentFixture.h"

namespace {

// Tests the component at its COM boundary: what it reports for bad arguments, how creation by
// class identifier succeeds or fails, and what is left after revocation. FailingLibusb replaces
// the start of libusb with a function that delivers no context and returns a chosen error, so a
// failing start can be tested on a working system. Registered initialises the runtime, registers
// the component and undoes both. It has to be declared before the COM pointers of a test, so that
// they are released while the runtime is still there. Two tests also run the program's own
// OpenTargetDevice on the same registration.
UsbioOptions FailingLibusb(int error) {
    UsbioOptions options;
    // The error is captured by value, because the function is called after this one has returned.
    options.initLibusb = [error](libusb_context** context) {
        *context = nullptr;
        return error;
    };
    return options;
}

// Registers the component for one test, with CoInitialize for this thread.
class Registered {
  public:
    explicit Registered(const UsbioOptions& options = {}) {
        // Tests for success and not for S_OK: CoInitialize returns S_FALSE when the thread is
        // already initialised, and that call needs its CoUninitialize just the same.
        EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        EXPECT_EQ(RegisterUSBIOComponent(&cookie_, options), S_OK);
    }
    // Undoes the constructor in reverse, because the registration must be revoked while the
    // runtime is still initialised.
    ~Registered() {
        EXPECT_EQ(RevokeUSBIOComponent(cookie_), S_OK);
        CoUninitialize();
    }
    // A copy would revoke the same cookie and uninitialise the runtime a second time.
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

  private:
    DWORD cookie_ = 0;
};

}  // namespace

TEST_F(ComponentTest, MissingPointersFailWithEPointerAndADescription) {
    auto component = MakeComponent();
    const BStr guid(DriverInterfaceGuid);
    SAFEARRAY* array = nullptr;
    LONG count = 2;
    StatusCode status = 0;
    // A null with the right type, for the case that passes no place for the connection point.
    IConnectionPoint** noPoint = nullptr;

    struct Case {
        const char* method;
        std::function<HRESULT()> call;
    };
    // Where a method takes several pointers, each case leaves out just one and keeps the others
    // valid, so the failure can only come from that one.
    const Case cases[] = {
        {"ListDevices", [&] { return component->ListDevices(guid.Get(), nullptr); }},
        {"AttachDevice", [&] { return component->AttachDevice(0, nullptr); }},
        {"ReadDeviceDescriptor",
         [&] { return component->ReadDeviceDescriptor(nullptr, &count, &status); }},
        {"ReadDeviceDescriptor",
         [&] { return component->ReadDeviceDescriptor(&array, nullptr, &status); }},
        {"ReadDeviceDescriptor",
         [&] { return component->ReadDeviceDescriptor(&array, &count, nullptr); }},
        {"ControlInRequest",
         [&] {
             return component->ControlInRequest(nullptr, &count, 0, 2, 2, 0, 0, 0, 0, &status);
         }},
        {"ControlInRequest",
         [&] {
             return component->ControlInRequest(&array, nullptr, 0, 2, 2, 0, 0, 0, 0, &status);
         }},
        {"ControlInRequest",
         [&] { return component->ControlInRequest(&array, &count, 0, 2, 2, 0, 0, 0, 0, nullptr); }},
        {"StatusText", [&] { return component->StatusText(0, nullptr); }},
        {"FindConnectionPoint",
         [&] { return component->FindConnectionPoint(DIID_IUSBIOInterface3Events, noPoint); }},
    };
    for (const Case& c : cases) {
        // Clears the thread's error info, so that the description of the case before can't satisfy
        // the checks of this one.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(), E_POINTER) << c.method;
        const std::string description = ErrorDescription();
        EXPECT_NE(description.find(c.method), std::string::npos) << description;
        EXPECT_NE(description.find("pointer is missing"), std::string::npos) << description;
    }
    // Still null, so none of the refused calls made an array for the caller.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(RegisterUSBIOComponent(nullptr), E_POINTER);
}

TEST_F(ComponentTest, LibusbThatCannotStartFailsTheCreationWithLibusbsReason) {
    SetErrorInfo(0, nullptr);
    // Starts as success, so the FAILED check below proves that Create wrote a failure.
    HRESULT failure = S_OK;
    const auto component =
        UsbioComponent::Create(FailingLibusb(LIBUSB_ERROR_NOT_SUPPORTED), &failure);
    EXPECT_FALSE(component);
    EXPECT_TRUE(FAILED(failure));
    const std::string description = ErrorDescription();
    EXPECT_NE(description.find("libusb did not start"), std::string::npos) << description;
    EXPECT_NE(description.find("LIBUSB_ERROR_NOT_SUPPORTED"), std::string::npos) << description;
}

TEST_F(ComponentTest, CreationThroughTheRuntimeFailsWhenLibusbCannotStart) {
    // Registration itself succeeds here, as Registered expects S_OK from it. The libusb error
    // appears only when an instance is created.
    const Registered registration(FailingLibusb(LIBUSB_ERROR_NO_MEM));
    SetErrorInfo(0, nullptr);
    ComPtr<IUnknown> object;
    const HRESULT created = CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IUnknown, object.ReleaseAndGetAddressOfVoid());
    // No particular code is demanded; the reason is looked for in the error info, which has to
    // survive the way through the runtime's creation call.
    EXPECT_TRUE(FAILED(created));
    EXPECT_FALSE(object);
    const std::string description = ErrorDescription();
    EXPECT_NE(description.find("LIBUSB_ERROR_NO_MEM"), std::string::npos) << description;

    // The program's open takes that as the component not being there.
    TComponentOwner owner;
    std::vector<std::string> dialogs;
    const StatusCode opened = OpenTargetDevice(
        OpenHost{owner, [&](const std::string& message) { dialogs.push_back(message); }});
    // The whole list is compared below, so a second dialog would fail the test as much as a
    // missing one.
    EXPECT_EQ(opened, StatusComponentMissing);
    EXPECT_EQ(dialogs, std::vector<std::string>{ComponentMissingMessage});
}

TEST_F(ComponentTest, RegisteredComponentIsCreatedAndUsedThroughTheRuntime) {
    // A bystander: the end of the test checks that no vendor request went to it.
    const auto device = bus_.AddDevice(0x1234, 0x5678);
    const auto kelvora = bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    const Registered registration;

    ComPtr<IUnknown> object;
    // Asks for IUnknown first and queries the other interfaces from it, so QueryInterface is
    // tested along with creation.
    ASSERT_EQ(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.ReleaseAndGetAddressOfVoid()),
              S_OK);
    ComPtr<IUSBIOInterface3> component;
    ASSERT_EQ(object.As(&component), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(object.As(&container), S_OK);

    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(
        container->FindConnectionPoint(DIID_IUSBIOInterface3Events, point.ReleaseAndGetAddressOf()),
        S_OK);
    IID offered{};
    EXPECT_EQ(point->GetConnectionInterface(&offered), S_OK);
    EXPECT_EQ(offered, DIID_IUSBIOInterface3Events);
    // An interface that isn't the events interface must be refused, and the pointer must stay
    // empty.
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_IUSBIOInterface3, none.ReleaseAndGetAddressOf()),
              CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(none);

    ASSERT_GE(AttachById(*component.Get(), KelvoraVendor, KelvoraProduct), 0);
    const CallResult echo = Request(*component.Get(), InRequest().Value(0x0099));
    EXPECT_EQ(echo.status, 0u);
    EXPECT_EQ((*echo.array)[0], 0x99);
    const auto sent = bus_.Requests(kelvora);
    ASSERT_FALSE(sent.empty());
    // The fields are request type, request, value, index and length: a vendor request to the
    // device, with the value sent above and 2 bytes asked for.
    EXPECT_EQ(sent.back(), (kelvora::vdev::RequestRecord{0xC0, 0, 0x0099, 0, 2, "ok"}));
    // The search for the Kelvora may read this device's descriptor, so only the vendor request
    // type 0xC0 is ruled out.
    for (const auto& other : bus_.Requests(device))
        EXPECT_NE(other.type, 0xC0);
}

TEST_F(ComponentTest, ProgramsOpenFindsTheKelvoraAmongOtherDevicesAndDrivesIt) {
    // This device shares only the vendor ID and the one added last only the product ID, so a
    // search that compares one of the two could stop at the wrong device.
    bus_.AddDevice(KelvoraVendor, 0x0001);
    const auto kelvora = bus_.AddDevice(KelvoraVendor, KelvoraProduct);
    bus_.AddDevice(0x0001, KelvoraProduct);
    const Registered registration;

    {
        TComponentOwner owner;
        const StatusCode opened =
            OpenTargetDevice(OpenHost{owner, [](const std::string& message) {
                                          ADD_FAILURE() << "unexpected dialog: " << message;
                                      }});
        // Must end the test on failure, because the lines below use DriverLink, which needs a
        // successful open.
        ASSERT_EQ(opened, 0u);
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
        LONG count = 1;
        StatusCode status = 0xFFFFFFFF;
        // Sets bit 6, which the outputs show as 1 << 6 = 0x40. The HRESULT is not looked at; the
        // status starts as a failure and must come back as 0.
        DriverLink->ControlInRequest(&array, &count, 0, 2, 2, 0, SetBit, 0, 6, &status);
        SafeArrayDestroy(array);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(bus_.Outputs(kelvora), 0x40);

        BStr text;
        DriverLink->StatusText(StatusDeviceNotFound, text.ReleaseAndGetAddressOf());
        // The walk read the Kelvora, so nothing was refused or unreadable.
        EXPECT_EQ(text.Narrow(), StatusTextFor(StatusDeviceNotFound, OpenFinding::NoMatch));
        DriverLink->DetachDevice();
    }
    // DriverLink outlives this test, so it is cleared here for the tests that follow.
    DriverLink = nullptr;
}

TEST_F(ComponentTest, RevokedComponentIsNoLongerCreated) {
    // Done by hand instead of with Registered, because the component must be revoked in mid-test
    // while the runtime stays initialised for the creation attempt.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    DWORD cookie = 0;
    ASSERT_EQ(RegisterUSBIOComponent(&cookie), S_OK);
    ASSERT_EQ(RevokeUSBIOComponent(cookie), S_OK);
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.ReleaseAndGetAddressOfVoid()),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}
