// SPDX-License-Identifier: MIT
#include "cli/StopSignals.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>

namespace {
// Written by the console's handler thread, read between cycles.
std::atomic<int> received{0};

BOOL WINAPI Remember(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            received = SIGINT;
            return TRUE;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            received = SIGTERM;
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

StopSignals::StopSignals() {
    received = 0;
    SetConsoleCtrlHandler(Remember, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(Remember, FALSE);
}

int StopSignals::WakeDescriptor() {
    return -1;
}
#else
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {
// Written by the handler, read between cycles and by the thread of EchoStopWatch: atomics that
// need no lock, so that the handler may touch them on any thread.
std::atomic<int> received = 0;
// Read by the handler; set before it is installed.
std::atomic<int> wake = -1;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void Remember(int signal) {
    received = signal;
    if (const int fd = wake; fd >= 0) {
        const std::uint64_t one = 1;
        // write() is async-signal-safe; a full counter has woken the waiter already.
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    }
}
}  // namespace

StopSignals::StopSignals() {
    received = 0;
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction catching {};
    catching.sa_handler = Remember;
    sigemptyset(&catching.sa_mask);
    // Restarted: a transfer in flight goes on, and the run stops before the next one; one that
    // waits on a silent device is ended by EchoStopWatch.
    catching.sa_flags = SA_RESTART;
    sigaction(SIGINT, &catching, &previousInterrupt_);
    sigaction(SIGTERM, &catching, &previousTerminate_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
    if (const int fd = wake.exchange(-1); fd >= 0) ::close(fd);
}

int StopSignals::WakeDescriptor() {
    return wake;
}
#endif

int StopSignals::Received() {
    return received;
}
