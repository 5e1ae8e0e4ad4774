// SPDX-License-Identifier: MIT
#pragma once
// The Kelvoras of this computer, one driver link each, known by where they are plugged in.
// Scan() finds what was plugged in or pulled out since the last scan; the commands work on a
// device by its name; observers hear of every attach, detach, change of the outputs, finished
// echo run and failure that no caller was waiting for. One thread: nothing here locks.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/Config.h"
#include "daemon/Payloads.h"
#include "platform/usbiocom/contract/IUSBIOInterface3.h"

class TUSBIOInterface3;

using Clock = std::chrono::steady_clock;

// What observers and topic handlers see of one Kelvora.
struct KelvoraView {
    std::string name;
    std::string portPath;
    bool attached = false;
    // The outputs as last read or written; nothing before the first read.
    std::optional<std::uint8_t> value;
};

// A command that failed: the text a person reads and, when the component gave one, its code.
struct CommandFailure {
    std::string error;
    std::optional<StatusCode> code;
};

struct EchoReport {
    int cycles = 0;  // asked for
    int run = 0;     // run before the end (a timeout or a vanished device ends a run early)
    int passed = 0;
    int failed = 0;
    double seconds = 0;
    std::optional<CommandFailure> firstFailure;
};

class DeviceObserver {
  public:
    virtual ~DeviceObserver() = default;
    virtual void Attached(const KelvoraView& /*device*/) {}
    virtual void Detached(const KelvoraView& /*device*/) {}
    virtual void ValueChanged(const KelvoraView& /*device*/) {}
    virtual void EchoFinished(const KelvoraView& /*device*/, const EchoReport& /*report*/) {}
    // A failure after the command returned (a pulse's restore, say). `command` is the command's
    // name: "pulse", "safe-state".
    virtual void Failed(const KelvoraView& /*device*/, const std::string& /*command*/,
                        const CommandFailure& /*failure*/) {}
};

class DeviceRegistry {
  public:
    DeviceRegistry(const std::vector<NamedPort>& names, const SafeStateSettings& safeStates);
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;
    ~DeviceRegistry();

    // Observers stay registered for the registry's life and are told in the order they came.
    void Observe(DeviceObserver& observer) { observers_.push_back(&observer); }

    // Lists the devices; attaches the Kelvoras that appeared, writing `safeValue` to them when
    // set, and detaches those that vanished. A failure of the component is logged and the scan
    // is tried again next time.
    void Scan(SafeValue safeValue);
    // Reads the outputs of every device; tells observers of a change. A device that let a
    // request time out is read again only after a long pause, until it answers.
    void ReadStatuses();
    // Writes `value` to every attached device; `moment` names it in the log.
    void WriteSafeValue(std::uint8_t value, const std::string& moment);

    // The name of the Kelvora at a port path: the configured one, else kelvora-PATH.
    std::string NameFor(const std::string& portPath) const;
    // The attached Kelvoras, and the configured names whose devices are not.
    std::vector<KelvoraView> All() const;
    // By name: attached or configured; nothing for a name that is neither.
    std::optional<KelvoraView> Find(const std::string& name) const;

    // The commands. Each returns the failure, or nothing on success; an attached device then
    // has its new value, which observers hear of.
    std::optional<CommandFailure> ChangeBit(const std::string& name, int bit, BitAction action);
    std::optional<CommandFailure> ChangeOutputs(const std::string& name, OutputChange change);
    std::optional<CommandFailure> StartPulse(const std::string& name, Pulse pulse);
    std::optional<CommandFailure> StartEcho(const std::string& name, EchoRun run);

    // Work that waits: pulses to restore and echo runs under way.
    std::optional<Clock::time_point> NextDeadline() const;
    bool EchoRunning() const;
    // Restores the pulses that are due and runs a slice of each echo run.
    void RunDue(Clock::time_point now);

  private:
    struct Device;
    struct Absent;

    Device* Attached(const std::string& name);
    std::optional<CommandFailure> Failure(Device& device, const std::string& command);
    void Detach(const std::string& portPath, const std::string& reason);
    void TryAttach(const std::string& portPath, SafeValue safeValue);
    void SetValue(Device& device, std::optional<std::uint8_t> value);
    static void MarkSilent(Device& device);
    std::optional<CommandFailure> Write(Device& device, std::uint8_t wanted, std::uint8_t mask,
                                        const std::string& command);
    void RunEchoSlice(Device& device);
    void FinishEcho(Device& device);
    void DropGone();
    static KelvoraView ViewOf(const Device& device);

    std::map<std::string, std::string> namesByPath_;
    std::map<std::string, std::string> pathsByName_;
    SafeStateSettings safeStates_;
    std::unique_ptr<TUSBIOInterface3> scanner_;
    // By port path.
    std::map<std::string, std::unique_ptr<Device>> devices_;
    // Listed devices that are no Kelvora (or could not be attached), with when to try again.
    std::map<std::string, Clock::time_point> others_;
    std::vector<DeviceObserver*> observers_;
    // Paths found gone while a loop went over devices_, dropped after it.
    std::set<std::string> gone_;
    bool scanFailing_ = false;
};
