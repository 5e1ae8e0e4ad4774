// SPDX-License-Identifier: MIT
#pragma once
// The default error report: what the user sees of a failure that leaves one of the window's
// event handlers. Qt must never see an exception leave a slot, so every handler runs through
// RunHandler.

#include <functional>
#include <string>

#include "form/ErrorReport.h"

// Shows the report, modal over the application's windows, and returns when the user has
// dismissed it: the text, the application title as caption, the critical icon, one OK button.
void ShowDefaultErrorReport(const std::string& message);

// Runs one handler to its end or to its first failure; a failure is shown with the default error
// report and the application goes on. Nothing escapes.
void RunHandler(const std::function<void()>& handler) noexcept;
