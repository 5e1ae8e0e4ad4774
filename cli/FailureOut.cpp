// SPDX-License-Identifier: MIT
#include "cli/FailureOut.h"

#include "device/OutputText.h"

// Gathers every failure as a line for standard error but keeps the message and code of the first
// alone, so a later code never joins an earlier message.
void FailureOut::Report(const std::string& message, std::optional<StatusCode> code) {
    lines_ += "kelvoractl: " + message + "\n";
    if (first_) return;
    first_ = message;
    firstCode_ = code;
}

JsonObject FailureOut::JsonMembers() const {
    JsonObject members;
    if (!first_) return members;
    members.Add("error", *first_);
    if (firstCode_) members.Add("code", StatusCodeText(*firstCode_));
    return members;
}
