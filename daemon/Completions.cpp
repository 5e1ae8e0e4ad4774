// SPDX-License-Identifier: MIT
#include "daemon/Completions.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

// Queues callbacks under a mutex and signals them through an eventfd that wakes the waiting loop.
// Post queues before it signals, and RunPosted clears the signal before it takes the queue. A Post
// that falls between those two steps therefore costs at most an empty wake-up, never a lost one.
Completions::Completions() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (eventFd_ < 0)
        throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
}

Completions::~Completions() {
    close(eventFd_);
}

void Completions::Post(std::function<void()> finish) {
    {
        const std::lock_guard lock(mutex_);
        posted_.push_back(std::move(finish));
    }
    const std::uint64_t one = 1;
    // A full counter (never near) still leaves the descriptor readable: nothing is lost.
    [[maybe_unused]] const auto written = write(eventFd_, &one, sizeof one);
}

std::size_t Completions::RunPosted() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(eventFd_, &count, sizeof count);
    std::deque<std::function<void()>> ready;
    {
        const std::lock_guard lock(mutex_);
        ready.swap(posted_);
    }
    // The lock is free by now, so a callback may call Post itself; what it adds waits for the next
    // round.
    for (auto& finish : ready)
        finish();
    return ready.size();
}

void Completions::Discard() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(eventFd_, &count, sizeof count);
    const std::lock_guard lock(mutex_);
    posted_.clear();
}
