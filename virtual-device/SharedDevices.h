// SPDX-License-Identifier: MIT
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual-device/Faults.h"
#include "virtual-device/FirmwareModel.h"
#include "virtual-device/RequestRecord.h"

namespace kelvora::vdev {

// The devices' state in memory that the launcher makes and every process of its command maps:
// the usbfs preload library answers each process's requests from it, so that the report and
// several processes see one device. Plain data only, guarded by one process-shared lock.
inline constexpr std::size_t kSharedDevicesMax = 64;
// Requests recorded per device; later ones are counted, not recorded.
inline constexpr std::size_t kSharedLogCapacity = std::size_t{1} << 20;
// Names the segment (for shm_open) in the command's environment.
inline constexpr const char* kSharedDevicesVariable = "KELVORA_VIRTUAL_DEVICES";

// Faults as plain data.
struct SharedFaults {
    static SharedFaults From(const Faults& faults);
    Faults ToFaults() const;

    bool hasUnplugAfter, unplugAtDescriptorRead, hasWrongEchoAt, hasDescriptorLength,
        hasAnswerLength, hasSilentAfter;
    unsigned unplugAfter, wrongEchoAt, delayMs, silentAfter;
    std::uint32_t descriptorLength, answerLength;
    std::uint8_t stalled[32];  // a bit per request code
};

struct SharedRecord {
    std::uint8_t type, request, result;  // result: a Reply::Kind
    std::uint16_t value, index, length;
};

// An answer chosen for one coming request, whatever the faults say: the fuzzer's way to pick the
// device's behaviour request by request.
struct ScriptedAnswer {
    enum class Kind : std::uint8_t { AsUsual, Stall, Silent, Unplug, WrongEcho, CutTo };
    Kind kind;
    std::uint16_t length;  // CutTo: the answer's length (padded with zeros, within wLength)
};
inline constexpr std::size_t kScriptedAnswersMax = 64;

struct SharedDevice {
    char node[32]{};  // /dev/bus/usb/BBB/DDD
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    // Grows at every plug-in: a file opened before reaches nothing any more.
    std::uint32_t generation = 0;
    bool present = false;
    // Gone by a fault in some process; the launcher takes it off the bus and clears this.
    bool vanishedUnseen = false;
    FirmwareState firmware{};
    SharedFaults faults{};
    std::uint64_t requestCount = 0;  // recorded or only counted
    // The next requests' answers: script[scriptNext] up to scriptLength, then the faults again.
    ScriptedAnswer script[kScriptedAnswersMax]{};
    std::uint32_t scriptLength = 0;
    std::uint32_t scriptNext = 0;
};

class SharedDevices {
  public:
    // Makes a new segment (the launcher); it is removed when this goes. Throws
    // std::runtime_error.
    static SharedDevices Create();
    // Maps the segment of that name (a process of the command). Throws std::runtime_error.
    static SharedDevices Attach(const std::string& name);
    ~SharedDevices();
    SharedDevices(SharedDevices&& other) noexcept;
    SharedDevices& operator=(SharedDevices&&) = delete;
    SharedDevices(const SharedDevices&) = delete;
    SharedDevices& operator=(const SharedDevices&) = delete;

    const std::string& Name() const { return name_; }

    // Holds the lock; a process that died holding it leaves the state as it was.
    class Lock {
      public:
        explicit Lock(const SharedDevices& shared);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pthread_mutex_t* mutex_;
    };

    // With the lock held:
    std::size_t DeviceCount() const;
    // Adds a device (the launcher, before any client); returns its position.
    std::size_t AddDevice(std::uint16_t vendor, std::uint16_t product, const Faults& faults);
    SharedDevice& Device(std::size_t device) const;
    void Record(std::size_t device, const SetupPacket& setup, Reply::Kind result) const;
    // Whether Record keeps the requests (the default) or only counts them, as when nothing
    // will read them: each record is written into the segment by the process that made the
    // request, so a kept log grows that process's resident memory by about 10 KiB per 1,000.
    void KeepLog(bool keep) const;
    std::vector<RequestRecord> Requests(std::size_t device, std::size_t first) const;
    // A client saw the device vanish by a fault: wakes the launcher's WaitForVanished.
    void AnnounceVanished(std::size_t device) const;
    // The launcher: waits (the lock held by `lock`, released meanwhile) until a device vanished
    // by a fault or Stop is called; returns false once stopped.
    bool WaitForVanished(Lock& lock) const;
    void Stop() const;

    struct Header;  // the segment's layout

  private:
    SharedDevices(std::string name, void* mapping, bool owner);
    Header& Head() const;

    std::string name_;
    void* mapping_ = nullptr;
    bool owner_ = false;
};

}  // namespace kelvora::vdev
