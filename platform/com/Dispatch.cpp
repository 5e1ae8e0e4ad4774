// SPDX-License-Identifier: MIT
#include "platform/com/Dispatch.h"

// Answers the IDispatch calls of one interface, from type information if Describe has supplied it
// and with fixed refusals otherwise. On Windows the stored ITypeInfo is counted, and the new one
// gains its reference before the old one loses its own, so describing again with the same pointer
// cannot destroy it. The interface pointer is stored uncounted and must stay valid as long as
// calls can arrive.
void DispatchAnswers::Describe(ITypeInfo* info, void* self) {
#ifdef _WIN32
    if (info) info->AddRef();
    if (info_) info_->Release();
#endif
    info_ = info;
    self_ = self;
}

DispatchAnswers::~DispatchAnswers() {
    // Describing with nullptr releases the type information still held.
    Describe(nullptr, nullptr);
}

HRESULT DispatchAnswers::GetTypeInfoCount(UINT* count) const {
    if (!count) return E_POINTER;
    *count = info_ ? 1 : 0;
    return S_OK;
}

HRESULT DispatchAnswers::GetTypeInfo(UINT index, LCID /*locale*/, ITypeInfo** info) const {
    if (!info) return E_POINTER;
    *info = nullptr;
    // There is at most one type information, so 0 is the sole valid index.
    if (!info_ || index != 0) return DISP_E_BADINDEX;
#ifdef _WIN32
    info_->AddRef();
#endif
    *info = info_;
    return S_OK;
}

// Both read the type information on Windows, and take IDispatch's arguments as it declares them.
// NOLINTBEGIN(readability-convert-member-functions-to-static,readability-non-const-parameter)
HRESULT DispatchAnswers::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
    if (!names || !ids) return E_POINTER;
#ifdef _WIN32
    if (info_) return DispGetIDsOfNames(info_, names, count, ids);
#endif
    // Every entry is filled before the failure is returned, so the caller finds no unset ids.
    for (UINT i = 0; i < count; ++i)
        ids[i] = -1;  // DISPID_UNKNOWN
    return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchAnswers::Invoke(DISPID member, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                EXCEPINFO* exception, UINT* argumentError) const {
#ifdef _WIN32
    if (info_) {
        // self_ must point to the interface that info_ describes, since DispInvoke calls through
        // its table.
        return DispInvoke(self_, info_, member, flags, parameters, result, exception,
                          argumentError);
    }
#else
    (void)member, (void)flags, (void)parameters, (void)result, (void)exception, (void)argumentError;
#endif
    return DISP_E_MEMBERNOTFOUND;
}
// NOLINTEND(readability-convert-member-functions-to-static,readability-non-const-parameter)
