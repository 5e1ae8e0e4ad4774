// SPDX-License-Identifier: MIT
#include "cli/EchoStopWatch.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

#include "cli/StopSignals.h"

EchoStopWatch::EchoStopWatch(Finish finish) : finish_(std::move(finish)) {
    // Without the eventfd the run still stops between cycles.
    if (StopSignals::WakeDescriptor() >= 0) watcher_ = std::thread([this] { Watch(); });
}

EchoStopWatch::~EchoStopWatch() {
    if (!watcher_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
#ifndef _WIN32
    // Wakes the watcher as a signal would; it finds the run ending and returns.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(StopSignals::WakeDescriptor(), &one, sizeof one);
#endif
    watcher_.join();
}

bool EchoStopWatch::BeforeRequest() {
    const std::lock_guard lock(mutex_);
    if (StopSignals::Received() != 0) return true;
    inRequest_ = true;
    return false;
}

void EchoStopWatch::AfterRequest(const std::function<void()>& record) {
    const std::lock_guard lock(mutex_);
    inRequest_ = false;
    record();
}

void EchoStopWatch::Watch() {
#ifndef _WIN32
    pollfd wake{StopSignals::WakeDescriptor(), POLLIN, 0};
    for (;;) {
        if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return;
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wake.fd, &count, sizeof count);
        const std::lock_guard lock(mutex_);
        if (ending_) return;
        const int signal = StopSignals::Received();
        // Between two cycles the run stops itself, before the next request.
        if (signal != 0 && inRequest_) finish_(signal);
    }
#endif
}
