// SPDX-License-Identifier: MIT
#pragma once
// Failures of component calls, raised as exceptions by the component wrappers.

#include <stdexcept>
#include <string>

#include "platform/com/Com.h"

class EOleSysError : public std::runtime_error {
  public:
    EOleSysError(const std::string& message, HRESULT errorCode)
        : std::runtime_error(message), errorCode_(errorCode) {}

    HRESULT ErrorCode() const { return errorCode_; }

  private:
    HRESULT errorCode_;
};

// The text for a failed call: the component's error description, else the system's text for the
// code, else "OLE error %.8x". Reads (and so clears) the thread's error info.
std::string OleErrorMessage(HRESULT failure);

// Raises EOleSysError for a failure result; returns the result otherwise.
HRESULT OleCheck(HRESULT result);
