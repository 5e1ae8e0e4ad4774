// SPDX-License-Identifier: MIT
#include "form/ErrorReport.h"

#include <cstdio>
#include <exception>

namespace {
constexpr char UnknownFailureMessage[] = "A failure of unknown kind";
}

std::string ErrorReportText(const std::string& message) {
    if (message.empty()) return message;
    // Compared as unsigned codes: the lead byte of a multi-byte character counts as above '.'.
    const auto last = static_cast<unsigned char>(message.back());
    if (last > static_cast<unsigned char>('.')) return message + '.';
    return message;
}

void RunFormHandler(const std::function<void()>& handler,
                    const std::function<void(const std::string& message)>& showReport) noexcept {
    std::string failure;
    try {
        handler();
        return;
    } catch (const std::exception& raised) {
        failure = raised.what();
    } catch (...) {
        failure = UnknownFailureMessage;
    }
    try {
        showReport(failure);
    } catch (...) {
        // The report itself failed (out of memory, most likely): the terminal is all that is left.
        std::fprintf(stderr, "%s\n", ErrorReportText(failure).c_str());
    }
}
