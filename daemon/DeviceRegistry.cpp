// SPDX-License-Identifier: MIT
#include "daemon/DeviceRegistry.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "daemon/Log.h"
#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "device/OutputText.h"
#include "driver/OleError.h"
#include "driver/USBIOCOMLib_TLB.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

namespace {

// How long a listed device that could not be attached (access denied, say) waits before the
// next try, so that its failure is neither hammered nor logged on every scan.
constexpr auto AttachRetry = std::chrono::seconds(5);
// An echo run goes in slices of this many cycles, each a job of its own, so that the commands
// that come meanwhile run between them.
constexpr int EchoSlice = 50;
// A device that let a request time out has its status read again only after this long, so
// that its worker is free for the commands.
constexpr auto SilentReadRetry = std::chrono::seconds(30);
// The stop waits at most this long: the request under way and the on-stop write, each within
// the component's 5 s timeout.
constexpr auto StopWaitLimit = std::chrono::seconds(12);

// Keeps the attached devices and runs everything that touches them: scanning, status reads, output
// writes, timed pulses and echo tests. Scan compares the listed ports with devices_ and attaches
// or detaches; commands look a device up by name, act through its link and then judge the outcome
// by its status. Pulses and echo tests are only started by their commands, and RunDue carries them
// on, so it has to be called again and again. A device found to be gone is first noted in gone_
// and removed by DropGone once no loop or reference uses it. Observers hear of each step
// synchronously.
void Quiet(StatusCode /*status*/) {}

std::uint8_t MaskOf(int bit) {
    return static_cast<std::uint8_t>(1U << bit);
}

// The component's text for the status the link holds, read through the link (on its worker).
CommandFailure FailureOf(DeviceLink link) {
    const StatusCode code = link.Status;
    if (code == 0) return CommandFailure{"the device answered without the status byte", {}};
    try {
        BStr detail;
        if (link.Link.StatusDetail(code, detail.ReleaseAndGetAddressOf()))
            return CommandFailure{detail.Narrow(), code};
        BStr brief;
        link.Link.StatusText(code, brief.ReleaseAndGetAddressOf());
        return CommandFailure{brief.Narrow() + " (" + StatusCodeText(code) + ")", code};
    } catch (const EOleSysError& failure) {
        return CommandFailure{
            "status " + StatusCodeText(code) + " (its text cannot be read: " + failure.what() + ")",
            code};
    }
}

// The outcome of work that ended on the link's failed request.
JobOutcome Failed(DeviceLink link, std::optional<std::uint8_t> value = std::nullopt) {
    return JobOutcome{link.Status, value, FailureOf(link)};
}

CommandFailure NotAttached(const std::string& name) {
    return CommandFailure{"no Kelvora named " + name + " is attached", std::nullopt};
}

// Makes the bits in `mask` those of `wanted`; the outputs afterwards as far as they went.
JobOutcome WriteMasked(DeviceLink link, std::uint8_t wanted, std::uint8_t mask) {
    const OutputsWritten written = WriteOutputs(link, wanted, mask, Quiet);
    if (!written.Previous) return Failed(link);
    if (written.FailedBit >= 0) {
        // The bits below the failed one went through.
        const unsigned doneMask = mask & ((1U << written.FailedBit) - 1);
        return Failed(
            link, static_cast<std::uint8_t>((*written.Previous & ~doneMask) | (wanted & doneMask)));
    }
    return JobOutcome{
        0, static_cast<std::uint8_t>((*written.Previous & ~mask) | (wanted & mask)), {}};
}

}  // namespace

DeviceRegistry::DeviceRegistry(const std::vector<NamedPort>& names,
                               const SafeStateSettings& safeStates)
    : safeStates_(safeStates), scanner_(std::make_unique<DeviceWorker>(completions_)) {
    for (const NamedPort& named : names) {
        namesByPath_[named.portPath] = named.name;
        pathsByName_[named.name] = named.portPath;
    }
}

DeviceRegistry::~DeviceRegistry() {
    // Every thread ends before what it would post to goes; nothing posted runs any more.
    scanner_.reset();
    leaving_.clear();
    byName_.clear();
    devices_.clear();
    completions_.Discard();
}

// Names.

std::string DeviceRegistry::NameFor(const std::string& portPath) const {
    const auto named = namesByPath_.find(portPath);
    return named != namesByPath_.end() ? named->second : DefaultDeviceName(portPath);
}

bool DeviceRegistry::IsOwn(const std::string& name) const {
    return pathsByName_.contains(name) || attachedOnce_.contains(name);
}

std::vector<std::string> DeviceRegistry::OwnNames() const {
    std::set<std::string> names = attachedOnce_;
    for (const auto& [name, path] : pathsByName_)
        names.insert(name);
    return {names.begin(), names.end()};
}

std::vector<KelvoraView> DeviceRegistry::All() const {
    std::vector<KelvoraView> all;
    for (const auto& [name, device] : byName_)
        all.push_back(device->View());
    for (const auto& [name, path] : pathsByName_) {
        if (!byName_.contains(name)) all.push_back(KelvoraView{name, path, false, {}});
    }
    return all;
}

std::optional<KelvoraView> DeviceRegistry::Find(const std::string& name) const {
    if (const Kelvora* device = AttachedNamed(name)) return device->View();
    const auto configured = pathsByName_.find(name);
    if (configured == pathsByName_.end()) return std::nullopt;
    return KelvoraView{name, configured->second, false, {}};
}

Kelvora* DeviceRegistry::AttachedNamed(const std::string& name) const {
    const auto found = byName_.find(name);
    return found != byName_.end() ? found->second : nullptr;
}

// The jobs and their results.

bool DeviceRegistry::Stalled(const Kelvora& device, Clock::time_point now) {
    return device.nextSilentRead.has_value() ||
           (device.Busy() && now - device.JobStarted() >= StalledAfter);
}

void DeviceRegistry::Submit(Kelvora& device, KelvoraJob job) {
    std::optional<CommandFailure> refused;
    if (stopping_) {
        refused = CommandFailure{"the service is stopping: not run", std::nullopt};
    } else if (device.WaitingCommands() >= QueueBound && Stalled(device, Clock::now())) {
        LogInfo(device.Name() + ": " + job.command + " refused: " + std::to_string(QueueBound) +
                " commands wait already");
        refused = CommandFailure{device.Name() + " does not answer, or answers slowly, and " +
                                     std::to_string(QueueBound) +
                                     " commands wait for it already: this one is refused, not run",
                                 std::nullopt};
    }
    if (refused) {
        job.finish(JobOutcome{0, std::nullopt, refused});
        return;
    }
    // The pulses of the bits it writes are over: their end must not undo it.
    CancelPulses(device, job.writes, job.command);
    device.Submit(std::move(job));
    if (device.WaitingCommands() > 0 || device.nextSilentRead) lateAnswers_ = true;
}

bool DeviceRegistry::TakeLateAnswers() {
    return std::exchange(lateAnswers_, false);
}

bool DeviceRegistry::HoldsCommands(Clock::time_point now) const {
    return std::any_of(byName_.begin(), byName_.end(), [now](const auto& named) {
        const Kelvora& device = *named.second;
        return device.WaitingCommands() >= QueueBound && !Stalled(device, now);
    });
}

bool DeviceRegistry::Idle() const {
    if (scanner_->Busy() || !leaving_.empty()) return false;
    return std::none_of(devices_.begin(), devices_.end(),
                        [](const auto& entry) { return entry.second->Busy(); });
}

void DeviceRegistry::JobFinished(Kelvora& device, KelvoraJob& job, const JobOutcome& outcome) {
    if (!device.attached) {
        // Still being attached, or already detached: the job's own ending says what happened.
        job.finish(outcome);
        return;
    }
    if (outcome.failure && job.logFailure)
        LogWarning(device.Name() + ": " + job.command + ": " + outcome.failure->error);
    // A device that answered is read at the interval again.
    if (outcome.status == 0 && !outcome.failure && device.nextSilentRead) {
        device.nextSilentRead.reset();
        LogInfo(device.Name() + ": it answers again");
    }
    SetValue(device, outcome.value);
    if (outcome.status == UsbioStatusTimeout) MarkSilent(device);
    job.finish(outcome);
    // Answered after the job they waited behind, in the order they came.
    if (outcome.status == UsbioStatusTimeout) {
        AnswerWaiting(device, outcome.failure.value_or(CommandFailure{"timeout", {}}),
                      "they waited behind a request that timed out, and are not sent");
    }
    // A vanished device is detached at once; the next scan attaches it again if it is back.
    if (outcome.status == UsbioStatusDeviceGone && device.attached)
        Detach(device, "the device is gone");
}

void DeviceRegistry::SetValue(Kelvora& device, std::optional<std::uint8_t> value) {
    if (!value || value == device.value) return;
    device.value = value;
    const KelvoraView view = device.View();
    Notify([&](DeviceObserver& observer) { observer.ValueChanged(view); });
}

void DeviceRegistry::MarkSilent(Kelvora& device) {
    if (!device.nextSilentRead) {
        LogInfo(device.Name() + ": it does not answer; its status is read every " +
                std::to_string(SilentReadRetry.count()) + " s until it does");
    }
    device.nextSilentRead = Clock::now() + SilentReadRetry;
}

void DeviceRegistry::AnswerWaiting(Kelvora& device, const CommandFailure& failure,
                                   const std::string& why) {
    std::deque<KelvoraJob> waiting = device.TakeWaitingCommands();
    if (waiting.empty()) return;
    LogInfo(device.Name() + ": " + std::to_string(waiting.size()) +
            " waiting commands are answered with an error: " + why);
    for (KelvoraJob& job : waiting)
        job.finish(JobOutcome{failure.code.value_or(0), std::nullopt, failure});
}

void DeviceRegistry::CancelPulses(Kelvora& device, unsigned mask, const std::string& writer) {
    for (auto pulse = device.pulses.begin(); pulse != device.pulses.end();) {
        if ((mask & MaskOf(pulse->first)) == 0 || pulse->second.ending) {
            ++pulse;
            continue;
        }
        LogInfo(device.Name() + ": the pulse of bit " + std::to_string(pulse->first) +
                " ends without its restore: " + writer + " wrote the bit");
        pulse = device.pulses.erase(pulse);
    }
}

// The scan and attach.

void DeviceRegistry::Scan(SafeValue safeValue) {
    if (scanner_->Busy() || stopping_) return;
    scanner_->Start([this, safeValue](WorkerLink& link) {
        std::optional<std::set<std::string>> listed{std::in_place};
        std::string failure;
        try {
            const BStr guid(DriverInterfaceGuid);
            LONG count = 0;
            link.Driver().ListDevices(guid.Get(), &count);
            for (LONG index = 0; index < count; ++index) {
                if (auto path = ListedPortPath(link.Driver(), index)) listed->insert(*path);
            }
        } catch (const EOleSysError& error) {
            failure = error.what();
            listed.reset();
            link.Renew();
        }
        return std::function<void()>([this, listed, failure, safeValue] {
            if (!listed && !scanFailing_)  // said once, not on every scan
                LogError("the USB devices cannot be listed: " + failure);
            ListFinished(listed, safeValue);
        });
    });
}

void DeviceRegistry::ListFinished(const std::optional<std::set<std::string>>& listed,
                                  SafeValue safeValue) {
    if (!listed) {
        scanFailing_ = true;
        return;
    }
    if (scanFailing_) LogInfo("the USB devices can be listed again");
    scanFailing_ = false;
    if (stopping_) return;
    std::vector<Kelvora*> vanished;
    for (const auto& [path, device] : devices_) {
        if (!listed->contains(path)) vanished.push_back(device.get());
    }
    for (Kelvora* device : vanished)
        Detach(*device, "unplugged");
    for (auto other = others_.begin(); other != others_.end();) {
        other = listed->contains(other->first) ? std::next(other) : others_.erase(other);
    }
    const auto now = Clock::now();
    for (const std::string& path : *listed) {
        if (devices_.contains(path)) continue;
        const auto other = others_.find(path);
        if (other != others_.end() && other->second > now) continue;
        TryAttach(path, safeValue);
    }
}

void DeviceRegistry::TryAttach(const std::string& portPath, SafeValue safeValue) {
    auto made = std::make_unique<Kelvora>(
        portPath, NameFor(portPath), completions_,
        [this](Kelvora& device, KelvoraJob& job, const JobOutcome& outcome) {
            JobFinished(device, job, outcome);
        });
    Kelvora& device = *made;
    devices_[portPath] = std::move(made);
    struct Attach {
        StatusCode status = 0;
        std::optional<CommandFailure> failure;
        std::optional<CommandFailure> safeFailure;
    };
    auto attach = std::make_shared<Attach>();
    KelvoraJob job;
    job.command = "attach";
    job.work = [attach, portPath, safeValue](DeviceLink link) {
        JobOutcome outcome;
        try {
            attach->status = AttachAtPortPath(link, portPath);
        } catch (const EOleSysError& failure) {
            attach->status = StatusComponentMissing;
            attach->failure = CommandFailure{
                "the device at " + portPath + " cannot be reached: " + failure.what(), {}};
            return outcome;
        }
        if (attach->status != 0) {
            if (attach->status != StatusDeviceNotFound) {
                link.Status = attach->status;
                attach->failure = FailureOf(link);
            }
            return outcome;
        }
        if (safeValue) {
            JobOutcome written = WriteMasked(link, *safeValue, 0xFF);
            attach->safeFailure = written.failure;
            outcome.value = written.value;
        }
        if (!outcome.value) outcome.value = GetOutputStatus(link, Quiet);
        outcome.status = link.Status;
        return outcome;
    };
    job.finish = [this, &device, attach, safeValue](const JobOutcome& outcome) {
        if (device.Quitting()) return;  // unplugged meanwhile
        if (attach->status != 0) {
            const bool wasKnown = others_.contains(device.PortPath());
            if (attach->status == StatusDeviceNotFound) {
                // Another kind of device: it stays what it is until it is unplugged.
                others_[device.PortPath()] = Clock::time_point::max();
                LogDebug("the device at " + device.PortPath() + " is no Kelvora");
            } else {
                others_[device.PortPath()] = Clock::now() + AttachRetry;
                if (!wasKnown && attach->failure) {
                    if (attach->status == StatusComponentMissing) {
                        LogError(attach->failure->error);
                    } else {
                        LogWarning(device.Name() + ": attach: " + attach->failure->error);
                    }
                }
            }
            Leave(device);
            return;
        }
        others_.erase(device.PortPath());
        device.attached = true;
        byName_[device.Name()] = &device;
        attachedOnce_.insert(device.Name());
        LogInfo(device.Name() + ": attached at " + device.PortPath());
        if (safeValue)
            LogInfo(device.Name() + ": safe state " + std::to_string(*safeValue) + " on attach");
        device.value = outcome.value;
        if (attach->safeFailure) {
            LogWarning(device.Name() + ": safe-state: " + attach->safeFailure->error);
            const KelvoraView view = device.View();
            Notify([&](DeviceObserver& observer) {
                observer.Failed(view, "safe-state", *attach->safeFailure);
            });
        }
        const KelvoraView view = device.View();
        Notify([&](DeviceObserver& observer) { observer.Attached(view); });
        if (outcome.status == UsbioStatusDeviceGone) Detach(device, "the device is gone");
    };
    device.Submit(std::move(job));
}

void DeviceRegistry::Detach(Kelvora& device, const std::string& reason) {
    if (!device.attached) {
        Leave(device);
        return;
    }
    device.attached = false;
    byName_.erase(device.Name());
    LogInfo(device.Name() + ": detached (" + reason + ")");
    device.value.reset();
    const KelvoraView view = device.View();
    AnswerWaiting(device, NotAttached(device.Name()), "the device went away");
    if (!device.pulses.empty()) {
        device.pulses.clear();
        Notify([&](DeviceObserver& observer) {
            observer.Failed(view, "pulse",
                            CommandFailure{"the device went away before the pulse ended", {}});
        });
    }
    if (device.echo) {
        EchoReport& report = device.echo->report;
        report.firstFailure =
            report.firstFailure.value_or(CommandFailure{"the device went away", std::nullopt});
        report.seconds = std::chrono::duration<double>(Clock::now() - device.echo->started).count();
        const EchoReport finished = report;
        device.echo.reset();
        Notify([&](DeviceObserver& observer) { observer.EchoFinished(view, finished); });
    }
    Notify([&](DeviceObserver& observer) { observer.Detached(view); });
    Leave(device);
}

void DeviceRegistry::Leave(Kelvora& device) {
    const auto found = devices_.find(device.PortPath());
    if (found == devices_.end() || found->second.get() != &device) return;
    Kelvora* leaving = found->second.get();
    leaving_[leaving] = std::move(found->second);
    devices_.erase(found);
    // The link closes the device when the worker's thread ends, after its request under way.
    leaving->Quit([this, leaving] { leaving_.erase(leaving); });
}

// Status reads and safe states.

void DeviceRegistry::ReadStatuses() {
    const auto now = Clock::now();
    for (auto& [name, device] : byName_) {
        if (device->readQueued || (device->nextSilentRead && now < *device->nextSilentRead))
            continue;
        device->readQueued = true;
        Kelvora& read = *device;
        KelvoraJob job;
        job.command = "status read";
        job.logFailure = false;
        job.work = [](DeviceLink link) {
            const auto value = GetOutputStatus(link, Quiet);
            return link.Status == 0 ? JobOutcome{0, value, {}} : Failed(link);
        };
        job.finish = [&read](const JobOutcome& outcome) {
            read.readQueued = false;
            // A failing read is said when it starts and when it ends, not on every read.
            if (outcome.status != read.readStatus) {
                if (outcome.failure) {
                    LogWarning(read.Name() + ": status read: " + outcome.failure->error);
                } else {
                    LogInfo(read.Name() + ": the status reads work again");
                }
            }
            read.readStatus = outcome.status;
        };
        read.Submit(std::move(job));
    }
}

void DeviceRegistry::WriteSafeValue(std::uint8_t value, const std::string& moment) {
    for (auto& [name, device] : byName_) {
        Kelvora& written = *device;
        LogInfo(written.Name() + ": safe state " + std::to_string(value) + " on " + moment);
        CancelPulses(written, 0xFF, "the safe state on " + moment);
        AnswerWaiting(written,
                      CommandFailure{"not run: the safe state on " + moment + " came first", {}},
                      "they came before the safe state on " + moment);
        KelvoraJob job;
        job.command = "safe-state";
        job.work = [value](DeviceLink link) { return WriteMasked(link, value, 0xFF); };
        job.finish = [this, &written](const JobOutcome& outcome) {
            if (!outcome.failure || !written.attached) return;
            const KelvoraView view = written.View();
            Notify([&](DeviceObserver& observer) {
                observer.Failed(view, "safe-state", *outcome.failure);
            });
        };
        written.Submit(std::move(job));
    }
}

void DeviceRegistry::Stop(SafeValue onStop) {
    for (auto& [name, device] : byName_) {
        CancelPulses(*device, 0xFF, "the stop");
        AnswerWaiting(*device, CommandFailure{"not run: the service stops", {}},
                      "the service stops");
        if (device->echo) {
            device->echo->report.firstFailure = device->echo->report.firstFailure.value_or(
                CommandFailure{"the service stopped the run", std::nullopt});
            FinishEcho(*device);
        }
    }
    if (onStop) WriteSafeValue(*onStop, "stop");
    stopping_ = true;
    WaitUntilIdle(Clock::now() + StopWaitLimit);
}

void DeviceRegistry::WaitUntilIdle(Clock::time_point giveUp) {
    while (!Idle()) {
        const auto now = Clock::now();
        if (now >= giveUp) {
            LogWarning("the stop did not wait any longer for the devices' requests");
            return;
        }
        pollfd watched{completions_.Descriptor(), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - now).count();
        poll(&watched, 1, static_cast<int>(left));
        completions_.RunPosted();
    }
}

// The commands.

void DeviceRegistry::ChangeBit(const std::string& name, int bit, BitAction action,
                               const Answer& answer) {
    Kelvora* device = AttachedNamed(name);
    if (!device) return answer(NotAttached(name));
    const std::string command = "bit/" + std::to_string(bit) + "/set";
    const std::uint8_t mask = MaskOf(bit);
    auto on = std::make_shared<bool>(action == BitAction::On);
    KelvoraJob job;
    job.command = command;
    job.userCommand = true;
    job.writes = mask;
    job.work = [on, bit, mask, toggle = action == BitAction::Toggle](DeviceLink link) {
        std::optional<std::uint8_t> now;
        if (toggle) {
            // The device's own state, not the last one seen: another program may have moved it.
            now = GetOutputStatus(link, Quiet);
            if (!now) return Failed(link);
            *on = (*now & mask) == 0;
        }
        WriteOutputBit(link, bit, *on, Quiet);
        if (link.Status != 0) return Failed(link, now);
        if (!now) return JobOutcome{};
        return JobOutcome{0, static_cast<std::uint8_t>(*on ? *now | mask : *now & ~mask), {}};
    };
    Kelvora& target = *device;
    job.finish = [this, &target, on, mask, answer](const JobOutcome& outcome) {
        if (outcome.failure) return answer(outcome.failure);
        // The other bits as last seen; the status reads correct them if another program moved
        // them. Unknown ones are read.
        if (target.value && !outcome.value) {
            SetValue(target,
                     static_cast<std::uint8_t>(*on ? *target.value | mask : *target.value & ~mask));
        } else if (!target.value && target.attached) {
            ReadStatuses();
        }
        answer(std::nullopt);
    };
    Submit(*device, std::move(job));
}

void DeviceRegistry::ChangeOutputs(const std::string& name, OutputChange change,
                                   const Answer& answer) {
    Kelvora* device = AttachedNamed(name);
    if (!device) return answer(NotAttached(name));
    KelvoraJob job;
    job.command = "set";
    job.userCommand = true;
    job.writes = change.mask;
    job.work = [change](DeviceLink link) { return WriteMasked(link, change.value, change.mask); };
    job.finish = [answer](const JobOutcome& outcome) { answer(outcome.failure); };
    Submit(*device, std::move(job));
}

void DeviceRegistry::StartPulse(const std::string& name, Pulse pulse, const Answer& answer) {
    Kelvora* device = AttachedNamed(name);
    if (!device) return answer(NotAttached(name));
    if (device->pulses.contains(pulse.bit)) {
        return answer(CommandFailure{"bit " + std::to_string(pulse.bit) + " is in a pulse already",
                                     std::nullopt});
    }
    const std::uint8_t mask = MaskOf(pulse.bit);
    // Taken now, so that a second pulse of the bit is refused and a later writer cancels it.
    const unsigned id = ++pulsesStarted_;
    device->pulses[pulse.bit] = PendingPulse{id, false, std::nullopt, false};
    auto pulsedOn = std::make_shared<bool>(false);
    KelvoraJob job;
    job.command = "pulse";
    job.userCommand = true;
    job.work = [pulsedOn, mask, bit = pulse.bit](DeviceLink link) {
        const auto now = GetOutputStatus(link, Quiet);
        if (!now) return Failed(link);
        *pulsedOn = (*now & mask) == 0;
        WriteOutputBit(link, bit, *pulsedOn, Quiet);
        if (link.Status != 0) return Failed(link, now);
        return JobOutcome{0, static_cast<std::uint8_t>(*now ^ mask), {}};
    };
    Kelvora& target = *device;
    job.finish = [&target, pulsedOn, pulse, id, answer](const JobOutcome& outcome) {
        const auto pending = target.pulses.find(pulse.bit);
        // Cancelled meanwhile (a safe state, a command, the stop): no end to wait for.
        const bool running = pending != target.pulses.end() && pending->second.id == id;
        if (outcome.failure) {
            if (running) target.pulses.erase(pending);
            return answer(outcome.failure);
        }
        if (running) {
            pending->second.pulsedOn = *pulsedOn;
            pending->second.due = Clock::now() + std::chrono::milliseconds(pulse.ms);
        }
        answer(std::nullopt);
    };
    Submit(*device, std::move(job));
}

void DeviceRegistry::RunDue(Clock::time_point now) {
    for (auto& [name, device] : byName_) {
        for (auto& [bit, pending] : device->pulses) {
            if (!pending.due || *pending.due > now || pending.ending) continue;
            pending.ending = true;
            Kelvora& target = *device;
            auto restored = std::make_shared<bool>(false);
            KelvoraJob job;
            job.command = "pulse";
            job.work = [restored, bit = bit, pulsedOn = pending.pulsedOn](DeviceLink link) {
                // Restored only if the bit is still as the pulse left it: whoever wrote it
                // since (another program, say) has the last word.
                const auto value = GetOutputStatus(link, Quiet);
                if (!value) return Failed(link);
                if (((*value & MaskOf(bit)) != 0) != pulsedOn) return JobOutcome{0, value, {}};
                WriteOutputBit(link, bit, !pulsedOn, Quiet);
                if (link.Status != 0) return Failed(link, value);
                *restored = true;
                return JobOutcome{0, static_cast<std::uint8_t>(*value ^ MaskOf(bit)), {}};
            };
            job.finish = [this, &target, restored, bit = bit](const JobOutcome& outcome) {
                target.pulses.erase(bit);
                if (!target.attached) return;
                if (outcome.failure) {
                    const KelvoraView view = target.View();
                    Notify([&](DeviceObserver& observer) {
                        observer.Failed(view, "pulse", *outcome.failure);
                    });
                } else if (!*restored) {
                    LogInfo(target.Name() + ": the pulse of bit " + std::to_string(bit) +
                            " ends without its restore: the bit was written while it lasted");
                }
            };
            target.Submit(std::move(job));
        }
    }
}

std::optional<Clock::time_point> DeviceRegistry::NextDeadline() const {
    std::optional<Clock::time_point> next;
    const auto sooner = [&next](Clock::time_point moment) {
        if (!next || moment < *next) next = moment;
    };
    for (const auto& [name, device] : byName_) {
        for (const auto& [bit, pending] : device->pulses) {
            if (pending.due && !pending.ending) sooner(*pending.due);
        }
        // Held commands are let in once the request under way counts as stalled.
        if (device->Busy() && device->WaitingCommands() >= QueueBound && !device->nextSilentRead)
            sooner(device->JobStarted() + StalledAfter);
    }
    return next;
}

// Echo runs.

void DeviceRegistry::StartEcho(const std::string& name, EchoRun run, const Answer& answer) {
    Kelvora* device = AttachedNamed(name);
    if (!device) return answer(NotAttached(name));
    if (device->echo)
        return answer(CommandFailure{"an echo test runs on " + name + " already", std::nullopt});
    if (stopping_) return answer(CommandFailure{"the service is stopping: not run", {}});
    device->echo.emplace(EchoProgress{});
    device->echo->report.cycles = run.cycles;
    device->echo->started = Clock::now();
    SubmitEchoSlice(*device);
    answer(std::nullopt);
}

void DeviceRegistry::SubmitEchoSlice(Kelvora& device) {
    auto slice = std::make_shared<EchoReport>(device.echo->report);
    auto stop = std::make_shared<bool>(false);
    KelvoraJob job;
    job.command = "echo-test/run";
    job.logFailure = false;
    job.work = [slice, stop](DeviceLink link) {
        EchoReport& report = *slice;
        EchoHost host;
        host.ReportStatus = Quiet;
        host.ProcessPendingEvents = [] {};
        host.Cycles = std::min(EchoSlice, report.cycles - report.run);
        host.Link.emplace(link);
        StatusCode last = 0;
        host.CycleDone = [&](const EchoCycle& cycle) {
            ++report.run;
            last = cycle.Status;
            if (cycle.Echoed && *cycle.Echoed == cycle.TestValue) {
                ++report.passed;
                return;
            }
            ++report.failed;
            if (cycle.Status == UsbioStatusTimeout || cycle.Status == UsbioStatusDeviceGone)
                *stop = true;
            if (report.firstFailure) return;
            if (cycle.Status != 0) {
                report.firstFailure = FailureOf(link);
            } else {
                report.firstFailure = CommandFailure{
                    "cycle " + std::to_string(cycle.Number) + ": the device answered " +
                        (cycle.Echoed ? std::to_string(*cycle.Echoed) : std::string("nothing")) +
                        " for " + std::to_string(cycle.TestValue),
                    std::nullopt};
            }
        };
        RunEchoTest(host);
        if (!*stop) return JobOutcome{};
        link.Status = last;
        return Failed(link);
    };
    job.finish = [this, &device, slice, stop](const JobOutcome& /*outcome*/) {
        if (!device.attached || !device.echo) return;  // cut by a detach or the stop
        device.echo->report = *slice;
        if (*stop || slice->run >= slice->cycles) {
            FinishEcho(device);
        } else {
            SubmitEchoSlice(device);
        }
    };
    device.Submit(std::move(job));
}

void DeviceRegistry::FinishEcho(Kelvora& device) {
    EchoReport report = device.echo->report;
    report.seconds = std::chrono::duration<double>(Clock::now() - device.echo->started).count();
    device.echo.reset();
    const KelvoraView view = device.View();
    Notify([&](DeviceObserver& observer) { observer.EchoFinished(view, report); });
}
