// SPDX-License-Identifier: MIT
#include "platform/com/ErrorInfo.h"

#include <utility>

#ifdef _WIN32

// Attaches a source and a description to a failing call, for the caller on the same thread to
// fetch. ReportError builds the error object, hands it to SetErrorInfo and returns the failure
// code it was given, even if the object could not be made. Off Windows, a per-thread slot holds
// the object until GetErrorInfo takes it out or a later SetErrorInfo replaces it.
HRESULT ReportError(HRESULT failure, std::string_view source, std::string_view description) {
    ComPtr<ICreateErrorInfo> made;
    if (FAILED(CreateErrorInfo(made.ReleaseAndGetAddressOf()))) return failure;
    const OleString wideSource = NarrowToWide(source);
    const OleString wideDescription = NarrowToWide(description);
    // The setters copy the texts.
    made->SetSource(const_cast<LPOLESTR>(wideSource.c_str()));
    made->SetDescription(const_cast<LPOLESTR>(wideDescription.c_str()));
    ComPtr<IErrorInfo> info;
    // ICreateErrorInfo is for writing; the thread's slot takes the object's IErrorInfo side.
    if (SUCCEEDED(made.As(&info))) SetErrorInfo(0, info.Get());
    return failure;
}

#else

namespace {

// Per thread, so a failure on one thread cannot overwrite the text another is about to read.
thread_local ComPtr<IErrorInfo> currentErrorInfo;

// Fixed texts behind IErrorInfo. It has no interface GUID, help file or help context, and reports
// these as GUID_NULL, nullptr and 0 with S_OK.
class TextErrorInfo final : public ComObject<IErrorInfo> {
  public:
    TextErrorInfo(std::string_view source, std::string_view description)
        : source_(source), description_(description) {}

    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = GUID_NULL;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return Copy(source_, source); }
    HRESULT GetDescription(BSTR* description) override { return Copy(description_, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override {
        if (!helpFile) return E_POINTER;
        *helpFile = nullptr;
        return S_OK;
    }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        if (!helpContext) return E_POINTER;
        *helpContext = 0;
        return S_OK;
    }

  private:
    // Makes a new string for each call, which the caller must free; nullptr from the allocation
    // becomes E_OUTOFMEMORY.
    static HRESULT Copy(const std::string& text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = SysAllocStringFromUtf8(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    std::string source_;
    std::string description_;
};

}  // namespace

HRESULT SetErrorInfo(ULONG /*reserved*/, IErrorInfo* info) {
    currentErrorInfo = ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG /*reserved*/, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = currentErrorInfo.Detach();
    return *info ? S_OK : S_FALSE;
}

HRESULT ReportError(HRESULT failure, std::string_view source, std::string_view description) {
    auto info = MakeComObject<TextErrorInfo>(source, description);
    SetErrorInfo(0, info.Get());
    return failure;
}

#endif
