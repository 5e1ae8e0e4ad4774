// SPDX-License-Identifier: MIT
#pragma once
// What kelvoractl tells of a failure: a line "kelvoractl: MESSAGE" on standard error, and with
// --json the same message and its status code as members of the one JSON object on standard
// output, so that a script that reads the object learns why as well as that it failed.

#include <optional>
#include <string>

#include "common/Json.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

class FailureOut {
  public:
    // `code`: the status that caused the failure, when one did.
    void Report(const std::string& message, std::optional<StatusCode> code = std::nullopt);

    bool Failed() const { return first_.has_value(); }
    // The lines for standard error.
    const std::string& Lines() const { return lines_; }
    // "error" (the first failure's message) and "code" ("0xE0002003", when it has one); none
    // when nothing failed.
    JsonObject JsonMembers() const;

  private:
    std::string lines_;
    std::optional<std::string> first_;
    std::optional<StatusCode> firstCode_;
};
