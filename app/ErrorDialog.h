// SPDX-License-Identifier: MIT
#pragma once
// The program's own modal error dialog, for the one failure that the program reports itself
// rather than through the default error report.

#include <string>

// Shows `message` with the title "Error", the error icon and one "OK" button, which is both the
// default and the escape button, centred on the screen; returns when the user has dismissed it.
void ShowErrorDialog(const std::string& message);
