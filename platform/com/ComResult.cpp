// SPDX-License-Identifier: MIT
#include "platform/com/ComResult.h"

// Maps known result codes to fixed English texts without asking the operating system.
// OleErrorMessage comes here when a failure brought no description of its own, and prints the bare
// code when the answer is empty.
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
        // In COM, GetActiveObject gives this code when no instance is running; TOleServer::Connect
        // then goes on to create one, so there it never becomes an error text.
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
        // ConnectionPoint::Unadvise returns this for a cookie that is unknown or already used up.
        case CONNECT_E_NOCONNECTION:
            return "The connection point has no connection with this cookie";
        // ConnectionPoint::Advise returns this for a sink that does not offer the event interface.
        case CONNECT_E_CANNOTCONNECT:
            return "The sink cannot be connected to this connection point";
        default:
            // Empty is the sign for an unknown code, so no case above may return an empty text.
            // S_FALSE also ends here.
            return {};
    }
}
