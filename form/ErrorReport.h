// SPDX-License-Identifier: MIT
#pragma once
// The default error report's rules, for every window: what it shows of a failure that leaves
// one of the form's handlers, and the one place where such a failure is caught.

#include <functional>
#include <string>

// The report's text for a failure's message: a full stop is added when the message is not empty
// and its last character's code is above that of the full stop, so a message that ends in '.',
// ' ', '!' or ')' is shown as it is.
std::string ErrorReportText(const std::string& message);

// Runs one handler to its end or to its first failure; a failure's message goes to
// `showReport`, which shows the report with ErrorReportText and returns once it is dismissed,
// and the application goes on. Nothing escapes: a report that fails itself goes to stderr.
void RunFormHandler(const std::function<void()>& handler,
                    const std::function<void(const std::string& message)>& showReport) noexcept;
