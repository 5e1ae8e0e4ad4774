// SPDX-License-Identifier: MIT
#pragma once
// kelvora-gadget takes kelvora-virtual-device's command line; these are the parts of it that the
// kernel's stack cannot carry.

#include "virtual-device/LauncherOptions.h"

namespace kelvora::vdev {

// Throws UsageError, with the reason, for an option this transport does not offer.
void RejectWhatTheKernelCannotCarry(const LauncherOptions& options);

}  // namespace kelvora::vdev
