// SPDX-License-Identifier: MIT
#pragma once
// kelvoractl's commands on the device layer: each opens the device as the window does (the
// listing walks the same list) and reports a failure with the component's status text and code.

#include <string>

#include "cli/CommandLine.h"
#include "cli/FailureOut.h"
#include "cli/TextOut.h"
#include "driver/ComponentOwner.h"

// Runs a device command (not --help or --version); the links it makes belong to `links`.
// Returns the exit code. A failure of the component layer itself raises EOleSysError.
// A failure is reported to `err`; with --json, list and echo-test add it to their one object.
int RunDeviceCommand(const Invocation& invocation, TComponentOwner& links, TextOut& out,
                     FailureOut& err);

// The same with the failure's lines in `err`, for a caller that wants the text alone.
int RunDeviceCommand(const Invocation& invocation, TComponentOwner& links, TextOut& out,
                     TextOut& err);

// For --json, when a command printed nothing: {"command": "status", "device": 1, "error":
// MESSAGE, "code": "0xE0002003"}, a line.
std::string FailureJson(const Invocation& invocation, const FailureOut& failure);
