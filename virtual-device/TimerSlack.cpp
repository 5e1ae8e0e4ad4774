// SPDX-License-Identifier: MIT
#include "virtual-device/TimerSlack.h"

#include <sys/prctl.h>

namespace kelvora::vdev {

bool SetFineTimerSlack() {
    // 0 would mean "back to the default", so the finest slack is 1.
    constexpr unsigned long kSlackNs = 1;
    return prctl(PR_SET_TIMERSLACK, kSlackNs, 0, 0, 0) == 0;
}

}  // namespace kelvora::vdev
