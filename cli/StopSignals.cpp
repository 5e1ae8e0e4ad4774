// SPDX-License-Identifier: MIT
#include "cli/StopSignals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {
// Written by the handler, read between cycles.
volatile std::sig_atomic_t received = 0;
// Read by the handler; set before it is installed.
volatile std::sig_atomic_t wake = -1;

extern "C" void Remember(int signal) {
    received = signal;
    if (wake >= 0) {
        const std::uint64_t one = 1;
        // write() is async-signal-safe; a full counter has woken the waiter already.
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }
}
}  // namespace

StopSignals::StopSignals() {
    received = 0;
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
    if (wake >= 0) ::close(wake);
    wake = -1;
}

int StopSignals::Received() {
    return received;
}

int StopSignals::WakeDescriptor() {
    return wake;
}
