// SPDX-License-Identifier: MIT
#pragma once
// Work finished on the devices' threads, handed back to the service's loop thread: a worker
// posts what is left to do, the loop waits on Descriptor() (an eventfd) with its other
// descriptors and runs what was posted, in the order posted. So publishing, the observers and
// MQTT stay on the one loop thread.

#include <deque>
#include <functional>
#include <mutex>

class Completions {
  public:
    // Raises std::runtime_error when the eventfd cannot be made.
    Completions();
    Completions(const Completions&) = delete;
    Completions& operator=(const Completions&) = delete;
    ~Completions();

    // Readable while something waits to be run.
    int Descriptor() const { return eventFd_; }
    // From any thread.
    void Post(std::function<void()> finish);
    // On the loop thread: runs everything posted so far; returns how many ran.
    std::size_t RunPosted();
    // Drops what was posted without running it (when its owners are gone).
    void Discard();

  private:
    int eventFd_;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};
