// SPDX-License-Identifier: MIT
#include "platform/com/ErrorInfo.h"

#include <utility>

namespace {

// Keeps the description of a thread's last reported failure: ReportError stores it and
// GetErrorInfo takes it out. Each thread has its own slot, so the text must be read on the thread
// that reported it.
thread_local ComPtr<IErrorInfo> currentErrorInfo;

class TextErrorInfo final : public ComObject<IErrorInfo> {
  public:
    TextErrorInfo(std::string_view source, std::string_view description)
        : source_(source), description_(description) {}

    HRESULT GetDescription(BSTR* description) override { return Copy(description_, description); }
    HRESULT GetSource(BSTR* source) override { return Copy(source_, source); }

  private:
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
    // A null info empties the slot, as the wrappers do before a call to keep out older texts.
    currentErrorInfo = ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG /*reserved*/, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = currentErrorInfo.Detach();
    // Detach left the slot empty, so a second read gives S_FALSE. That counts as a success, so
    // callers must compare with S_OK.
    return *info ? S_OK : S_FALSE;
}

HRESULT ReportError(HRESULT failure, std::string_view source, std::string_view description) {
    auto info = MakeComObject<TextErrorInfo>(source, description);
    SetErrorInfo(0, info.Get());
    // Handed back unchanged, so that a failing method can report and return in one statement.
    return failure;
}
