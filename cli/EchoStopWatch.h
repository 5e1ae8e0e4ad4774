// SPDX-License-Identifier: MIT
#pragma once
// Stopping an echo test while a request waits on the device. A signal between two cycles stops
// the run before the next one (StopSignals). But one request can wait up to the component's
// timeout of 5 s on a device that stopped answering, and the signal cannot end that wait: the
// component retries the wait until the timeout. So a thread of its own waits for the signal;
// when one comes while a request is in flight, it writes the summary of the cycles done so far
// and ends the process with the signal's exit code at once. The cycles' results are handed over
// under one lock, so the summary it writes is never one that a cycle is changing.

#include <functional>
#include <mutex>
#include <thread>

class EchoStopWatch {
  public:
    // `finish` writes the summary for the signal, under the lock, and ends the process.
    using Finish = std::function<void(int signal)>;

    explicit EchoStopWatch(Finish finish);
    EchoStopWatch(const EchoStopWatch&) = delete;
    EchoStopWatch& operator=(const EchoStopWatch&) = delete;
    ~EchoStopWatch();

    // Before a request: true when a signal came (the run stops here); else the request is in
    // flight until AfterRequest.
    bool BeforeRequest();
    // After a request: `record` adds the cycle to the summary, under the lock.
    void AfterRequest(const std::function<void()>& record);

  private:
    void Watch();

    Finish finish_;
    std::mutex mutex_;
    bool inRequest_ = false;
    bool ending_ = false;
    std::thread watcher_;
};
