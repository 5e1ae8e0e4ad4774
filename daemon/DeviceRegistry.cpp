// SPDX-License-Identifier: MIT
#include "daemon/DeviceRegistry.h"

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
// An echo run goes in slices of this many cycles, so that the broker and the other devices are
// served between them.
constexpr int EchoSlice = 50;
// A device that let a request time out has its status read again only after this long: each
// read of a silent device holds the one thread for the component's timeout, and read at every
// interval it would keep the other devices, the broker and the pulses waiting nearly all the
// time.
constexpr auto SilentReadRetry = std::chrono::seconds(30);

void Quiet(StatusCode /*status*/) {}

}  // namespace

struct DeviceRegistry::Device {
    std::string portPath;
    std::string name;
    std::unique_ptr<TUSBIOInterface3> link = std::make_unique<TUSBIOInterface3>();
    StatusCode status = 0;
    // The status of the last status read.
    StatusCode readStatus = 0;
    // Set while the device is silent: no status read before it.
    std::optional<Clock::time_point> nextSilentRead;
    std::optional<std::uint8_t> value;

    struct PendingPulse {
        int bit = 0;
        bool restoreOn = false;
        Clock::time_point due;
    };
    std::vector<PendingPulse> pulses;

    struct EchoProgress {
        EchoReport report;
        Clock::time_point started;
        bool ended = false;
    };
    std::optional<EchoProgress> echo;

    DeviceLink Link() { return DeviceLink{*link, status}; }
};

DeviceRegistry::DeviceRegistry(const std::vector<NamedPort>& names,
                               const SafeStateSettings& safeStates)
    : safeStates_(safeStates) {
    for (const NamedPort& named : names) {
        namesByPath_[named.portPath] = named.name;
        pathsByName_[named.name] = named.portPath;
    }
}

DeviceRegistry::~DeviceRegistry() = default;

std::string DeviceRegistry::NameFor(const std::string& portPath) const {
    const auto named = namesByPath_.find(portPath);
    return named != namesByPath_.end() ? named->second : DefaultDeviceName(portPath);
}

KelvoraView DeviceRegistry::ViewOf(const Device& device) {
    return KelvoraView{device.name, device.portPath, true, device.value};
}

std::vector<KelvoraView> DeviceRegistry::All() const {
    std::vector<KelvoraView> all;
    for (const auto& [path, device] : devices_)
        all.push_back(ViewOf(*device));
    for (const auto& [name, path] : pathsByName_) {
        if (devices_.find(path) == devices_.end())
            all.push_back(KelvoraView{name, path, false, {}});
    }
    return all;
}

std::optional<KelvoraView> DeviceRegistry::Find(const std::string& name) const {
    for (const KelvoraView& view : All()) {
        if (view.name == name) return view;
    }
    return std::nullopt;
}

DeviceRegistry::Device* DeviceRegistry::Attached(const std::string& name) {
    for (auto& [path, device] : devices_) {
        if (device->name == name) return device.get();
    }
    return nullptr;
}

std::optional<CommandFailure> DeviceRegistry::Failure(Device& device, const std::string& command) {
    if (device.status == 0) {
        return CommandFailure{"the device answered without the status byte", std::nullopt};
    }
    const StatusCode code = device.status;
    std::string text;
    try {
        BStr detail;
        if (device.link->StatusDetail(code, detail.ReleaseAndGetAddressOf())) {
            text = detail.Narrow();
        } else {
            BStr brief;
            device.link->StatusText(code, brief.ReleaseAndGetAddressOf());
            text = brief.Narrow() + " (" + StatusCodeText(code) + ")";
        }
    } catch (const EOleSysError& failure) {
        text =
            "status " + StatusCodeText(code) + " (its text cannot be read: " + failure.what() + ")";
    }
    LogWarning(device.name + ": " + command + ": " + text);
    // A vanished device is detached at once; the next scan attaches it again if it is back.
    if (code == UsbioStatusDeviceGone) gone_.insert(device.portPath);
    if (code == UsbioStatusTimeout) MarkSilent(device);
    return CommandFailure{text, code};
}

void DeviceRegistry::MarkSilent(Device& device) {
    if (!device.nextSilentRead) {
        LogInfo(device.name + ": it does not answer; its status is read every " +
                std::to_string(SilentReadRetry.count()) + " s until it does");
    }
    device.nextSilentRead = Clock::now() + SilentReadRetry;
}

void DeviceRegistry::SetValue(Device& device, std::optional<std::uint8_t> value) {
    // A device that answered is read at the interval again.
    if (value && device.status == 0) device.nextSilentRead.reset();
    if (!value || value == device.value) return;
    device.value = value;
    const KelvoraView view = ViewOf(device);
    for (DeviceObserver* observer : observers_)
        observer->ValueChanged(view);
}

void DeviceRegistry::Scan(SafeValue safeValue) {
    std::set<std::string> listed;
    try {
        if (!scanner_) {
            scanner_ = std::make_unique<TUSBIOInterface3>();
            scanner_->Connect();
        }
        const BStr guid(DriverInterfaceGuid);
        LONG count = 0;
        scanner_->ListDevices(guid.Get(), &count);
        for (LONG index = 0; index < count; ++index) {
            if (auto path = ListedPortPath(*scanner_, index)) listed.insert(*path);
        }
    } catch (const EOleSysError& failure) {
        // Said once, not on every scan; the scan goes on trying.
        if (!scanFailing_)
            LogError(std::string("the USB devices cannot be listed: ") + failure.what());
        scanFailing_ = true;
        scanner_.reset();
        return;
    }
    if (scanFailing_) LogInfo("the USB devices can be listed again");
    scanFailing_ = false;
    std::vector<std::string> vanished;
    for (const auto& [path, device] : devices_) {
        if (!listed.contains(path)) vanished.push_back(path);
    }
    for (const std::string& path : vanished)
        Detach(path, "unplugged");
    for (auto other = others_.begin(); other != others_.end();) {
        other = listed.contains(other->first) ? std::next(other) : others_.erase(other);
    }
    const auto now = Clock::now();
    for (const std::string& path : listed) {
        if (devices_.contains(path)) continue;
        const auto other = others_.find(path);
        if (other != others_.end() && other->second > now) continue;
        TryAttach(path, safeValue);
    }
}

void DeviceRegistry::TryAttach(const std::string& portPath, SafeValue safeValue) {
    auto device = std::make_unique<Device>();
    device->portPath = portPath;
    device->name = NameFor(portPath);
    StatusCode attached = 0;
    try {
        attached = AttachAtPortPath(device->Link(), portPath);
    } catch (const EOleSysError& failure) {
        LogError("the device at " + portPath + " cannot be reached: " + failure.what());
        others_[portPath] = Clock::now() + AttachRetry;
        return;
    }
    if (attached != 0) {
        const bool wasKnown = others_.contains(portPath);
        if (attached == StatusDeviceNotFound) {
            // Another kind of device: it stays what it is until it is unplugged.
            others_[portPath] = Clock::time_point::max();
            LogDebug("the device at " + portPath + " is no Kelvora");
        } else {
            others_[portPath] = Clock::now() + AttachRetry;
            if (!wasKnown) {
                device->status = attached;
                Failure(*device, "attach");
            }
        }
        return;
    }
    others_.erase(portPath);
    Device& added = *device;
    devices_[portPath] = std::move(device);
    LogInfo(added.name + ": attached at " + portPath);
    if (safeValue) {
        LogInfo(added.name + ": safe state " + std::to_string(*safeValue) + " on attach");
        if (auto failed = Write(added, *safeValue, 0xFF, "safe-state")) {
            const KelvoraView view = ViewOf(added);
            for (DeviceObserver* observer : observers_)
                observer->Failed(view, "safe-state", *failed);
        }
    }
    if (!added.value) SetValue(added, GetOutputStatus(added.Link(), Quiet));
    const KelvoraView view = ViewOf(added);
    for (DeviceObserver* observer : observers_)
        observer->Attached(view);
    if (!gone_.empty()) DropGone();
}

void DeviceRegistry::Detach(const std::string& portPath, const std::string& reason) {
    const auto found = devices_.find(portPath);
    if (found == devices_.end()) return;
    std::unique_ptr<Device> device = std::move(found->second);
    devices_.erase(found);
    LogInfo(device->name + ": detached (" + reason + ")");
    device->value.reset();
    const KelvoraView view{device->name, device->portPath, false, std::nullopt};
    if (!device->pulses.empty()) {
        for (DeviceObserver* observer : observers_) {
            observer->Failed(
                view, "pulse",
                CommandFailure{"the device went away before the pulse ended", std::nullopt});
        }
    }
    if (device->echo) {
        device->echo->report.firstFailure = device->echo->report.firstFailure.value_or(
            CommandFailure{"the device went away", std::nullopt});
        device->echo->report.seconds =
            std::chrono::duration<double>(Clock::now() - device->echo->started).count();
        for (DeviceObserver* observer : observers_)
            observer->EchoFinished(view, device->echo->report);
    }
    for (DeviceObserver* observer : observers_)
        observer->Detached(view);
    // The link closes the device as it goes.
}

void DeviceRegistry::DropGone() {
    const std::set<std::string> gone = std::move(gone_);
    gone_.clear();
    for (const std::string& path : gone)
        Detach(path, "the device is gone");
}

void DeviceRegistry::ReadStatuses() {
    for (auto& [path, device] : devices_) {
        if (device->nextSilentRead && Clock::now() < *device->nextSilentRead) continue;
        const auto value = GetOutputStatus(device->Link(), Quiet);
        if (device->status == UsbioStatusDeviceGone) {
            gone_.insert(path);
        } else if (device->status != device->readStatus) {
            // A failing read is said when it starts and when it ends, not on every read.
            if (device->status != 0) {
                Failure(*device, "status read");
            } else {
                LogInfo(device->name + ": the status reads work again");
            }
        }
        if (device->status == UsbioStatusTimeout) MarkSilent(*device);
        device->readStatus = device->status;
        SetValue(*device, value);
    }
    if (!gone_.empty()) DropGone();
}

std::optional<CommandFailure> DeviceRegistry::Write(Device& device, std::uint8_t wanted,
                                                    std::uint8_t mask, const std::string& command) {
    const OutputsWritten written = WriteOutputs(device.Link(), wanted, mask, Quiet);
    if (!written.Previous) return Failure(device, command);
    if (written.FailedBit >= 0) {
        // The bits below the failed one went through.
        const unsigned doneMask = mask & ((1U << written.FailedBit) - 1);
        SetValue(device,
                 static_cast<std::uint8_t>((*written.Previous & ~doneMask) | (wanted & doneMask)));
        return Failure(device, command);
    }
    SetValue(device, static_cast<std::uint8_t>((*written.Previous & ~mask) | (wanted & mask)));
    return std::nullopt;
}

void DeviceRegistry::WriteSafeValue(std::uint8_t value, const std::string& moment) {
    for (auto& [path, device] : devices_) {
        LogInfo(device->name + ": safe state " + std::to_string(value) + " on " + moment);
        if (auto failed = Write(*device, value, 0xFF, "safe-state")) {
            const KelvoraView view = ViewOf(*device);
            for (DeviceObserver* observer : observers_)
                observer->Failed(view, "safe-state", *failed);
        }
    }
    if (!gone_.empty()) DropGone();
}

namespace {

CommandFailure NotAttached(const std::string& name) {
    return CommandFailure{"no Kelvora named " + name + " is attached", std::nullopt};
}

}  // namespace

std::optional<CommandFailure> DeviceRegistry::ChangeBit(const std::string& name, int bit,
                                                        BitAction action) {
    Device* device = Attached(name);
    if (!device) return NotAttached(name);
    const auto mask = static_cast<std::uint8_t>(1U << bit);
    bool on = action == BitAction::On;
    if (action == BitAction::Toggle) {
        // The device's own state, not the last one seen: another program may have changed it.
        const auto now = GetOutputStatus(device->Link(), Quiet);
        if (!now) {
            auto failed = Failure(*device, "bit/" + std::to_string(bit) + "/set");
            if (!gone_.empty()) DropGone();
            return failed;
        }
        SetValue(*device, now);
        on = (*now & mask) == 0;
    }
    if (on) {
        SetOutputBit(device->Link(), bit, Quiet);
    } else {
        ResetOutputBit(device->Link(), bit, Quiet);
    }
    if (device->status != 0) {
        auto failed = Failure(*device, "bit/" + std::to_string(bit) + "/set");
        if (!gone_.empty()) DropGone();
        return failed;
    }
    // The other bits as last seen; the status reads correct them if another program moved them.
    const std::uint8_t before = device->value.value_or(0);
    if (!device->value) {
        SetValue(*device, GetOutputStatus(device->Link(), Quiet));
    } else {
        SetValue(*device, static_cast<std::uint8_t>(on ? before | mask : before & ~mask));
    }
    return std::nullopt;
}

std::optional<CommandFailure> DeviceRegistry::ChangeOutputs(const std::string& name,
                                                            OutputChange change) {
    Device* device = Attached(name);
    if (!device) return NotAttached(name);
    auto failed = Write(*device, change.value, change.mask, "set");
    if (!gone_.empty()) DropGone();
    return failed;
}

std::optional<CommandFailure> DeviceRegistry::StartPulse(const std::string& name, Pulse pulse) {
    Device* device = Attached(name);
    if (!device) return NotAttached(name);
    for (const auto& pending : device->pulses) {
        if (pending.bit == pulse.bit) {
            return CommandFailure{"bit " + std::to_string(pulse.bit) + " is in a pulse already",
                                  std::nullopt};
        }
    }
    const auto now = GetOutputStatus(device->Link(), Quiet);
    if (!now) {
        auto failed = Failure(*device, "pulse");
        if (!gone_.empty()) DropGone();
        return failed;
    }
    SetValue(*device, now);
    const auto mask = static_cast<std::uint8_t>(1U << pulse.bit);
    const bool wasOn = (*now & mask) != 0;
    if (wasOn) {
        ResetOutputBit(device->Link(), pulse.bit, Quiet);
    } else {
        SetOutputBit(device->Link(), pulse.bit, Quiet);
    }
    if (device->status != 0) {
        auto failed = Failure(*device, "pulse");
        if (!gone_.empty()) DropGone();
        return failed;
    }
    SetValue(*device, static_cast<std::uint8_t>(*now ^ mask));
    device->pulses.push_back(
        {pulse.bit, wasOn, Clock::now() + std::chrono::milliseconds(pulse.ms)});
    return std::nullopt;
}

std::optional<CommandFailure> DeviceRegistry::StartEcho(const std::string& name, EchoRun run) {
    Device* device = Attached(name);
    if (!device) return NotAttached(name);
    if (device->echo)
        return CommandFailure{"an echo test runs on " + name + " already", std::nullopt};
    device->echo.emplace(Device::EchoProgress{});
    device->echo->report.cycles = run.cycles;
    device->echo->started = Clock::now();
    return std::nullopt;
}

std::optional<Clock::time_point> DeviceRegistry::NextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [path, device] : devices_) {
        for (const auto& pending : device->pulses) {
            if (!next || pending.due < *next) next = pending.due;
        }
    }
    return next;
}

bool DeviceRegistry::EchoRunning() const {
    for (const auto& [path, device] : devices_) {
        if (device->echo) return true;
    }
    return false;
}

void DeviceRegistry::RunDue(Clock::time_point now) {
    for (auto& [path, device] : devices_) {
        if (gone_.contains(path)) continue;
        auto& pulses = device->pulses;
        for (auto pending = pulses.begin(); pending != pulses.end();) {
            if (pending->due > now) {
                ++pending;
                continue;
            }
            const int bit = pending->bit;
            const bool restoreOn = pending->restoreOn;
            pending = pulses.erase(pending);
            if (restoreOn) {
                SetOutputBit(device->Link(), bit, Quiet);
            } else {
                ResetOutputBit(device->Link(), bit, Quiet);
            }
            if (device->status != 0) {
                auto failed = Failure(*device, "pulse");
                const KelvoraView view = ViewOf(*device);
                for (DeviceObserver* observer : observers_)
                    observer->Failed(view, "pulse", *failed);
                break;
            }
            const auto mask = static_cast<std::uint8_t>(1U << bit);
            const std::uint8_t before = device->value.value_or(0);
            SetValue(*device,
                     static_cast<std::uint8_t>(restoreOn ? before | mask : before & ~mask));
        }
        if (device->echo && !gone_.contains(path)) RunEchoSlice(*device);
    }
    if (!gone_.empty()) DropGone();
}

void DeviceRegistry::RunEchoSlice(Device& device) {
    EchoReport& report = device.echo->report;
    EchoHost host;
    host.ReportStatus = Quiet;
    host.ProcessPendingEvents = [] {};
    host.Cycles = std::min(EchoSlice, report.cycles - report.run);
    host.Link.emplace(device.Link());
    bool stop = false;
    host.CycleDone = [&](const EchoCycle& cycle) {
        ++report.run;
        if (cycle.Echoed && *cycle.Echoed == cycle.TestValue) {
            ++report.passed;
            return;
        }
        ++report.failed;
        if (cycle.Status == UsbioStatusTimeout || cycle.Status == UsbioStatusDeviceGone)
            stop = true;
        if (!report.firstFailure) {
            if (cycle.Status != 0) {
                report.firstFailure = Failure(device, "echo-test/run");
            } else {
                report.firstFailure = CommandFailure{
                    "cycle " + std::to_string(cycle.Number) + ": the device answered " +
                        (cycle.Echoed ? std::to_string(*cycle.Echoed) : std::string("nothing")) +
                        " for " + std::to_string(cycle.TestValue),
                    std::nullopt};
            }
        }
    };
    RunEchoTest(host);
    if (stop || report.run >= report.cycles) FinishEcho(device);
}

void DeviceRegistry::FinishEcho(Device& device) {
    EchoReport report = device.echo->report;
    report.seconds = std::chrono::duration<double>(Clock::now() - device.echo->started).count();
    device.echo.reset();
    const KelvoraView view = ViewOf(device);
    for (DeviceObserver* observer : observers_)
        observer->EchoFinished(view, report);
}
