// SPDX-License-Identifier: MIT
#include "platform/com/ComResult.h"

#ifdef _WIN32
#include "platform/com/WideString.h"

// Turns a result code into readable text, with one body per platform: Windows asks the system's
// message table, the others use a fixed switch. In both, a code without a text gives an empty
// string, which OleErrorMessage relies on to fall back to the bare number.
std::string SystemMessageForResult(HRESULT hr) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0,
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the text's address.
        reinterpret_cast<LPWSTR>(&text),  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        0, nullptr);
    // FormatMessageW returns 0 when it fails, which includes a code it has no message for; there
    // is then no buffer to free.
    if (length == 0 || !text) return {};
    std::string message = WideToNarrow(text, length);
    // The system allocated this buffer for the caller, so it is released here, once the message
    // has its own copy.
    LocalFree(text);
    // System texts end in a line break, sometimes after a space: "Access is denied.\r\n" becomes
    // "Access is denied." with its full stop kept.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}
#else
// The texts here carry no final full stop; ErrorReportText adds one when a report shows them. Each
// case is a distinct constant from ComResult.h, as a switch does not compile with two equal
// values.
std::string SystemMessageForResult(HRESULT hr) {
    switch (hr) {
        case S_OK:
            return "The operation completed successfully";
        case E_NOTIMPL:
            return "Not implemented";
        case E_NOINTERFACE:
            return "No such interface supported";
        case E_POINTER:
            return "Invalid pointer";
        case E_ABORT:
            return "Operation aborted";
        case E_FAIL:
            return "Unspecified error";
        case E_UNEXPECTED:
            return "Catastrophic failure";
        case E_ACCESSDENIED:
            return "Access is denied";
        case E_OUTOFMEMORY:
            return "Not enough memory resources are available to complete this operation";
        case E_INVALIDARG:
            return "The parameter is incorrect";
        case CLASS_E_NOAGGREGATION:
            return "Class does not support aggregation";
        case CLASS_E_CLASSNOTAVAILABLE:
            return "ClassFactory cannot supply requested class";
        case REGDB_E_CLASSNOTREG:
            return "Class not registered";
        case CO_E_NOTINITIALIZED:
            return "CoInitialize has not been called";
        case MK_E_UNAVAILABLE:
            return "Operation unavailable";
        case RPC_E_CHANGED_MODE:
            return "Cannot change thread mode after it is set";
        case DISP_E_BADINDEX:
            return "Invalid index";
        case DISP_E_ARRAYISLOCKED:
            return "Memory is locked";
        case DISP_E_BADVARTYPE:
            return "Bad variable type";
        case CONNECT_E_NOCONNECTION:
            return "The connection point has no connection with this cookie";
        case CONNECT_E_CANNOTCONNECT:
            return "The sink cannot be connected to this connection point";
        // S_FALSE, DISP_E_UNKNOWNNAME and DISP_E_MEMBERNOTFOUND also end up here, although the
        // header defines them.
        default:
            return {};
    }
}
#endif
