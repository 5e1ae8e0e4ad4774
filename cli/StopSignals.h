// SPDX-License-Identifier: MIT
#pragma once
// SIGINT and SIGTERM caught for as long as an object of this class lives, so that a long echo
// test can stop between two cycles and tell what it found so far instead of losing it.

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
    // An eventfd that the handler counts up at each signal, for a thread that waits for one
    // (-1 when none could be made).
    static int WakeDescriptor();

  private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};
