// SPDX-License-Identifier: MIT
#include "daemon/Kelvora.h"

#include <exception>

#include "driver/OleError.h"
#include "driver/USBIOCOMLib_TLB.h"

Kelvora::Kelvora(std::string portPath, std::string name, Completions& completions,
                 Finished finished)
    : portPath_(std::move(portPath)),
      name_(std::move(name)),
      finished_(std::move(finished)),
      worker_(completions) {}

Kelvora::~Kelvora() = default;

void Kelvora::Submit(KelvoraJob job) {
    queue_.push_back(std::move(job));
    StartNext();
}

std::size_t Kelvora::WaitingCommands() const {
    std::size_t count = 0;
    for (const KelvoraJob& job : queue_)
        count += job.userCommand ? 1 : 0;
    return count;
}

std::deque<KelvoraJob> Kelvora::TakeWaitingCommands() {
    std::deque<KelvoraJob> taken;
    std::deque<KelvoraJob> kept;
    for (KelvoraJob& job : queue_)
        (job.userCommand ? taken : kept).push_back(std::move(job));
    queue_ = std::move(kept);
    return taken;
}

void Kelvora::Quit(std::function<void()> ended) {
    quitting_ = true;
    worker_.Quit(std::move(ended));
}

void Kelvora::StartNext() {
    if (quitting_ || current_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    jobStarted_ = Clock::now();
    worker_.Start([this, work = current_->work](WorkerLink& link) {
        JobOutcome outcome;
        try {
            outcome = work(link.Get());
        } catch (const EOleSysError& failure) {
            // The component itself failed the call: a new link for the next job.
            outcome.status = 0;
            outcome.failure = CommandFailure{std::string("the component failed: ") + failure.what(),
                                             std::nullopt};
            link.Renew();
        } catch (const std::exception& failure) {
            outcome.failure = CommandFailure{failure.what(), std::nullopt};
        }
        return std::function<void()>([this, outcome] { Done(outcome); });
    });
}

void Kelvora::Done(const JobOutcome& outcome) {
    KelvoraJob job = std::move(*current_);
    current_.reset();
    finished_(*this, job, outcome);
    StartNext();
}
