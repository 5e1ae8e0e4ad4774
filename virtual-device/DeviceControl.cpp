// SPDX-License-Identifier: MIT
#include "virtual-device/DeviceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/Json.h"
#include "common/Numbers.h"

namespace kelvora::vdev {

namespace {

// A line of exactly 256 bytes, newline not counted, still runs; the 257th byte makes it overlong.
constexpr std::size_t kLongestLine = 256;
constexpr const char* kProgram = "kelvora-virtual-device";

// Callers pass errno as it stands right after the failing call, before other calls can change it.
std::string SystemMessage(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

void Report(const std::string& line, const std::string& reason) {
    std::cerr << kProgram << ": --control: ignored the line '" << line << "': " << reason << "\n";
}

}  // namespace

ControlFifo::ControlFifo(std::string path) : path_(std::move(path)) {
    // mkfifo fails when something already exists at the path. The throw then leaves the object
    // unconstructed, so the destructor does not run and does not unlink what was there.
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error(
            SystemMessage("cannot make the control pipe '" + path_ + "'", errno));
    }
}

ControlFifo::~ControlFifo() {
    if (unlink(path_.c_str()) != 0) {
        std::cerr << kProgram << ": cannot remove the control pipe '" << path_
                  << "': " << std::strerror(errno) << "\n";
    }
}

ControlCommand ParseControlLine(const std::string& line, std::size_t deviceCount) {
    std::string_view text = line;
    const auto space = text.find(' ');
    if (space == std::string_view::npos) {
        throw std::invalid_argument("expected 'unplug N', 'plug N', 'silent N' or 'answer N'");
    }
    const std::string_view word = text.substr(0, space);
    ControlCommand command{ControlCommand::Action::Unplug, 0};
    if (word == "unplug") {
        command.action = ControlCommand::Action::Unplug;
    } else if (word == "plug") {
        command.action = ControlCommand::Action::Plug;
    } else if (word == "silent") {
        command.action = ControlCommand::Action::Silent;
    } else if (word == "answer") {
        command.action = ControlCommand::Action::Answer;
    } else {
        throw std::invalid_argument("expected 'unplug N', 'plug N', 'silent N' or 'answer N'");
    }
    const std::string_view digits = text.substr(space + 1);
    const auto number = ReadWholeNumber(digits, 0, std::numeric_limits<std::size_t>::max());
    if (!number) {
        throw std::invalid_argument("'" + EscapedText(digits) + "' is not a device number");
    }
    if (*number < 1 || *number > deviceCount) {
        throw std::invalid_argument("there is no device " + std::string(digits) +
                                    " (devices 1 to " + std::to_string(deviceCount) + ")");
    }
    command.device = static_cast<std::size_t>(*number - 1);
    return command;
}

DeviceControl::DeviceControl(VirtualUsbBus& bus, const ControlFifo* fifo,
                             std::optional<std::chrono::milliseconds> replugAfter)
    : bus_(bus), replugAfter_(replugAfter), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) {
        throw std::runtime_error(SystemMessage("cannot make an eventfd", errno));
    }
    // The read end has to be opened first: a non-blocking open for writing fails while the pipe
    // has no reader.
    if (fifo != nullptr) {
        // Opened for reading without waiting for a writer, then held open for writing by us as
        // well, so that the pipe never reads as ended between two writers.
        fifo_ = open(fifo->Path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo_ >= 0) {
            fifoKeeper_ = open(fifo->Path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (fifo_ < 0 || fifoKeeper_ < 0) {
            // The message is built before the closes, which may change errno.
            const std::string message =
                SystemMessage("cannot open the control pipe '" + fifo->Path() + "'", errno);
            close(fifo_);
            close(wake_);
            throw std::runtime_error(message);
        }
    }
    // The callback just queues the device and wakes the control thread, which does the plugging.
    // The device is queued before the write, so the thread finds it once woken.
    bus_.OnVanished([this](std::size_t device) {
        std::lock_guard lock(vanishedMutex_);
        vanished_.push_back(device);
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    });
    // Started last, because Run uses the descriptors opened above.
    thread_ = std::thread([this] { Run(); });
}

// The order matters: set the flag, wake the thread, join it, detach from the bus, and close the
// descriptors last, since the callback writes to wake_.
DeviceControl::~DeviceControl() {
    {
        std::lock_guard lock(vanishedMutex_);
        stop_ = true;
    }
    // Run may be waiting in poll without a timeout, so the flag alone would not end it. The
    // eventfd keeps its count, so a write that comes just before poll still ends the wait.
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    bus_.OnVanished({});
    // What was written before the command ended is still carried out.
    if (fifo_ >= 0) {
        // Runs on the destroying thread, which after the join is the sole user of the line buffer.
        // An unplug carried out here is not followed by a replug, and a last line without its
        // newline is not run.
        ReadLines();
        close(fifo_);
        close(fifoKeeper_);
    }
    close(wake_);
}

// Body of the control thread. Each pass checks for stop, plugs what is due, then sleeps until the
// next replug is due, a device vanishes or a command arrives.
void DeviceControl::Run() {
    for (;;) {
        {
            std::lock_guard lock(vanishedMutex_);
            if (stop_) return;
        }
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fifo_, POLLIN, 0}};
        const int timeout = PlugDueOnes();
        // Without a pipe the second entry is left out of the poll. A signal that interrupts the
        // wait just starts another pass.
        if (poll(fds, fifo_ >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            std::cerr << kProgram
                      << ": --control stops: cannot wait for commands: " << std::strerror(errno)
                      << "\n";
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // One read resets the counter to zero, however many devices vanished since the last;
            // ScheduleReplugs then takes them all.
            std::uint64_t count = 0;
            (void)!read(wake_, &count, sizeof count);
            ScheduleReplugs();
        }
        if (fifo_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            ReadLines();
        }
    }
}

// Reads until the pipe is empty. A line may arrive in pieces, so partialLine_ and overlongLine_
// carry over from one call to the next.
void DeviceControl::ReadLines() {
    char chunk[512];
    for (;;) {
        const ssize_t n = read(fifo_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            std::cerr << kProgram << ": cannot read the control pipe: " << std::strerror(errno)
                      << "\n";
        }
        // EAGAIN ends up here without a message: the pipe is merely empty for now.
        if (n <= 0) return;
        for (const char c : std::string_view(chunk, static_cast<std::size_t>(n))) {
            if (c != '\n') {
                if (partialLine_.size() < kLongestLine) {
                    partialLine_ += c;
                } else {
                    // The excess is dropped but reading goes on to the newline, so the tail of a
                    // long line is not taken for a command of its own.
                    overlongLine_ = true;
                }
                continue;
            }
            if (overlongLine_) {
                Report(partialLine_ + "...",
                       "longer than " + std::to_string(kLongestLine) + " bytes");
            } else {
                Execute(partialLine_);
            }
            partialLine_.clear();
            overlongLine_ = false;
        }
    }
}

// Exceptions from parsing and from the bus end here as a report, so a bad line does not stop the
// control thread.
void DeviceControl::Execute(const std::string& line) {
    try {
        const ControlCommand command = ParseControlLine(line, bus_.DeviceCount());
        switch (command.action) {
            case ControlCommand::Action::Unplug:
                if (!bus_.Present(command.device)) {
                    throw std::invalid_argument("the device is unplugged already");
                }
                bus_.Unplug(command.device);
                return;
            case ControlCommand::Action::Plug:
                bus_.Plug(command.device);
                return;
            case ControlCommand::Action::Silent:
            case ControlCommand::Action::Answer:
                // "silent" passes true and "answer" passes false.
                bus_.Silence(command.device, command.action == ControlCommand::Action::Silent);
                return;
        }
    } catch (const std::exception& error) {
        Report(line, error.what());
    }
}

void DeviceControl::ScheduleReplugs() {
    std::vector<std::size_t> vanished;
    {
        std::lock_guard lock(vanishedMutex_);
        // Swapping keeps the lock short, so a bus callback hardly waits. Without a replug delay
        // the list is still emptied, and its devices are dropped.
        vanished.swap(vanished_);
    }
    if (!replugAfter_) return;
    // The delay counts from this moment, and devices taken in one batch share the same due time.
    const auto due = std::chrono::steady_clock::now() + *replugAfter_;
    for (const std::size_t device : vanished) {
        replugs_.push_back(Replug{device, due});
    }
}

int DeviceControl::PlugDueOnes() {
    const auto now = std::chrono::steady_clock::now();
    // Moves the entries still waiting to the front; those from `due` to the end are plugged in now
    // and then erased.
    auto due = std::stable_partition(replugs_.begin(), replugs_.end(),
                                     [now](const Replug& replug) { return replug.due > now; });
    for (auto replug = due; replug != replugs_.end(); ++replug) {
        try {
            // A "plug" line may have brought the device back already; its entry is then simply
            // dropped.
            if (!bus_.Present(replug->device)) {
                bus_.Plug(replug->device);
            }
        } catch (const std::exception& error) {
            // A failed plug is reported and not tried again, since the entry is erased below. The
            // number is printed from 1, as the control lines count.
            std::cerr << kProgram << ": cannot plug device " << replug->device + 1
                      << " in again: " << error.what() << "\n";
        }
    }
    replugs_.erase(due, replugs_.end());
    if (replugs_.empty()) return -1;
    const auto next =
        std::min_element(replugs_.begin(), replugs_.end(),
                         [](const Replug& a, const Replug& b) { return a.due < b.due; });
    // Rounded up, so that 0.4 ms left gives 1 and not 0, which would make the thread spin until
    // the time comes. The clock is read again because plugging may have taken a while; an overdue
    // entry gives 0.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(next->due - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(wait.count(), 0));
}

}  // namespace kelvora::vdev
