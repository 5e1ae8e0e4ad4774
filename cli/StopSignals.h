// SPDX-License-Identifier: MIT
#pragma once
// SIGINT and SIGTERM caught for as long as an object of this class lives, so that a long echo
// test can stop between two cycles and tell what it found so far instead of losing it. On
// Windows the console's Ctrl+C counts as SIGINT, and Ctrl+Break and the console's closing as
// SIGTERM (SetConsoleCtrlHandler).

#include <csignal>

class StopSignals {
  public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Puts back the handling there was before.
    ~StopSignals();

    // The signal received, or 0.
    static int Received();

#ifndef _WIN32
  private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
#endif
};
