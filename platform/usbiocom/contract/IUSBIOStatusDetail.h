// SPDX-License-Identifier: MIT
#pragma once
// A second interface of the driver component, asked for with QueryInterface on the object that
// gives IUSBIOInterface3: the long text of a status, for a tooltip or a screen reader, where
// StatusText gives the short one that fits a status bar.

#include "platform/com/Com.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

inline constexpr IID IID_IUSBIOStatusDetail = MakeGuid("{5A1C3E2B-7D40-4F8E-9B61-2C0E4D7A9F13}");

struct IUSBIOStatusDetail : IUnknown {
    static constexpr InterfaceId<IUSBIOStatusDetail> Iid{IID_IUSBIOStatusDetail};

    // What happened, why and what to do, in whole sentences, ending with the code in hexadecimal.
    // Like StatusText, it explains the open's results by what this instance's last walk over the
    // listed devices saw.
    virtual HRESULT STDMETHODCALLTYPE StatusDetail(StatusCode status, BSTR* text) = 0;

  protected:
    ~IUSBIOStatusDetail() = default;
};
