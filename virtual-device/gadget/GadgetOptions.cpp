// SPDX-License-Identifier: MIT
#include "virtual-device/gadget/GadgetOptions.h"

namespace kelvora::vdev {

// Throws UsageError for parsed options this launcher does not carry out, checking device count,
// then log, then denied access, so the first match is the one reported.
void RejectWhatTheKernelCannotCarry(const LauncherOptions& options) {
    if (options.devices.size() > 1) {
        throw UsageError("one device only: dummy_hcd has one device port");
    }
    if (options.logFile) {
        throw UsageError("--log is not offered here; use --report");
    }
    if (options.denyAccess) {
        throw UsageError(
            "--deny-access is not offered here: run the command as a user the node denies");
    }
}

}  // namespace kelvora::vdev
