// SPDX-License-Identifier: MIT
#pragma once
// Running the command that a virtual device serves: both transports' launchers start it, pass it
// the signals that would end them, and take its exit code as their own.

#include <functional>
#include <string>
#include <vector>

namespace kelvora::vdev {

// Runs `command` (searched on PATH) and waits for it. SIGINT, SIGTERM and SIGHUP that reach this
// process meanwhile go on to the command, and so does one that came earlier while the calling
// thread held them blocked (they are unblocked here). `inChild` runs in the child before the exec
// (for its environment). Returns the command's exit code, 128 + the signal that ended it, or 127
// when it could not be run (`program` names the launcher in that message). Throws
// std::runtime_error when the command cannot be started or waited for.
int RunForwardingSignals(const std::vector<std::string>& command,
                         const std::function<void()>& inChild, const std::string& program);

}  // namespace kelvora::vdev
