// SPDX-License-Identifier: MIT
#pragma once
// A thread with a driver link of its own, made and destroyed on it, that runs one piece of work
// at a time. The component's calls block (a device that does not answer holds its caller for
// the component's timeout), so each device gets such a thread and blocks only it. What a piece
// of work leaves to do goes back to the loop thread through Completions.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "daemon/Completions.h"
#include "device/DeviceCommands.h"

class WorkerLink {
  public:
    WorkerLink();
    WorkerLink(const WorkerLink&) = delete;
    WorkerLink& operator=(const WorkerLink&) = delete;
    ~WorkerLink();
    DeviceLink Get() { return DeviceLink{*driver_, status_}; }
    TUSBIOInterface3& Driver() { return *driver_; }
    // A new link in place of one whose component failed.
    void Renew();

  private:
    std::unique_ptr<TUSBIOInterface3> driver_;
    StatusCode status_ = 0;
};

class DeviceWorker {
  public:
    // Runs on the worker's thread; returns what the loop thread does next (may be empty).
    using Work = std::function<std::function<void()>(WorkerLink&)>;

    explicit DeviceWorker(Completions& completions);
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;
    // Waits for the work under way; nothing more starts.
    ~DeviceWorker();

    // Loop thread. True from Start until what the work left to do has run.
    bool Busy() const { return busy_; }
    // Loop thread, only while not Busy().
    void Start(Work work);
    // Loop thread: no more work; once the thread is done, `ended` runs on the loop thread.
    void Quit(std::function<void()> ended);

  private:
    void Main();

    Completions& completions_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Work> next_;
    bool quit_ = false;
    std::function<void()> ended_;
    bool busy_ = false;
    std::thread thread_;
};
