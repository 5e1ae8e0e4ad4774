// SPDX-License-Identifier: MIT
// The component's tables as a caller in another module sees them: each method called by its
// position in the table, the way a client built against Windows' headers calls it, with no
// device attached. A method moved to another position, or an interface laid out otherwise than
// Windows lays it out, answers here with another method's result. The same test runs in the Linux
// build on the stand-in runtime and in the Windows build on the registered usbiocom.dll.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"
#include "platform/usbiocom/contract/IUSBIOStatusDetail.h"
#include "platform/usbiocom/contract/OpenContract.h"

#ifndef _WIN32
#include "platform/usbiocom/UsbioComponentRegistration.h"
#endif

namespace {

// IUnknown's three methods and IDispatch's four come first; the interface's position P (from 1)
// is slot 6 + P.
constexpr std::size_t Position(std::size_t position) {
    return 6 + position;
}

// Calls the method in slot `slot` of the table of `object`, which takes the object first.
template <typename... Arguments>
HRESULT CallSlot(void* object, std::size_t slot, Arguments... arguments) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(void*, Arguments...);
    void** table = *static_cast<void***>(object);
    // A table holds the methods' addresses, as COM's C binding reads them.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<Method>(table[slot])(object, arguments...);
}

// Asks `object` for `iid` by QueryInterface's slot (0); the reference is the caller's.
void* AskBySlot(void* object, REFIID iid) {
    void* answered = nullptr;
    EXPECT_EQ(CallSlot(object, 0, &iid, &answered), S_OK);
    return answered;
}

void ReleaseBySlot(void* object) {
    using Method = ULONG(STDMETHODCALLTYPE*)(void*);
    void** table = *static_cast<void***>(object);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): see CallSlot
    reinterpret_cast<Method>(table[2])(object);
}

std::string TakeText(BSTR text) {
    std::string narrow = BstrToNarrow(text);
    SysFreeString(text);
    return narrow;
}

class ComponentTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
#ifndef _WIN32
        ASSERT_EQ(RegisterUSBIOComponent(&cookie_), S_OK);
#endif
        ASSERT_EQ(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, &unknown_),
                  S_OK);
        component_ = AskBySlot(unknown_, IID_IUSBIOInterface3);
        ASSERT_NE(component_, nullptr);
    }
    void TearDown() override {
        if (component_) ReleaseBySlot(component_);
        if (unknown_) ReleaseBySlot(unknown_);
#ifndef _WIN32
        RevokeUSBIOComponent(cookie_);
#endif
        CoUninitialize();
    }

    void* unknown_ = nullptr;
    void* component_ = nullptr;
#ifndef _WIN32
    DWORD cookie_ = 0;
#endif
};

TEST_F(ComponentTable, TheSixOperationsSitAtTheirPositionsAfterIDispatch) {
    // 1 ListDevices: another interface GUID lists nothing.
    BSTR otherGuid = SysAllocStringFromUtf8("{00000000-0000-0000-0000-000000000000}");
    LONG count = -1;
    EXPECT_EQ(CallSlot(component_, Position(1), otherGuid, &count), S_OK);
    EXPECT_EQ(count, 0);
    SysFreeString(otherGuid);

    // 2 AttachDevice: nothing at index 0 of the empty list.
    StatusCode status = 0;
    EXPECT_EQ(CallSlot(component_, Position(2), LONG{0}, &status), S_OK);
    EXPECT_EQ(status, UsbioStatusIndexOutsideList);

    // 3 DetachDevice, with none attached.
    EXPECT_EQ(CallSlot(component_, Position(3)), S_OK);

    // 14 ReadDeviceDescriptor and 25 ControlInRequest, with no device attached.
    SAFEARRAY* array = nullptr;
    LONG byteCount = 18;
    status = 0;
    EXPECT_EQ(CallSlot(component_, Position(14), &array, &byteCount, &status), S_OK);
    EXPECT_EQ(status, UsbioStatusNoDeviceAttached);
    byteCount = 1;
    status = 0;
    EXPECT_EQ(CallSlot(component_, Position(25), &array, &byteCount, USBIO_RECIPIENT_DEVICE,
                       USBIO_REQUEST_TYPE_VENDOR, USBIO_FLAG_SHORT_TRANSFER_OK, LONG{0}, LONG{0},
                       LONG{0}, LONG{0}, &status),
              S_OK);
    EXPECT_EQ(status, UsbioStatusNoDeviceAttached);
    if (array) SafeArrayDestroy(array);

    // 35 StatusText.
    BSTR text = nullptr;
    EXPECT_EQ(CallSlot(component_, Position(35), UsbioStatusSuccess, &text), S_OK);
    EXPECT_EQ(TakeText(text), "Success.");
}

TEST_F(ComponentTable, TheReservedPositionsAnswerNotImplemented) {
    for (const std::size_t position : {4U, 13U, 15U, 24U, 26U, 34U}) {
        EXPECT_EQ(CallSlot(component_, Position(position)), E_NOTIMPL) << position;
    }
}

TEST_F(ComponentTable, IDispatchTakesTheFourSlotsAfterIUnknown) {
    void* dispatch = AskBySlot(unknown_, IID_IDispatch);
    ASSERT_EQ(dispatch, component_) << "the dual interface answers for IDispatch";
    ReleaseBySlot(dispatch);
    UINT infos = 99;
    EXPECT_EQ(CallSlot(component_, 3, &infos), S_OK);
#ifdef _WIN32
    EXPECT_EQ(infos, 1u) << "the type library's description of the interface";
#else
    EXPECT_EQ(infos, 0u) << "no type libraries here";
#endif
}

TEST_F(ComponentTable, EventsAndErrorsKeepWindowsLayouts) {
    // IConnectionPointContainer: EnumConnectionPoints (3), FindConnectionPoint (4).
    void* container = AskBySlot(unknown_, IID_IConnectionPointContainer);
    ASSERT_NE(container, nullptr);
    void* point = nullptr;
    ASSERT_EQ(CallSlot(container, 4, &DIID_IUSBIOInterface3Events, &point), S_OK);
    ASSERT_NE(point, nullptr);
    // IConnectionPoint: GetConnectionInterface (3), GetConnectionPointContainer (4), Advise (5),
    // Unadvise (6), EnumConnections (7).
    IID events{};
    EXPECT_EQ(CallSlot(point, 3, &events), S_OK);
    EXPECT_TRUE(events == DIID_IUSBIOInterface3Events);
    void* back = nullptr;
    EXPECT_EQ(CallSlot(point, 4, &back), S_OK);
    EXPECT_EQ(back, container);
    if (back) ReleaseBySlot(back);
    EXPECT_EQ(CallSlot(point, 6, DWORD{12345}), CONNECT_E_NOCONNECTION);
    ReleaseBySlot(point);
    ReleaseBySlot(container);

    // A failing call leaves error info; IErrorInfo: GetGUID (3), GetSource (4),
    // GetDescription (5), GetHelpFile (6), GetHelpContext (7).
    EXPECT_EQ(
        CallSlot(component_, Position(1), static_cast<BSTR>(nullptr), static_cast<LONG*>(nullptr)),
        E_POINTER);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    BSTR description = nullptr;
    EXPECT_EQ(CallSlot(info, 5, &description), S_OK);
    EXPECT_NE(TakeText(description).find("ListDevices"), std::string::npos);
    BSTR source = nullptr;
    EXPECT_EQ(CallSlot(info, 4, &source), S_OK);
    EXPECT_EQ(TakeText(source), UsbioErrorSource);
    ReleaseBySlot(info);
}

}  // namespace
