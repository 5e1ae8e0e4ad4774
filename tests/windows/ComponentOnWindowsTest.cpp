// SPDX-License-Identifier: MIT
// usbiocom.dll as Windows' COM sees it: registered by regsvr32, its type library describing the
// header's table and carrying late-bound calls, byte safe arrays replaced across the boundary,
// and the events' connection point taking a sink.

#include <gtest/gtest.h>

#include <string>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"
#include "platform/usbiocom/contract/OpenContract.h"
#include "tests/windows/WineTestSupport.h"

namespace {

// Creates the component through CoCreateInstance for each test and checks one way into it at a
// time: the registry entries that lead to the DLL, the type information, a call through IDispatch,
// a byte array passed in and out, and an event sink. SetUp uses a fatal assertion, so a test body
// runs only with a component in hand. The ids checked in the type information are the ones
// late-bound callers use: StatusText is 35 in both tests.
class ComponentOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        UseVirtualBus("");
        ASSERT_EQ(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUSBIOInterface3, component_.ReleaseAndGetAddressOfVoid()),
                  S_OK);
    }

    // Members are destroyed in reverse order, so component_ lets go of its interface before com_
    // is destroyed. Swapping the two would release the component after com_ has gone.
    ComInitialisedForTest com_;
    ComPtr<IUSBIOInterface3> component_;
};

std::wstring ClassKey() {
    const OleString id = NarrowToWide(GuidToString(CLSID_USBIOInterface3));
    return L"CLSID\\" + std::wstring(id.begin(), id.end());
}

TEST_F(ComponentOnWindows, Regsvr32RegisteredTheLibraryBesideThisProgram) {
    const std::wstring server = ClassesRootValue(ClassKey() + L"\\InprocServer32");
    // InprocServer32 holds the path COM loads the DLL from, so a match shows that the other tests
    // run this copy and not one registered from elsewhere. Case is ignored, as it is in Windows
    // paths.
    EXPECT_EQ(_wcsicmp(server.c_str(), ComponentLibrary().c_str()), 0);
    EXPECT_FALSE(ClassesRootValue(ClassKey() + L"\\TypeLib").empty());
}

TEST_F(ComponentOnWindows, TheTypeLibraryDescribesTheHeadersTable) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(component_->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.ReleaseAndGetAddressOf()), S_OK);
    // The position from 1 after IDispatch's seven, and the table's slot it must be at.
    const struct {
        const wchar_t* name;
        int position;
    } methods[] = {{L"ListDevices", 1},           {L"AttachDevice", 2},      {L"DetachDevice", 3},
                   {L"ReadDeviceDescriptor", 14}, {L"ControlInRequest", 25}, {L"StatusText", 35}};
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    const UINT functions = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);
    // Looks methods up by name, so the order of the descriptions does not matter. The inner loop
    // goes on after a match instead of breaking out, so the name and the description are freed on
    // that pass too.
    for (const auto& method : methods) {
        bool found = false;
        for (UINT at = 0; at < functions; ++at) {
            FUNCDESC* function = nullptr;
            ASSERT_EQ(info->GetFuncDesc(at, &function), S_OK);
            BSTR name = nullptr;
            UINT names = 0;
            info->GetNames(function->memid, &name, 1, &names);
            if (name && wcscmp(name, method.name) == 0) {
                found = true;
                // oVft is a byte offset. IDispatch fills slots 0 to 6, so position 1 is slot 7, at
                // byte 56 with 8-byte pointers; StatusText at position 35 is slot 41, at byte 328.
                EXPECT_EQ(function->oVft,
                          static_cast<SHORT>(static_cast<std::size_t>(6 + method.position) *
                                             sizeof(void*)))
                    << BstrToNarrow(name);
                EXPECT_EQ(function->memid, method.position) << BstrToNarrow(name);
            }
            SysFreeString(name);
            info->ReleaseFuncDesc(function);
        }
        EXPECT_TRUE(found) << BstrToNarrow(const_cast<BSTR>(method.name));
    }
}

TEST_F(ComponentOnWindows, ALateBoundCallReachesTheSameMethod) {
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(component_.As(&dispatch), S_OK);
    OLECHAR name[] = L"StatusText";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 35);

    // Arguments travel last first.
    BSTR text = nullptr;
    VARIANTARG arguments[2];
    VariantInit(&arguments[0]);
    VariantInit(&arguments[1]);
    // Passed by reference, so Invoke writes the string into text itself and the test has to free
    // it.
    arguments[0].vt = VT_BSTR | VT_BYREF;
    arguments[0].pbstrVal = &text;
    arguments[1].vt = VT_UI4;
    arguments[1].ulVal = UsbioStatusTimeout;
    DISPPARAMS parameters{arguments, nullptr, 2, 0};
    EXCEPINFO exception{};
    UINT argumentError = 0;
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                               nullptr, &exception, &argumentError),
              S_OK);
    BStr early;
    ASSERT_EQ(component_->StatusText(UsbioStatusTimeout, early.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(BstrToNarrow(text), early.Narrow());
    EXPECT_NE(early.Narrow().find("did not answer"), std::string::npos) << early.Narrow();
    SysFreeString(text);
}

TEST_F(ComponentOnWindows, ATooSmallArrayIsReplacedAcrossTheBoundary) {
    const BStr guid(DriverInterfaceGuid);
    LONG count = 0;
    ASSERT_EQ(component_->ListDevices(guid.Get(), &count), S_OK);
    ASSERT_EQ(count, 1);
    // Starts at a nonzero value so that a 0 afterwards proves the call wrote it.
    StatusCode status = 1;
    ASSERT_EQ(component_->AttachDevice(0, &status), S_OK);
    ASSERT_EQ(status, 0u);

    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
    // Kept only to compare addresses. The call may free the array it was given, so this pointer
    // must not be read through afterwards.
    SAFEARRAY* const offered = array;
    LONG byteCount = 18;
    ASSERT_EQ(component_->ReadDeviceDescriptor(&array, &byteCount, &status), S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(byteCount, 18);
    ASSERT_NE(array, nullptr);
    EXPECT_NE(array, offered) << "the one-byte array was replaced";
    EXPECT_GE(SafeArrayElementCount(array), 18u);
    std::uint8_t ids[4] = {};
    for (LONG at = 0; at < 4; ++at) {
        LONG index = DescriptorVendorIdOffset + at;
        EXPECT_EQ(SafeArrayGetElement(array, &index, &ids[at]), S_OK);
    }
    // USB descriptors store 16-bit fields low byte first: the bytes 6b 1d would give 0x1d6b.
    EXPECT_EQ(ids[0] | ids[1] << 8, TargetVendorId);
    EXPECT_EQ(ids[2] | ids[3] << 8, TargetProductId);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(component_->DetachDevice(), S_OK);
}

class CountingSink final : public ComObject<WithDispatch<IUSBIOInterface3Events>> {
  protected:
    // Answers for plain IDispatch, the interface through which a dispinterface's events are
    // delivered.
    void* QueryExtraInterface(REFIID iid) override {
        return iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    }
};

TEST_F(ComponentOnWindows, TheEventsPointTakesASinkUntilUnadvised) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(component_.As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IUSBIOInterface3, point.ReleaseAndGetAddressOf()),
              CONNECT_E_NOCONNECTION);
    ASSERT_EQ(
        container->FindConnectionPoint(DIID_IUSBIOInterface3Events, point.ReleaseAndGetAddressOf()),
        S_OK);
    auto sink = MakeComObject<CountingSink>();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // One reference is the test's, one is the point's, and AddRef itself adds the third. After
    // Unadvise the same sum gives 2. Each probe needs its own Release, or the sink would outlive
    // the test.
    EXPECT_EQ(sink->AddRef(), 3u) << "the point holds the sink";
    sink->Release();
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The first Unadvise used the cookie up, so the second must find no connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink->AddRef(), 2u) << "and lets it go";
    sink->Release();
}

}  // namespace
