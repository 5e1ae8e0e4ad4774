// SPDX-License-Identifier: MIT
#pragma once
// The default error report: what the user sees of a failure that leaves one of the window's
// event handlers. Qt must never see an exception leave a slot, so every handler runs through
// RunHandler.

#include <functional>
#include <string>

// The report's text for a failure's message: a full stop is added when the message is not empty
// and its last character's code is above that of the full stop, so a message that ends in '.',
// ' ', '!' or ')' is shown as it is.
std::string ErrorReportText(const std::string& message);

// Shows the report, modal over the application's windows, and returns when the user has
// dismissed it: the text, the application title as caption, the critical icon, one OK button.
void ShowDefaultErrorReport(const std::string& message);

// Runs one handler to its end or to its first failure; a failure is shown with the default error
// report and the application goes on. Nothing escapes.
void RunHandler(const std::function<void()>& handler) noexcept;
