// SPDX-License-Identifier: MIT
#include "cli/StopSignals.h"

namespace {
// Written by the handler, read between cycles.
volatile std::sig_atomic_t received = 0;

extern "C" void Remember(int signal) {
    received = signal;
}
}  // namespace

StopSignals::StopSignals() {
    received = 0;
    struct sigaction catching {};
    catching.sa_handler = Remember;
    sigemptyset(&catching.sa_mask);
    // Restarted: a transfer in flight completes, and the run stops before the next one.
    catching.sa_flags = SA_RESTART;
    sigaction(SIGINT, &catching, &previousInterrupt_);
    sigaction(SIGTERM, &catching, &previousTerminate_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
}

int StopSignals::Received() {
    return received;
}
