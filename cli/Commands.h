// SPDX-License-Identifier: MIT
#pragma once
// kelvoractl's commands on the device layer: each opens the device as the window does (the
// listing walks the same list) and reports a failure with the component's status text and code.

#include "cli/TextOut.h"

#include "cli/CommandLine.h"
#include "driver/ComponentOwner.h"

// Runs a device command (not --help or --version); the links it makes belong to `links`.
// Returns the exit code. A failure of the component layer itself raises EOleSysError.
int RunDeviceCommand(const Invocation& invocation, TComponentOwner& links, TextOut& out,
                     TextOut& err);
