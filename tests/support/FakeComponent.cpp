// SPDX-License-Identifier: MIT
#include "tests/support/FakeComponent.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace kelvora::testing {

// Builds component instances whose answers come from a script the test owns, and logs what is
// asked of them. A registration publishes the script through a file-wide pointer and registers a
// class factory; each object the factory makes then keeps its own reference to that script. The
// scripted component methods mostly share one path: log the call, return a scripted COM failure if
// there is one, check the pointers, then answer from the script. One mutex guards the log and the
// counters, but not the script's settings, which are to be in place before calls begin on several
// threads.
std::vector<std::uint8_t> DescriptorWithIds(std::uint16_t vendor, std::uint16_t product) {
    return {18,
            1,
            0x10,
            0x01,
            0xFF,
            0,
            0,
            8,
            static_cast<std::uint8_t>(vendor & 0xFF),
            static_cast<std::uint8_t>(vendor >> 8),
            static_cast<std::uint8_t>(product & 0xFF),
            static_cast<std::uint8_t>(product >> 8),
            0x00,
            0x01,
            0,
            0,
            0,
            1};
}

// Used when the script has no statusText function, and callable by tests to work out the expected
// text. The result has a fixed length of 18 characters, as in "text of 0xE0002FFF", so it fits the
// buffer.
std::string DefaultStatusText(StatusCode status) {
    char text[32];
    std::snprintf(text, sizeof text, "text of 0x%08X", static_cast<unsigned>(status));
    return text;
}

std::string DefaultStatusDetail(StatusCode status) {
    char text[32];
    std::snprintf(text, sizeof text, "detail of 0x%08X", static_cast<unsigned>(status));
    return text;
}

// Skips the "#<instance> " prefix, then needs the method name to be followed by "(" or the end of
// the entry. "#2 DetachDevice" is found for "DetachDevice", while asking for "Status" does not
// find "#2 StatusText(0x00000000)". Calls of all instances are returned together, in log order.
std::vector<std::string> FakeComponentScript::CallsOf(const std::string& method) const {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        const auto space = call.find(' ');
        if (call.compare(space + 1, method.size(), method) == 0 &&
            (call.size() == space + 1 + method.size() || call[space + 1 + method.size()] == '(')) {
            found.push_back(call);
        }
    }
    return found;
}

namespace {

// Not owned. The factory function takes no script argument, so this is how it finds one; null
// outside a registration's lifetime.
FakeComponentScript* activeScript = nullptr;
// The script's records and counts, for instances used on several threads at once.
std::mutex recordMutex;
// Set anew by each registration and read at every QueryInterface, so it also governs instances
// made earlier.
FakeComponentRegistration::Offer offered = FakeComponentRegistration::Offer::Interface;

// Numbers instances from 1. Counting and reading happen under one lock, so two threads cannot get
// the same number.
int MadeInstance(FakeComponentScript& script) {
    const std::lock_guard lock(recordMutex);
    ++script.instancesAlive;
    return ++script.instancesMade;
}

class FakeComponent final : public ComObject<WithDispatch<IUSBIOInterface3>, IUSBIOStatusDetail,
                                             IConnectionPointContainer, IUSBIODeviceLocation> {
  public:
    // The instance number is fixed in the initialiser list because the log call in the body
    // already prints it.
    explicit FakeComponent(FakeComponentScript& script)
        : script_(script), instance_(MadeInstance(script)) {
        events_ = MakeComObject<ConnectionPoint>(DIID_IUSBIOInterface3Events, this);
        LogEverything([] { return std::string("made"); });
    }
    FakeComponent(const FakeComponent&) = delete;
    FakeComponent& operator=(const FakeComponent&) = delete;
    ~FakeComponent() override {
        // The point was given this object's address in the constructor, so it is told while the
        // object still exists.
        events_->ContainerGone();
        {
            // The inner block releases the lock before the log call below, which takes the same
            // non-recursive mutex and would otherwise deadlock.
            const std::lock_guard lock(recordMutex);
            --script_.instancesAlive;
        }
        LogEverything([] { return std::string("destroyed"); });
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points) *points = nullptr;
        return E_NOTIMPL;
    }

    // Answers first and logs second, so that the entry can carry " failed". The NoObject case
    // returns S_OK and is therefore logged like a success.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        const HRESULT answered = Answer(iid, object);
        LogEverything([&] {
            return "QueryInterface(" + InterfaceName(iid) + ")" +
                   (SUCCEEDED(answered) ? "" : " failed");
        });
        return answered;
    }

    // Applies the script's refusals before the base class sees the request. Only the named
    // interface is held back: under WithoutInterface a request for IUnknown still succeeds, so
    // creation can work and the later query fail.
    HRESULT Answer(REFIID iid, void** object) {
        if (iid == IID_IUSBIOInterface3 &&
            offered == FakeComponentRegistration::Offer::WithoutInterface) {
            if (object) *object = nullptr;
            return E_NOINTERFACE;
        }
        if (iid == IID_IUSBIOInterface3 && offered == FakeComponentRegistration::Offer::NoObject) {
            if (object) *object = nullptr;
            return S_OK;
        }
        if (iid == IID_IUSBIODeviceLocation && !script_.offerLocation) {
            if (object) *object = nullptr;
            return E_NOINTERFACE;
        }
        if (iid == IID_IUSBIOStatusDetail && !script_.offerStatusDetail) {
            if (object) *object = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, object);
    }

    // Every successful call makes a new CountingPoint, but all of them forward to the single
    // events_ point, so a cookie from one can be given back through another.
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        LogEverything([&] { return "FindConnectionPoint(" + InterfaceName(iid) + ")"; });
        if (!point) return E_POINTER;
        *point = nullptr;
        if (!script_.offerEvents || iid != DIID_IUSBIOInterface3Events)
            return CONNECT_E_NOCONNECTION;
        *point = new CountingPoint(*this);
        return S_OK;
    }

    // The GUID is logged but does not filter the list. With two devices and a listedCount of 5,
    // the caller is told 5, and attaching indexes 2 to 4 then gets the out-of-list status.
    HRESULT ListDevices(BSTR guid, LONG* count) override {
        Log([&] { return std::string("ListDevices(" + BstrToNarrow(guid) + ")"); });
        if (auto failure = Failure("ListDevices")) return *failure;
        if (!count) return E_POINTER;
        *count = script_.listedCount.value_or(static_cast<LONG>(script_.devices.size()));
        return S_OK;
    }

    HRESULT AttachDevice(LONG index, StatusCode* status) override {
        Log([&] { return std::string("AttachDevice(" + std::to_string(index) + ")"); });
        if (auto failure = Failure("AttachDevice")) return *failure;
        if (!status) return E_POINTER;
        // A bad index is a device-level error: the call itself returns S_OK and the status carries
        // the failure, so callers have to check both.
        if (index < 0 || static_cast<std::size_t>(index) >= script_.devices.size()) {
            *status = 0xE0002FFF;
            return S_OK;
        }
        *status = script_.devices[static_cast<std::size_t>(index)].attachStatus;
        // Set only on status 0; a failed attach leaves an earlier attachment of this instance in
        // place.
        if (*status == 0) attached_ = index;
        return S_OK;
    }

    // Succeeds with nothing attached as well. A scripted failure returns before the reset, so the
    // device stays attached.
    HRESULT DetachDevice() override {
        Log([&] { return std::string("DetachDevice"); });
        if (auto failure = Failure("DetachDevice")) return *failure;
        attached_.reset();
        return S_OK;
    }

    HRESULT ReadDeviceDescriptor(SAFEARRAY** array, LONG* count, StatusCode* status) override {
        // The count is logged as passed in, with -1 for a null pointer, since the pointer check
        // comes later.
        Log([&] {
            return std::string("ReadDeviceDescriptor(" + std::to_string(count ? *count : -1) + ")");
        });
        if (auto failure = Failure("ReadDeviceDescriptor")) return *failure;
        if (!array || !count || !status) return E_POINTER;
        if (!attached_) {
            *status = 0xE0002FFE;
            return S_OK;
        }
        // The index was checked when the device was attached, so the script's device list must not
        // shrink while an instance is attached.
        const FakeDevice& device = script_.devices[static_cast<std::size_t>(*attached_)];
        *status = device.descriptorStatus;
        // On a scripted status the caller's array and count stay as they were.
        if (*status != 0) return S_OK;
        Write(array, device.descriptor, std::nullopt);
        *count = device.descriptorCountBack.value_or(static_cast<LONG>(device.descriptor.size()));
        return S_OK;
    }

    HRESULT ControlInRequest(SAFEARRAY** array, LONG* count, LONG recipient, LONG requestType,
                             LONG flags, LONG reserved, LONG request, LONG value, LONG index,
                             StatusCode* status) override {
        ControlRequest seen;
        seen.instance = instance_;
        seen.recipient = recipient;
        seen.requestType = requestType;
        seen.flags = flags;
        seen.reserved = reserved;
        seen.request = request;
        seen.value = value;
        seen.index = index;
        seen.count = count ? *count : -1;
        seen.arrayPresent = array && *array;
        seen.arrayElements = array ? SafeArrayElementCount(*array) : 0;
        seen.device = attached_.value_or(-1);
        if (script_.recordCalls) {
            const std::lock_guard lock(recordMutex);
            script_.controlRequests.push_back(seen);
        }
        // Exactly one of the two forms is logged per call. The short one holds request, value,
        // index and count, as in "#1 ControlInRequest(3,37,0,2)".
        if (script_.recordEverything) {
            LogEverything([&] {
                return "ControlInRequest(array of " + std::to_string(seen.arrayElements) +
                       ", count " + std::to_string(seen.count) + ", " + std::to_string(recipient) +
                       "," + std::to_string(requestType) + "," + std::to_string(flags) + "," +
                       std::to_string(reserved) + ", request " + std::to_string(request) +
                       ", value " + std::to_string(value) + ", index " + std::to_string(index) +
                       ")";
            });
        } else {
            Log([&] {
                return std::string("ControlInRequest(" + std::to_string(request) + "," +
                                   std::to_string(value) + "," + std::to_string(index) + "," +
                                   std::to_string(seen.count) + ")");
            });
        }
        if (auto failure = Failure("ControlInRequest")) return *failure;
        if (!array || !count || !status) return E_POINTER;
        ControlAnswer answer;
        // Runs without the mutex held, so an answer function used by instances on several threads
        // must cope with concurrent calls.
        if (script_.answerControlIn) {
            answer = script_.answerControlIn(seen);
        } else {
            // A value of 0x1234 with a count of 2 gives the bytes 34 00; a count of 1 gives just
            // 34, and zero or a negative count gives none.
            answer.bytes = {static_cast<std::uint8_t>(value & 0xFF), 0};
            answer.bytes.resize(
                static_cast<std::size_t>(std::max<LONG>(0, std::min<LONG>(*count, 2))));
        }
        *status = answer.status;
        // Any other status leaves the caller's array and count untouched, even if the answer holds
        // bytes.
        if (answer.status == 0) {
            Write(array, answer.bytes, answer.replaceArrayWith);
            *count = answer.countBack.value_or(static_cast<LONG>(answer.bytes.size()));
        }
        return S_OK;
    }

    HRESULT DeviceLocation(LONG deviceNumber, LONG* busNumber, BSTR* portPath,
                           StatusCode* status) override {
        Log([&] { return std::string("DeviceLocation(" + std::to_string(deviceNumber) + ")"); });
        if (auto failure = Failure("DeviceLocation")) return *failure;
        if (!busNumber || !portPath || !status) return E_POINTER;
        // Needs no attached device, only a number within the list. Outside it all three outputs
        // are still filled in, and the call returns S_OK.
        if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= script_.devices.size()) {
            *busNumber = 0;
            *portPath = SysAllocStringFromUtf8("");
            *status = UsbioStatusIndexOutsideList;
            return S_OK;
        }
        // Without scripted ports, device 0 gets "1" and device 1 gets "2"; the bus number is
        // handed back separately.
        const std::string& ports = script_.devices[static_cast<std::size_t>(deviceNumber)].ports;
        *busNumber = 1;
        *portPath =
            SysAllocStringFromUtf8(ports.empty() ? std::to_string(deviceNumber + 1) : ports);
        *status = 0;
        return S_OK;
    }

    // The code is formatted as eight hex digits for the log, so a test can look for
    // "StatusText(0xE0002FFF)" whatever text the script returns.
    HRESULT StatusText(StatusCode status, BSTR* text) override {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        Log([&] { return std::string("StatusText(") + code + ")"; });
        if (auto failure = Failure("StatusText")) return *failure;
        if (!text) return E_POINTER;
        *text = SysAllocStringFromUtf8(script_.statusText ? script_.statusText(status)
                                                          : DefaultStatusText(status));
        return S_OK;
    }

    HRESULT StatusDetail(StatusCode status, BSTR* text) override {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        Log([&] { return std::string("StatusDetail(") + code + ")"; });
        if (auto failure = Failure("StatusDetail")) return *failure;
        if (!text) return E_POINTER;
        *text = SysAllocStringFromUtf8(script_.statusDetail ? script_.statusDetail(status)
                                                            : DefaultStatusDetail(status));
        return S_OK;
    }

  private:
    // Counts Advise and Unadvise so that tests can see the wrapper's subscription.
    class CountingPoint final : public ComObject<IConnectionPoint> {
      public:
        // Holds a reference on the component, because every method goes through its events_ and
        // script_. A caller that keeps only the point thus keeps the component alive and counted
        // in instancesAlive. The component keeps no pointer back, so no reference cycle arises.
        explicit CountingPoint(FakeComponent& owner) : owner_(&owner) { owner_->AddRef(); }
        CountingPoint(const CountingPoint&) = delete;
        CountingPoint& operator=(const CountingPoint&) = delete;
        ~CountingPoint() override { owner_->Release(); }
        HRESULT GetConnectionInterface(IID* iid) override {
            return owner_->events_->GetConnectionInterface(iid);
        }
        HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
            return owner_->events_->GetConnectionPointContainer(container);
        }
        HRESULT EnumConnections(IEnumConnections** connections) override {
            return owner_->events_->EnumConnections(connections);
        }
        // Forwards first and counts only a success, whereas the log entry is written either way.
        // The lock ends with the if block, before the log call takes it again.
        HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
            const HRESULT hr = owner_->events_->Advise(sink, cookie);
            if (SUCCEEDED(hr)) {
                const std::lock_guard lock(recordMutex);
                ++owner_->script_.sinksAdvised;
            }
            owner_->LogEverything([] { return std::string("Advise"); });
            return hr;
        }
        // Counted like Advise, so equal sinksAdvised and sinksUnadvised mean that every successful
        // subscription was ended.
        HRESULT Unadvise(DWORD cookie) override {
            const HRESULT hr = owner_->events_->Unadvise(cookie);
            if (SUCCEEDED(hr)) {
                const std::lock_guard lock(recordMutex);
                ++owner_->script_.sinksUnadvised;
            }
            owner_->LogEverything([] { return std::string("Unadvise"); });
            return hr;
        }

      private:
        FakeComponent* owner_;
    };

    // Takes a function that makes the entry, so that nothing is built when calls aren't kept.
    template <typename Describe>
    void Log(Describe describe) {
        if (!script_.recordCalls) return;
        // The entry is built before the lock is taken, which keeps the locked part to the append.
        std::string entry = "#" + std::to_string(instance_) + " " + describe();
        const std::lock_guard lock(recordMutex);
        script_.calls.push_back(std::move(entry));
    }

    template <typename Describe>
    void LogEverything(Describe describe) {
        // Needs both flags: with recordCalls off, Log drops the entry even when recordEverything
        // is on.
        if (script_.recordEverything) Log(describe);
    }

    static std::string InterfaceName(REFIID iid) {
        const std::pair<const IID*, const char*> known[] = {
            {&IID_IUnknown, "IUnknown"},
            {&IID_IUSBIOInterface3, "IUSBIOInterface3"},
            {&IID_IUSBIOStatusDetail, "IUSBIOStatusDetail"},
            {&IID_IConnectionPointContainer, "IConnectionPointContainer"},
            {&DIID_IUSBIOInterface3Events, "IUSBIOInterface3Events"},
        };
        for (const auto& [id, name] : known) {
            if (iid == *id) return name;
        }
        // Also the answer for IUSBIODeviceLocation, which is not in the table.
        return "another interface";
    }

    // Looks up the plain method name, such as "AttachDevice"; no result means the method goes on.
    // Callers test whether there is a result, not its code, so even a scripted S_OK ends the call
    // early with the outputs unset.
    std::optional<HRESULT> Failure(const std::string& method) {
        const auto found = script_.failures.find(method);
        if (found == script_.failures.end()) return std::nullopt;
        if (!found->second.description.empty()) {
            return ReportError(found->second.code, "FakeComponent", found->second.description);
        }
        return found->second.code;
    }

    // Writes `bytes` into the caller's array, replacing it as the real component would when it
    // is missing, too small, or when the script says so.
    static void Write(SAFEARRAY** array, const std::vector<std::uint8_t>& bytes,
                      std::optional<ULONG> replaceWith) {
        const auto needed = static_cast<ULONG>(bytes.size());
        // An 18-byte descriptor is written into a 4096-element array as it stands, but a 4-element
        // array gives way to a new one of 18. The caller's pointer then changes, and the caller
        // has to destroy the new array.
        if (replaceWith || !*array || SafeArrayElementCount(*array) < needed) {
            SafeArrayDestroy(*array);
            *array = SafeArrayCreateVector(VT_UI1, 0, replaceWith.value_or(needed));
        }
        // Elements after the last byte written keep their contents when the array is reused, so
        // the count tells the caller how much is new.
        for (LONG i = 0; i < static_cast<LONG>(bytes.size()); ++i) {
            std::uint8_t byte = bytes[static_cast<std::size_t>(i)];
            SafeArrayPutElement(*array, &i, &byte);
        }
    }

    // Not owned. The destructor still writes to it, so the script must outlive every instance.
    FakeComponentScript& script_;
    int instance_;
    // Index into the script's devices, empty when none is attached. Each instance has its own, so
    // two instances can have the same device attached.
    std::optional<LONG> attached_;
    ComPtr<ConnectionPoint> events_;
};

IUnknown* CreateFake(HRESULT* failure) {
    // Reached when a factory is used after its registration has ended.
    if (!activeScript) {
        *failure = E_UNEXPECTED;
        return nullptr;
    }
    // The class inherits IUnknown through several interfaces, so the cast has to name one of them
    // to be unambiguous.
    return static_cast<IUSBIOInterface3*>(new FakeComponent(*activeScript));
}

}  // namespace

FakeComponentRegistration::FakeComponentRegistration(FakeComponentScript& script, Offer offer) {
    // Script and offer are set before the class is registered, so the first instance finds both.
    // They are shared by the whole file, so a second registration alive at the same time would
    // take over the first one's.
    activeScript = &script;
    offered = offer;
    auto factory = MakeClassFactory(CreateFake);
    CoRegisterClassObject(CLSID_USBIOInterface3, factory.Get(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie_);
}

FakeComponentRegistration::~FakeComponentRegistration() {
    // Revoked before the pointer is cleared, so the runtime stops handing out the factory while a
    // script is still active. Instances already made keep working through their own reference.
    CoRevokeClassObject(cookie_);
    activeScript = nullptr;
}

}  // namespace kelvora::testing
