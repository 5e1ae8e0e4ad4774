// SPDX-License-Identifier: MIT
#pragma once
// The Kelvoras of this computer, known by where they are plugged in, and the names that are
// this service's. Every device request goes through the device's own worker (Kelvora.h): the
// scan through a worker of its own, the commands, the status reads, the safe states, the
// pulses and the echo runs through the device's, in the order they came. Their results come
// back on the loop thread (RunFinished, when WakeDescriptor() is readable), where observers
// hear of every attach, detach, change of the outputs, finished echo run and failure that no
// caller was waiting for. Everything here but the workers runs on the loop thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/Completions.h"
#include "daemon/Config.h"
#include "daemon/DeviceView.h"
#include "daemon/Kelvora.h"
#include "daemon/Payloads.h"

class DeviceRegistry {
  public:
    // How many user's commands may wait for a Kelvora that does not answer, or answers slowly;
    // one more is refused with its own error. A Kelvora that answers at once is never refused:
    // while its queue is this long, the service reads nothing more from the broker
    // (HoldsCommands), which holds up the other Kelvoras' commands for one request at most.
    static constexpr std::size_t QueueBound = 16;
    // A request under way this long is taken for a slow or silent one: the service then reads
    // the broker again and refuses what the full queue cannot take, so that a slow Kelvora's
    // flood holds up the others by no more than this.
    static constexpr auto StalledAfter = std::chrono::milliseconds(20);

    // A command's answer, on the loop thread: the failure, or nothing on success (an attached
    // device then has its new value, which observers heard of first).
    using Answer = std::function<void(const std::optional<CommandFailure>&)>;

    DeviceRegistry(const std::vector<NamedPort>& names, const SafeStateSettings& safeStates);
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;
    // Waits for every worker's request under way; tells no observer.
    ~DeviceRegistry();

    // Observers stay registered for the registry's life and are told in the order they came.
    void Observe(DeviceObserver& observer) { observers_.push_back(&observer); }

    // Readable when results wait for RunFinished.
    int WakeDescriptor() const { return completions_.Descriptor(); }
    // Takes in what the workers finished: values, answers, attaches, detaches.
    void RunFinished() { completions_.RunPosted(); }

    // Lists the devices (unless a list is under way); attaches the Kelvoras that appeared,
    // writing `safeValue` to them when set, and detaches those that vanished. A failure of the
    // component is logged and the scan is tried again next time.
    void Scan(SafeValue safeValue);
    // Reads the outputs of every device that has no read waiting; observers hear of a change.
    // A device that let a request time out is read again only after a long pause.
    void ReadStatuses();
    // Writes `value` to every attached device; `moment` names it in the log. It ends every
    // pulse without its restore, and the commands that wait are answered unsent: they came
    // before the safe state, and would undo it.
    void WriteSafeValue(std::uint8_t value, const std::string& moment);
    // The stop: the commands that wait are answered unsent, the pulses and echo runs end, and
    // once each worker's request under way is done, `onStop` (when set) is written to every
    // device. Returns when all is done or after the component's timeout twice over.
    void Stop(SafeValue onStop);

    // The name of the Kelvora at a port path: the configured one, else kelvora-PATH.
    std::string NameFor(const std::string& portPath) const;
    // Whether a name is this service's: configured, or of a Kelvora attached since the start.
    // Every module asks here, so that all answer for the same names; a name that is not may be
    // another service's on the same prefix.
    bool IsOwn(const std::string& name) const;
    // The names IsOwn holds, sorted.
    std::vector<std::string> OwnNames() const;
    // The attached Kelvoras, and the configured names whose devices are not.
    std::vector<KelvoraView> All() const;
    // By name: attached or configured; nothing for a name that is neither.
    std::optional<KelvoraView> Find(const std::string& name) const;

    // The commands, in the order of arrival per device; each is answered once.
    void ChangeBit(const std::string& name, int bit, BitAction action, const Answer& answer);
    void ChangeOutputs(const std::string& name, OutputChange change, const Answer& answer);
    void StartPulse(const std::string& name, Pulse pulse, const Answer& answer);
    void StartEcho(const std::string& name, EchoRun run, const Answer& answer);

    // The next moment RunDue or HoldsCommands has something to do: a pulse's end, a request
    // that turns stalled.
    std::optional<Clock::time_point> NextDeadline() const;
    // Ends the pulses that are due.
    void RunDue(Clock::time_point now);
    // True while a Kelvora that answers has QueueBound commands waiting: the service then
    // leaves the broker's next messages unread, as it did when every request held it.
    bool HoldsCommands(Clock::time_point now) const;
    // Nothing waits for or runs on any worker.
    bool Idle() const;
    // Whether a command since the last call went into a queue behind another, or to a Kelvora
    // that does not answer: its answer, which would carry the broker's acknowledgement, comes
    // late. Clears the mark.
    bool TakeLateAnswers();

  private:
    Kelvora* AttachedNamed(const std::string& name) const;
    // Queues a user's command, or answers it at once when refused (the bound, the stop).
    void Submit(Kelvora& device, KelvoraJob job);
    static bool Stalled(const Kelvora& device, Clock::time_point now);
    void JobFinished(Kelvora& device, KelvoraJob& job, const JobOutcome& outcome);
    void SetValue(Kelvora& device, std::optional<std::uint8_t> value);
    static void MarkSilent(Kelvora& device);
    static void AnswerWaiting(Kelvora& device, const CommandFailure& failure,
                              const std::string& why);
    static void CancelPulses(Kelvora& device, unsigned mask, const std::string& writer);
    void ListFinished(const std::optional<std::set<std::string>>& listed, SafeValue safeValue);
    void TryAttach(const std::string& portPath, SafeValue safeValue);
    void Detach(Kelvora& device, const std::string& reason);
    void Leave(Kelvora& device);
    void SubmitEchoSlice(Kelvora& device);
    void FinishEcho(Kelvora& device);
    void WaitUntilIdle(Clock::time_point giveUp);
    template <typename Call>
    void Notify(Call call) {
        for (DeviceObserver* observer : observers_)
            call(*observer);
    }

    std::map<std::string, std::string> namesByPath_;
    std::map<std::string, std::string> pathsByName_;
    SafeStateSettings safeStates_;
    std::set<std::string> attachedOnce_;
    // Before every Kelvora and worker: they post to it until they go.
    Completions completions_;
    // By port path: the attached Kelvoras and those being attached.
    std::map<std::string, std::unique_ptr<Kelvora>> devices_;
    // The attached ones by name.
    std::map<std::string, Kelvora*> byName_;
    // Detached, their workers finishing what was under way.
    std::map<Kelvora*, std::unique_ptr<Kelvora>> leaving_;
    // Listed devices that are no Kelvora (or could not be attached), with when to try again.
    std::map<std::string, Clock::time_point> others_;
    std::vector<DeviceObserver*> observers_;
    unsigned pulsesStarted_ = 0;
    bool lateAnswers_ = false;
    bool scanFailing_ = false;
    bool stopping_ = false;
    // Last: its thread ends before the rest goes.
    std::unique_ptr<DeviceWorker> scanner_;
};
