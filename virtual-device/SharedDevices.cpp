// SPDX-License-Identifier: MIT
#include "virtual-device/SharedDevices.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kelvora::vdev {

namespace {

// Keeps the state of the virtual devices in a POSIX shared memory segment, so that several
// processes see the same devices. The segment starts with a Header holding the lock, the condition
// variable and the device table, followed by a log area of fixed size for each device. Create
// makes and owns the segment, and Attach maps an existing one by name. Apart from the wait in
// WaitForVanished, the methods do not take the lock themselves: a caller holds a Lock around the
// calls that must see or leave a consistent state.
constexpr std::uint32_t kMagic = 0x4B56'4456;  // a segment of ours, laid out as below

// Takes the error number as an argument because cleanup calls made before the throw may change
// errno.
std::runtime_error SystemError(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

// Every process reads this layout straight from the mapping, so it must hold plain data without
// pointers and be the same in each of them. No Header is constructed in the segment: Create
// assigns the fields, and the rest is zero from ftruncate. A new member whose default is not zero
// therefore has to be set in Create as well.
struct SharedDevices::Header {
    std::uint32_t magic = 0;
    std::uint32_t deviceCount = 0;
    pthread_mutex_t lock{};
    pthread_cond_t vanished{};
    bool stopping = false;
    // Off: requests are counted, not recorded, so that no process's memory grows with them.
    bool keepLog = true;
    SharedDevice devices[kSharedDevicesMax]{};
};

// Flattens Faults into plain fields, since a container's heap pointers mean nothing in another
// process. Each optional becomes a flag and a value, which keeps "not given" apart from a given 0.
SharedFaults SharedFaults::From(const Faults& faults) {
    SharedFaults shared{};
    shared.hasUnplugAfter = faults.unplugAfter.has_value();
    shared.unplugAfter = faults.unplugAfter.value_or(0);
    shared.unplugAtDescriptorRead = faults.unplugAtDescriptorRead;
    for (const std::uint8_t request : faults.stalledRequests) {
        // One bit for each request code: code 10 sets bit 2 (mask 4) of byte 1.
        shared.stalled[request / 8] =
            static_cast<std::uint8_t>(shared.stalled[request / 8] | (1U << (request % 8)));
    }
    shared.hasWrongEchoAt = faults.wrongEchoAt.has_value();
    shared.wrongEchoAt = faults.wrongEchoAt.value_or(0);
    shared.hasDescriptorLength = faults.descriptorLength.has_value();
    shared.descriptorLength = static_cast<std::uint32_t>(faults.descriptorLength.value_or(0));
    shared.hasAnswerLength = faults.answerLength.has_value();
    shared.answerLength = static_cast<std::uint32_t>(faults.answerLength.value_or(0));
    shared.delayMs = faults.delayMs;
    shared.hasSilentAfter = faults.silentAfter.has_value();
    shared.silentAfter = faults.silentAfter.value_or(0);
    return shared;
}

// The inverse of From: a value whose flag is off is ignored and its optional stays empty.
Faults SharedFaults::ToFaults() const {
    Faults faults;
    if (hasUnplugAfter) faults.unplugAfter = unplugAfter;
    faults.unplugAtDescriptorRead = unplugAtDescriptorRead;
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
    // loop would never end.
    for (unsigned request = 0; request < 256; ++request) {
        if ((stalled[request / 8] & (1U << (request % 8))) != 0) {
            faults.stalledRequests.insert(static_cast<std::uint8_t>(request));
        }
    }
    if (hasWrongEchoAt) faults.wrongEchoAt = wrongEchoAt;
    if (hasDescriptorLength) faults.descriptorLength = descriptorLength;
    if (hasAnswerLength) faults.answerLength = answerLength;
    faults.delayMs = delayMs;
    if (hasSilentAfter) faults.silentAfter = silentAfter;
    return faults;
}

namespace {

constexpr std::size_t kPage = 4096;
// Rounds up to whole pages so that the logs start on a page boundary: 5000 bytes would become
// 8192, while exactly 4096 would stay 4096.
constexpr std::size_t kHeaderBytes = (sizeof(SharedDevices::Header) + kPage - 1) / kPage * kPage;
constexpr std::size_t kSegmentBytes =
    kHeaderBytes + kSharedDevicesMax * kSharedLogCapacity * sizeof(SharedRecord);

// Returns null on failure and leaves errno for the caller to save. Create and Attach both map
// kSegmentBytes, so the log offsets agree in all processes.
void* Map(int fd) {
    // Only the pages written to take memory: the logs are mostly untouched.
    void* mapping =
        mmap(nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

}  // namespace

SharedDevices::SharedDevices(std::string name, void* mapping, bool owner)
    : name_(std::move(name)), mapping_(mapping), owner_(owner) {}

// Empties the source so that its destructor neither unmaps nor unlinks what now belongs to the new
// object.
SharedDevices::SharedDevices(SharedDevices&& other) noexcept
    : name_(std::move(other.name_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      owner_(std::exchange(other.owner_, false)) {}

SharedDevices::~SharedDevices() {
    if (mapping_ != nullptr) {
        munmap(mapping_, kSegmentBytes);
    }
    // Unlinking removes only the name. Processes that have the segment mapped can go on using it
    // until they unmap it.
    if (owner_) {
        shm_unlink(name_.c_str());
    }
}

SharedDevices SharedDevices::Create() {
    // Keeps the names of several segments made by one process apart: process 4321 gets names
    // ending in "-4321-0", then "-4321-1".
    static std::atomic<unsigned> made{0};
    const std::string name = "/kelvora-virtual-devices-" + std::to_string(getpid()) + "-" +
                             std::to_string(made.fetch_add(1));
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // The name holds this process's ID, which no other live process has: the segment was
        // left by a launcher that had the same ID and was killed before it could remove it.
        shm_unlink(name.c_str());
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        throw SystemError("cannot make the shared device state " + name, errno);
    }
    // A new segment has length zero, and touching a mapping beyond its end raises SIGBUS. Growing
    // it also fills it with zeros, which the device table relies on.
    if (ftruncate(fd, static_cast<off_t>(kSegmentBytes)) != 0) {
        const int error = errno;
        close(fd);
        shm_unlink(name.c_str());
        throw SystemError("cannot size the shared device state", error);
    }
    void* mapping = Map(fd);
    const int mapError = errno;
    // The mapping stays valid without the descriptor. errno was saved just before, because close
    // may change it.
    close(fd);
    if (mapping == nullptr) {
        shm_unlink(name.c_str());
        throw SystemError("cannot map the shared device state", mapError);
    }
    // From here on the destructor unmaps and unlinks, so a later failure needs no cleanup by hand.
    SharedDevices shared(name, mapping, true);
    Header& head = shared.Head();
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    // By default a mutex may be used only within the process that made it; this one is locked by
    // every process that attaches.
    pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    // Without this, a process killed while holding the lock would leave all the others waiting
    // forever.
    pthread_mutexattr_setrobust(&mutexAttributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&head.lock, &mutexAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    pthread_condattr_setpshared(&conditionAttributes, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&head.vanished, &conditionAttributes);
    pthread_condattr_destroy(&conditionAttributes);
    head.deviceCount = 0;
    head.stopping = false;
    head.keepLog = true;
    // Set last, after the lock and the other fields are ready, since Attach accepts a segment by
    // this value.
    head.magic = kMagic;
    return shared;
}

SharedDevices SharedDevices::Attach(const std::string& name) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        throw SystemError("cannot open the shared device state " + name, errno);
    }
    void* mapping = Map(fd);
    const int mapError = errno;
    close(fd);
    if (mapping == nullptr) {
        throw SystemError("cannot map the shared device state " + name, mapError);
    }
    SharedDevices shared(name, mapping, false);
    // `shared` already owns the mapping, so throwing here unmaps it. It is not the owner of the
    // name, which therefore stays.
    if (shared.Head().magic != kMagic) {
        throw std::runtime_error(name + " is no shared device state of this launcher");
    }
    return shared;
}

SharedDevices::Header& SharedDevices::Head() const {
    return *static_cast<Header*>(mapping_);
}

// EOWNERDEAD still means that the lock was obtained. If it were then released without being marked
// consistent, every later attempt to lock it would fail for all processes.
SharedDevices::Lock::Lock(const SharedDevices& shared) : mutex_(&shared.Head().lock) {
    if (pthread_mutex_lock(mutex_) == EOWNERDEAD) {
        // A process died within a request; what it left is whole enough for the next.
        pthread_mutex_consistent(mutex_);
    }
}

SharedDevices::Lock::~Lock() {
    pthread_mutex_unlock(mutex_);
}

std::size_t SharedDevices::DeviceCount() const {
    return Head().deviceCount;
}

// Returns the device's position, starting at 0. Entries are not removed again, so a position stays
// valid for the life of the segment.
std::size_t SharedDevices::AddDevice(std::uint16_t vendor, std::uint16_t product,
                                     const Faults& faults) {
    Header& head = Head();
    if (head.deviceCount >= kSharedDevicesMax) {
        throw std::length_error("the launcher serves at most " + std::to_string(kSharedDevicesMax) +
                                " devices");
    }
    SharedDevice& device = head.devices[head.deviceCount];
    device = SharedDevice{};
    device.vendor = vendor;
    device.product = product;
    device.faults = SharedFaults::From(faults);
    return head.deviceCount++;
}

// Checks against the number of devices added, not the table size, so an unused slot is out of
// range too. The reference points into the mapping and must not outlive this object.
SharedDevice& SharedDevices::Device(std::size_t device) const {
    if (device >= Head().deviceCount) {
        throw std::out_of_range("virtual device " + std::to_string(device) +
                                " is not in the shared state");
    }
    return Head().devices[device];
}

namespace {

// Counts in records, not bytes: device 2 starts 2 * kSharedLogCapacity records into the log area.
// There is no range check here; callers go through Device first.
SharedRecord* LogOf(void* mapping, std::size_t device) {
    auto* bytes = static_cast<unsigned char*>(mapping) + kHeaderBytes;
    // The segment's log area holds SharedRecords, laid out device after device.
    return reinterpret_cast<SharedRecord*>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
               bytes) +
           device * kSharedLogCapacity;
}

}  // namespace

// The count before the increment is also the slot to fill. A full log keeps its earliest records
// and drops new ones, while requestCount goes on counting.
void SharedDevices::Record(std::size_t device, const SetupPacket& setup, Reply::Kind result) const {
    SharedDevice& shared = Device(device);
    if (Head().keepLog && shared.requestCount < kSharedLogCapacity) {
        LogOf(mapping_, device)[shared.requestCount] =
            SharedRecord{setup.requestType, setup.request, static_cast<std::uint8_t>(result),
                         setup.value,       setup.index,   setup.length};
    }
    ++shared.requestCount;
}

void SharedDevices::KeepLog(bool keep) const {
    Head().keepLog = keep;
}

// Returns the records from position `first` on: with 5 recorded and `first` 3, those at 3 and 4.
// When nothing newer is there the result is empty, so a poller can pass the number it has already
// read. With logging off it is always empty, because requestCount then says nothing about filled
// slots.
std::vector<RequestRecord> SharedDevices::Requests(std::size_t device, std::size_t first) const {
    const SharedDevice& shared = Device(device);
    const auto recorded = Head().keepLog ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                               shared.requestCount, kSharedLogCapacity))
                                         : 0;
    std::vector<RequestRecord> requests;
    const SharedRecord* log = LogOf(mapping_, device);
    for (std::size_t at = first; at < recorded; ++at) {
        const SharedRecord& record = log[at];
        requests.push_back(
            RequestRecord{record.type, record.request, record.value, record.index, record.length,
                          FirmwareModel::ResultName(static_cast<Reply::Kind>(record.result))});
    }
    return requests;
}

// The flag is set before the broadcast and stays set, so a waiter that arrives later still sees
// it. Hold the lock here, or the signal can fall between a waiter's check and its sleep.
void SharedDevices::AnnounceVanished(std::size_t device) const {
    Device(device).vanishedUnseen = true;
    pthread_cond_broadcast(&Head().vanished);
}

// The unused parameter makes the caller show that it holds the lock, which is released during the
// sleep and held again on return. The loop rechecks after each wakeup, as one can come without
// cause. A stop takes precedence over a vanished device. vanishedUnseen is not cleared here, so
// until someone clears it the next call returns true at once.
bool SharedDevices::WaitForVanished(Lock& /*lock*/) const {
    Header& head = Head();
    for (;;) {
        if (head.stopping) return false;
        for (std::size_t device = 0; device < head.deviceCount; ++device) {
            if (head.devices[device].vanishedUnseen) return true;
        }
        // The wait takes the lock again before it returns, so it can find a dead owner just as
        // Lock can.
        if (pthread_cond_wait(&head.vanished, &head.lock) == EOWNERDEAD) {
            pthread_mutex_consistent(&head.lock);
        }
    }
}

// Wakes the waiters in all processes. Nothing here resets the flag, so later waits return false
// immediately.
void SharedDevices::Stop() const {
    Head().stopping = true;
    pthread_cond_broadcast(&Head().vanished);
}

}  // namespace kelvora::vdev
