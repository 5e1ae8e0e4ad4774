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
#else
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
#endif

int StopSignals::Received() {
    return received;
}
