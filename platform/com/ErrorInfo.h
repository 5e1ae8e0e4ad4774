// SPDX-License-Identifier: MIT
#pragma once
// Error info: a component describes why its call failed; the caller reads the description once.
// It is kept per thread, like the platform's, and belongs to the last failing call. On Windows
// the system's; here a stand-in with Windows' interface.

#include <string>
#include <string_view>

#include "platform/com/Unknown.h"
#include "platform/com/WideString.h"

#ifndef _WIN32
// Windows' IErrorInfo: five methods, in this order.
struct IErrorInfo : IUnknown {
    static constexpr InterfaceId<IErrorInfo> Iid{
        MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}")};

    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;

  protected:
    ~IErrorInfo() = default;
};

inline constexpr const IID& IID_IErrorInfo = IErrorInfo::Iid;

// Replaces the thread's error info (nullptr clears it).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the thread's error info and clears it: S_OK with it, S_FALSE (and nullptr) without.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
#endif

// For components: sets error info with `source` and `description` and returns `failure`, so a
// method can end with `return ReportError(E_POINTER, "...", "...")`.
HRESULT ReportError(HRESULT failure, std::string_view source, std::string_view description);
