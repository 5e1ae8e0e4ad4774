// SPDX-License-Identifier: MIT
#pragma once
// What the registry tells the modules of topics about a Kelvora: its view, a command's failure,
// an echo run's report, and the observer interface that hears of them.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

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
