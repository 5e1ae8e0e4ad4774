// SPDX-License-Identifier: MIT
#pragma once
// One Kelvora: where it is plugged in and its name, its worker (a thread with the device's own
// driver link), the jobs that wait for the worker in the order they came, the outputs as last
// seen, its pulses and its echo run. All of it but a job's work runs on the loop thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "daemon/DeviceView.h"
#include "daemon/DeviceWorker.h"

using Clock = std::chrono::steady_clock;

// What a job's work found, handed from the worker to the loop thread.
struct JobOutcome {
    // Of the request that ended the work: 0 when all went well.
    StatusCode status = 0;
    // The outputs afterwards, as far as the work knows them.
    std::optional<std::uint8_t> value;
    // The component's text for a failure, read on the worker (it goes through the link).
    std::optional<CommandFailure> failure;
};

struct KelvoraJob {
    // Its name in the log and on the error topic: "set", "bit/3/set", "safe-state", ...
    std::string command;
    // A user's command: it counts against the bound while the device does not answer, and it
    // is answered with the timeout's error, unsent, when a request before it timed out.
    bool userCommand = false;
    // The bits a user's command writes: it cancels their pulses once it is queued.
    unsigned writes = 0;
    // Whether the generic handling logs a failure (the status reads say only a change).
    bool logFailure = true;
    std::function<JobOutcome(DeviceLink)> work;
    // On the loop thread, after the outputs and the device's silence were brought up to date.
    std::function<void(const JobOutcome&)> finish;
};

struct PendingPulse {
    // Tells this pulse from a later one of the same bit.
    unsigned id = 0;
    // The level the pulse gave the bit, and the one its end restores.
    bool pulsedOn = false;
    // Set once the pulse has begun on the device.
    std::optional<Clock::time_point> due;
    // The restore is queued: the pulse is over for every later writer.
    bool ending = false;
};

struct EchoProgress {
    EchoReport report;
    Clock::time_point started;
};

class Kelvora {
  public:
    using Finished = std::function<void(Kelvora&, KelvoraJob&, const JobOutcome&)>;

    Kelvora(std::string portPath, std::string name, Completions& completions, Finished finished);
    Kelvora(const Kelvora&) = delete;
    Kelvora& operator=(const Kelvora&) = delete;
    ~Kelvora();

    const std::string& Name() const { return name_; }
    const std::string& PortPath() const { return portPath_; }
    KelvoraView View() const { return KelvoraView{name_, portPath_, attached, value}; }

    // Queues a job behind the others; it starts once the worker is free.
    void Submit(KelvoraJob job);
    // The user's commands that wait (not the one under way).
    std::size_t WaitingCommands() const;
    // Takes the waiting user's commands out of the queue, in order.
    std::deque<KelvoraJob> TakeWaitingCommands();
    // A job is under way on the worker.
    bool Busy() const { return current_.has_value(); }
    // When the job under way began.
    Clock::time_point JobStarted() const { return jobStarted_; }
    // No more jobs; `ended` runs on the loop thread once the worker's thread is done.
    void Quit(std::function<void()> ended);
    bool Quitting() const { return quitting_; }

    bool attached = false;
    std::optional<std::uint8_t> value;
    // The status of the last status read: a failing read is said when it starts and ends.
    StatusCode readStatus = 0;
    bool readQueued = false;
    // Set from a timeout until the device answers again: no status read before it.
    std::optional<Clock::time_point> nextSilentRead;
    std::map<int, PendingPulse> pulses;  // by bit
    std::optional<EchoProgress> echo;

  private:
    void StartNext();
    void Done(const JobOutcome& outcome);

    std::string portPath_;
    std::string name_;
    Finished finished_;
    std::deque<KelvoraJob> queue_;
    std::optional<KelvoraJob> current_;
    Clock::time_point jobStarted_;
    bool quitting_ = false;
    // Last: its thread ends before the rest goes.
    DeviceWorker worker_;
};
