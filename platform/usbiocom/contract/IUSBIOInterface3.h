// SPDX-License-Identifier: MIT
#pragma once
// The published contract of the USB driver component: its identifiers and the interface through
// which programs drive USB devices. The component and every program that uses it include this
// file, and nothing else of the component.

#include "platform/com/Com.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

inline constexpr CLSID CLSID_USBIOInterface3 = MakeGuid("{B949A098-6A08-4EEE-B32D-CA0D19BBF24E}");
inline constexpr IID IID_IUSBIOInterface3 = MakeGuid("{775938FE-790A-476E-BA6D-20BE61EFE5BC}");
// The outgoing event interface, served through IConnectionPointContainer; events carry dispatch
// identifiers 1 to 5.
inline constexpr IID DIID_IUSBIOInterface3Events =
    MakeGuid("{3C83A43F-CFD4-4781-8949-04EDDBD3E191}");

// The fixed leading arguments of ControlInRequest, in order:
//   Recipient    0 device, 1 interface, 2 endpoint, 3 other      (bmRequestType bits 4..0)
//   RequestType  0 standard, 1 class, 2 vendor                     (bmRequestType bits 6..5)
//   Flags        bit 1 (value 2): a short answer is accepted and its length written back;
//                without it, an answer shorter than asked is a failure
//   Reserved     must be 0
// So 0, 2, 2, 0 is a vendor request to the device, device to host (bmRequestType 0xC0), that may
// answer fewer bytes than asked.
inline constexpr LONG USBIO_RECIPIENT_DEVICE = 0;
inline constexpr LONG USBIO_RECIPIENT_INTERFACE = 1;
inline constexpr LONG USBIO_RECIPIENT_ENDPOINT = 2;
inline constexpr LONG USBIO_RECIPIENT_OTHER = 3;
inline constexpr LONG USBIO_REQUEST_TYPE_STANDARD = 0;
inline constexpr LONG USBIO_REQUEST_TYPE_CLASS = 1;
inline constexpr LONG USBIO_REQUEST_TYPE_VENDOR = 2;
inline constexpr LONG USBIO_FLAG_SHORT_TRANSFER_OK = 2;

// Byte arrays are one-dimensional VT_UI1 safe arrays with lower bound 0, passed in and out by the
// address of the caller's variable: the component may replace the caller's array (destroying
// the old one); the caller destroys whatever the variable holds afterwards.
//
// A dual interface: its table is IDispatch's seven methods, then its own positions 1 to 35 in
// this order (usbiocom.idl describes the same for the type library). The program calls
// positions 1, 2, 3, 14, 25 and 35; the others are reserved, and a component with nothing there
// answers E_NOTIMPL.
struct IUSBIOInterface3 : IDispatch {
    static constexpr InterfaceId<IUSBIOInterface3> Iid{IID_IUSBIOInterface3};

    // Lists the devices bound to the driver interface `driverInterfaceGuid` (braced text form)
    // now, and keeps that list for AttachDevice. Any other GUID lists nothing.
    virtual HRESULT STDMETHODCALLTYPE ListDevices(BSTR driverInterfaceGuid,
                                                  LONG* numberOfDevices) = 0;
    // Opens the device at `deviceNumber` of the last list (from 0) for this instance.
    virtual HRESULT STDMETHODCALLTYPE AttachDevice(LONG deviceNumber, StatusCode* status) = 0;
    // Closes the device of this instance; with none open it does nothing.
    virtual HRESULT STDMETHODCALLTYPE DetachDevice() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved5() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved7() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved8() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved9() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved10() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved11() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved12() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved13() { return E_NOTIMPL; }
    // The attached device's device descriptor, from element 0; *byteCount is the array size the
    // caller offers on entry and the bytes delivered on return.
    virtual HRESULT STDMETHODCALLTYPE ReadDeviceDescriptor(SAFEARRAY** descriptor, LONG* byteCount,
                                                           StatusCode* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved16() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved17() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved18() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved19() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved20() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved21() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved22() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved23() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved24() { return E_NOTIMPL; }
    // A control request from the device to the host; *byteCount is the data length asked for on
    // entry and the bytes received on return; the answer stands from element 0.
    virtual HRESULT STDMETHODCALLTYPE ControlInRequest(SAFEARRAY** buffer, LONG* byteCount,
                                                       LONG recipient, LONG requestType, LONG flags,
                                                       LONG reserved, LONG request, LONG value,
                                                       LONG index, StatusCode* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved27() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved28() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved29() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved30() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved31() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved32() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved33() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved34() { return E_NOTIMPL; }
    // A text for every status code, for the user.
    virtual HRESULT STDMETHODCALLTYPE StatusText(StatusCode status, BSTR* text) = 0;

  protected:
    ~IUSBIOInterface3() = default;
};

// The events' positions in the table: the dispatch identifiers the component fires.
inline constexpr DISPID USBIO_FIRST_EVENT = 1;
inline constexpr DISPID USBIO_LAST_EVENT = 5;

// What an event sink of the component implements: a dispinterface, whose table is IDispatch's;
// the events arrive through Invoke.
struct IUSBIOInterface3Events : IDispatch {
    static constexpr InterfaceId<IUSBIOInterface3Events> Iid{DIID_IUSBIOInterface3Events};

  protected:
    ~IUSBIOInterface3Events() = default;
};
