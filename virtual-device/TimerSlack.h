// SPDX-License-Identifier: MIT
#pragma once

namespace kelvora::vdev {

// Sets the calling thread's timer slack to 1 ns; threads and processes it starts from now on
// inherit it, across exec too. umockdev's preload sleeps briefly after every emulated ioctl and
// its server thread waits for the next one: under the default 50 us slack each of those wake-ups
// comes late, several times per control transfer. Call it before the testbed is made and before
// the command or the client threads start. Returns false, with errno set, when the kernel refuses.
bool SetFineTimerSlack();

}  // namespace kelvora::vdev
