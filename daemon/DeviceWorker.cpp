// SPDX-License-Identifier: MIT
#include "daemon/DeviceWorker.h"

#include <pthread.h>

#include <csignal>

#include <exception>
#include <string>

#include "daemon/Log.h"
#include "driver/USBIOCOMLib_TLB.h"

WorkerLink::WorkerLink() : driver_(std::make_unique<TUSBIOInterface3>()) {}

WorkerLink::~WorkerLink() = default;

void WorkerLink::Renew() {
    driver_ = std::make_unique<TUSBIOInterface3>();
    status_ = 0;
}

namespace {

// Starts a thread that takes no signal: the loop thread takes the stop signals through its
// signalfd, and one delivered to a worker instead would end the process without its stop. The
// thread inherits the mask it is started with.
template <typename Body>
std::thread WithoutSignals(Body body) {
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread started(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

}  // namespace

DeviceWorker::DeviceWorker(Completions& completions)
    : completions_(completions), thread_(WithoutSignals([this] { Main(); })) {}

DeviceWorker::~DeviceWorker() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        ended_ = nullptr;
    }
    wake_.notify_one();
    thread_.join();
}

void DeviceWorker::Start(Work work) {
    busy_ = true;
    {
        const std::lock_guard lock(mutex_);
        next_ = std::move(work);
    }
    wake_.notify_one();
}

void DeviceWorker::Quit(std::function<void()> ended) {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        ended_ = std::move(ended);
    }
    wake_.notify_one();
}

void DeviceWorker::Main() {
    // The runtime is set up per thread, as on the platform the component was written for.
    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    {
        WorkerLink link;
        while (true) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return next_.has_value() || quit_; });
                if (!next_) break;
                work = std::move(*next_);
                next_.reset();
            }
            std::function<void()> finish;
            try {
                finish = work(link);
            } catch (const std::exception& failure) {
                // The work catches the component's failures itself; this is the last net.
                finish = [text = std::string(failure.what())] {
                    LogError("a device's work failed: " + text);
                };
            }
            completions_.Post([this, finish = std::move(finish)] {
                busy_ = false;
                if (finish) finish();
            });
        }
    }
    if (comInitialised) CoUninitialize();
    std::function<void()> ended;
    {
        const std::lock_guard lock(mutex_);
        ended = std::move(ended_);
    }
    if (ended) completions_.Post(std::move(ended));
}
