// SPDX-License-Identifier: MIT
#include "driver/OleError.h"

#include <cstdio>

// Turns a failed result into an exception: OleCheck lets successes through and takes the text for
// a failure from here. GetErrorInfo empties the thread's slot, so a second call for the same
// failure gets only the system text or the code.
std::string OleErrorMessage(HRESULT failure) {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK && info) {
        BStr description;
        if (SUCCEEDED(info->GetDescription(description.ReleaseAndGetAddressOf()))) {
            std::string text = description.Narrow();
            if (!text.empty()) return text;
        }
    }
    if (std::string text = SystemMessageForResult(failure); !text.empty()) return text;
    // The text takes 18 characters and its end mark, so 32 bytes hold any code.
    char text[32];
    std::snprintf(text, sizeof text, "OLE error %.8x", static_cast<unsigned>(failure));
    return text;
}

HRESULT OleCheck(HRESULT result) {
    if (FAILED(result)) throw EOleSysError(OleErrorMessage(result), result);
    return result;
}
