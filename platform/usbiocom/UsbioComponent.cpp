// SPDX-License-Identifier: MIT
#include "platform/usbiocom/UsbioComponent.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <libusb.h>

#include "platform/usbiocom/ByteArrayDelivery.h"
#include "platform/usbiocom/ControlRequestSetup.h"
#include "platform/usbiocom/LibusbLibrary.h"
#include "platform/usbiocom/UsbioStatus.h"

namespace {

// Implements the component's COM calls over a shared libusb session: listing devices, attaching
// one, reading its device descriptor and sending control-in requests. A caller lists first,
// because device numbers index devices_, and then attaches, because transfers go over the handle
// in attached_. A missing out pointer gives a failing HRESULT with error info, while calls with a
// status parameter report device and request problems there and return S_OK. Listing, attaching
// and descriptor reads also feed walk_, whose finding StatusText and StatusDetail use to explain
// an open that found nothing.
constexpr std::uint8_t StandardDeviceIn = 0x80;
constexpr std::uint8_t GetDescriptor = 6;
constexpr std::uint16_t DeviceDescriptorValue = 0x0100;  // type 1 (device), index 0
// Typed LONG so that std::min can compare it with the caller's count without a cast; it also sizes
// the local buffer in ReadDeviceDescriptor.
constexpr LONG DeviceDescriptorSize = 18;

// Callers return this before they write through any out pointer, so a call with one missing
// pointer changes nothing. The text reads, for example, "ListDevices: the device count pointer is
// missing."
HRESULT MissingPointer(const char* method, const char* argument) {
    return ReportError(E_POINTER, UsbioErrorSource,
                       std::string(method) + ": the " + argument + " pointer is missing.");
}

// The string passes to the caller of the COM method, who frees it with SysFreeString. When the
// allocation fails, *out stays null and the HRESULT says why.
HRESULT HandOutText(const char* method, const std::string& text, BSTR* out) {
    *out = SysAllocStringFromUtf8(text);
    if (!*out)
        return ReportError(E_OUTOFMEMORY, UsbioErrorSource,
                           std::string(method) + ": out of memory.");
    return S_OK;
}

// Text that does not parse as a GUID counts as another interface, not as an error; the test of
// `guid` must come before it is dereferenced.
bool IsDriverInterface(BSTR text) {
    const auto guid = GuidFromString(BstrToNarrow(text));
    return guid && *guid == UsbioDriverInterfaceGuid;
}

}  // namespace

// The session is acquired before the object exists, so a libusb that does not start is reported
// through `failure` and no half-made instance is left. `failure` is written on both paths and must
// point to an HRESULT.
ComPtr<UsbioComponent> UsbioComponent::Create(const UsbioOptions& options, HRESULT* failure) {
    LibusbSession::Started started = LibusbSession::Acquire(options.initLibusb);
    if (!started.session) {
        *failure = ReportError(E_FAIL, UsbioErrorSource,
                               "USB cannot be used on this computer: libusb did not start (" +
                                   LibusbStartFailureText(started) + ").");
        return nullptr;
    }
    *failure = S_OK;
    ComPtr<UsbioComponent> component;
    // Attach takes over the new object's pointer without adding a reference. The constructor is
    // private, so code outside the class gets its instances through Create.
    component.Attach(new UsbioComponent(options, std::move(started.session)));
    return component;
}

namespace {
// A plain pointer, stored without AddRef: whoever sets it keeps the type information alive for as
// long as constructors may load it.
std::atomic<ITypeInfo*> interfaceTypeInfo{nullptr};
std::atomic<long> liveInstances{0};
}  // namespace

void UsbioComponent::UseTypeInfo(ITypeInfo* info) {
    interfaceTypeInfo = info;
}

long UsbioComponent::LiveInstances() {
    return liveInstances.load();
}

// Create passes a started session, and session_ is not reset later, so ListDevices and
// AttachDevice dereference it without a check.
UsbioComponent::UsbioComponent(const UsbioOptions& options, std::shared_ptr<LibusbSession> session)
    : requestTimeoutMs_(options.requestTimeoutMs),
      session_(std::move(session)),
      eventsPoint_(MakeComObject<ConnectionPoint>(DIID_IUSBIOInterface3Events, this)) {
    // The class has several interface bases, each with its own method table. The cast picks the
    // one that the type information describes, so that calls by dispatch ID land in the right
    // table.
    DispatchFor().Describe(interfaceTypeInfo.load(), static_cast<IUSBIOInterface3*>(this));
    ++liveInstances;
}

UsbioComponent::~UsbioComponent() {
    // A client may still hold the connection point that FindConnectionPoint gave out, so it can
    // outlive this object and has to be told that its container is going.
    eventsPoint_->ContainerGone();
    --liveInstances;
}

// The cast matters because the result is a void*: it must be the address of the IUSBIOInterface3
// part, whose table begins with the IDispatch methods. Null means that the interface is not
// offered here.
void* UsbioComponent::QueryExtraInterface(REFIID iid) {
    return iid == IID_IDispatch ? static_cast<IUSBIOInterface3*>(this) : nullptr;
}

HRESULT UsbioComponent::ListDevices(BSTR driverInterfaceGuid, LONG* numberOfDevices) {
    if (!numberOfDevices) return MissingPointer("ListDevices", "device count");
    *numberOfDevices = 0;
    // The old list and the walk record are emptied before the GUID is checked, so a foreign GUID
    // or a failed refresh leaves no devices behind that old numbers could still reach. The
    // attached handle is not touched.
    devices_.Clear();
    walk_.Listed({});
    if (!IsDriverInterface(driverInterfaceGuid)) return S_OK;
    // Without a status parameter, a libusb failure has to travel as an HRESULT with error info.
    if (const int listed = devices_.Refresh(session_->Context()); listed < 0) {
        return ReportError(listed == LIBUSB_ERROR_NO_MEM ? E_OUTOFMEMORY : E_FAIL, UsbioErrorSource,
                           "The USB devices cannot be listed (" + LibusbErrorText(listed) + ").");
    }
    // One flag per listed device, at the same index as its device number, so that walk_ can relate
    // a later AttachDevice to it. A device whose IDs are not available keeps false.
    std::vector<bool> listedAsKelvora(devices_.Count());
    for (std::size_t index = 0; index < devices_.Count(); ++index) {
        const auto ids = devices_.ListedIds(index);
        listedAsKelvora[index] = ids && IsKelvoraIds(ids->first, ids->second);
    }
    walk_.Listed(std::move(listedAsKelvora));
    *numberOfDevices = static_cast<LONG>(devices_.Count());
    return S_OK;
}

// The current device is closed before the new number is looked at, so a number outside the list or
// a refused open leaves the instance with nothing attached.
HRESULT UsbioComponent::AttachDevice(LONG deviceNumber, StatusCode* status) {
    if (!status) return MissingPointer("AttachDevice", "status");
    attached_.Close();
    walk_.Detached();
    // The sign is tested before the cast, because -1 as a size_t would become a huge index.
    libusb_device* device =
        deviceNumber >= 0 ? devices_.At(static_cast<std::size_t>(deviceNumber)) : nullptr;
    if (!device) {
        *status = UsbioStatusIndexOutsideList;
        return S_OK;
    }
    // No interface is claimed: control requests to the device need none, and a claim would
    // keep a second instance (or another program) from the same device.
    *status = StatusFromLibusbResult(attached_.Open(*session_, device));
    walk_.Attached(static_cast<std::size_t>(deviceNumber), *status);
    return S_OK;
}

// The device list stays, so the same numbers can be attached again without another ListDevices.
HRESULT UsbioComponent::DetachDevice() {
    attached_.Close();
    walk_.Detached();
    return S_OK;
}

HRESULT UsbioComponent::ReadDeviceDescriptor(SAFEARRAY** descriptor, LONG* byteCount,
                                             StatusCode* status) {
    if (!descriptor) return MissingPointer("ReadDeviceDescriptor", "array");
    if (!byteCount) return MissingPointer("ReadDeviceDescriptor", "byte count");
    if (!status) return MissingPointer("ReadDeviceDescriptor", "status");
    // A failure leaves the caller's count as it was; only bytes that arrived change it.
    const LONG offered = *byteCount;
    // Zero is refused here, since a descriptor read of no bytes has no use for the caller's array.
    if (offered <= 0) {
        *status = UsbioStatusArrayUnusable;
        return S_OK;
    }
    if (!attached_.Get()) {
        *status = UsbioStatusNoDeviceAttached;
        return S_OK;
    }
    // The count is now at least 1 and the minimum caps it at 18, so the narrowing loses nothing:
    // 64 offered asks for 18 bytes, 8 offered asks for 8.
    const auto asked = static_cast<std::uint16_t>(std::min(offered, DeviceDescriptorSize));
    // The transfer fills this local buffer, so a failed one leaves the caller's array untouched.
    std::array<std::uint8_t, DeviceDescriptorSize> bytes{};
    const int received =
        TransferIn(StandardDeviceIn, GetDescriptor, DeviceDescriptorValue, 0, bytes.data(), asked);
    if (received < 0) {
        *status = StatusFromLibusbResult(received);
        return S_OK;
    }
    const auto delivered = static_cast<std::size_t>(received);
    if (const StatusCode handed = DeliverBytes(descriptor, bytes.data(), delivered);
        handed != UsbioStatusSuccess) {
        *status = handed;
        return S_OK;
    }
    *byteCount = received;
    *status = received < asked ? UsbioStatusShortAnswer : UsbioStatusSuccess;
    // USB sends 16-bit fields low byte first: the bytes C0 16 become 0x16C0.
    const auto idAt = [&bytes](LONG offset) {
        const auto low = static_cast<std::size_t>(offset);
        return static_cast<std::uint16_t>(bytes[low] | bytes[low + 1] << 8);
    };
    // A short answer can end before the IDs, which a device descriptor holds in bytes 8 to 11;
    // without the length test, the buffer's zero filling would be compared as IDs.
    if (received >= DescriptorIdsEnd &&
        IsKelvoraIds(idAt(DescriptorVendorIdOffset), idAt(DescriptorProductIdOffset))) {
        walk_.ReadAsKelvora();
    }
    return S_OK;
}

// Checks run from parameters to attached device to array, and the request is sent only after all
// have passed. A bad parameter is therefore reported even when no device is attached.
HRESULT UsbioComponent::ControlInRequest(SAFEARRAY** buffer, LONG* byteCount, LONG recipient,
                                         LONG requestType, LONG flags, LONG reserved, LONG request,
                                         LONG value, LONG index, StatusCode* status) {
    if (!buffer) return MissingPointer("ControlInRequest", "array");
    if (!byteCount) return MissingPointer("ControlInRequest", "byte count");
    if (!status) return MissingPointer("ControlInRequest", "status");
    ControlInSetup setup;
    // A failure leaves the caller's count as it was, so that the next request asks for as much.
    const StatusCode checked = BuildControlInSetup(*byteCount, recipient, requestType, flags,
                                                   reserved, request, value, index, setup);
    if (checked != UsbioStatusSuccess) {
        *status = checked;
        return S_OK;
    }
    if (!attached_.Get()) {
        *status = UsbioStatusNoDeviceAttached;
        return S_OK;
    }
    // The answer goes straight into the caller's array, made large enough before the request.
    if (const StatusCode made = EnsureArrayHolds(buffer, setup.length);
        made != UsbioStatusSuccess) {
        *status = made;
        return S_OK;
    }
    void* data = nullptr;
    // A zero-length request skips the array access and is still sent, with a null buffer. `data`
    // being non-null then also marks that the array is locked.
    if (setup.length > 0 && FAILED(SafeArrayAccessData(*buffer, &data))) {
        *status = UsbioStatusArrayUnusable;
        return S_OK;
    }
    // The result is a negative libusb code or the bytes that arrived. With 8 asked and 5 received,
    // *byteCount becomes 5 and the status is UsbioStatusShortAnswer, unless the setup accepts
    // short answers.
    const int received = TransferIn(setup.requestType, setup.request, setup.value, setup.index,
                                    static_cast<std::uint8_t*>(data), setup.length);
    // Unlocked before the result is judged, so the failure return below cannot leave the caller
    // with a locked array, which could be neither resized nor destroyed.
    if (data) SafeArrayUnaccessData(*buffer);
    if (received < 0) {
        *status = StatusFromLibusbResult(received);
        return S_OK;
    }
    *byteCount = received;
    *status = received < setup.length && !setup.shortAnswerAccepted ? UsbioStatusShortAnswer
                                                                    : UsbioStatusSuccess;
    return S_OK;
}

// The finding is read at the time of this call, so the text for a not-found open should be fetched
// before the next ListDevices resets the record.
HRESULT UsbioComponent::StatusText(StatusCode status, BSTR* text) {
    if (!text) return MissingPointer("StatusText", "text");
    return HandOutText("StatusText", StatusTextFor(status, walk_.Finding()), text);
}

HRESULT UsbioComponent::StatusDetail(StatusCode status, BSTR* text) {
    if (!text) return MissingPointer("StatusDetail", "text");
    return HandOutText("StatusDetail", StatusDetailFor(status, walk_.Finding()), text);
}

HRESULT UsbioComponent::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (!points) return MissingPointer("EnumConnectionPoints", "enumeration");
    *points = nullptr;
    return E_NOTIMPL;  // one point, found by its interface
}

HRESULT UsbioComponent::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return MissingPointer("FindConnectionPoint", "connection point");
    *point = nullptr;
    // Copying eventsPoint_ adds a reference and Detach hands that one to the caller, who releases
    // it; the component keeps its own.
    if (iid != DIID_IUSBIOInterface3Events) return CONNECT_E_NOCONNECTION;
    *point = ComPtr<IConnectionPoint>(eventsPoint_).Detach();
    return S_OK;
}

// Works from the list alone, so the device need not be attached. A number outside the list gives
// bus 0 and an empty path, not a null one.
HRESULT UsbioComponent::DeviceLocation(LONG deviceNumber, LONG* busNumber, BSTR* portPath,
                                       StatusCode* status) {
    if (!busNumber) return MissingPointer("DeviceLocation", "bus number");
    if (!portPath) return MissingPointer("DeviceLocation", "port path");
    if (!status) return MissingPointer("DeviceLocation", "status");
    *busNumber = 0;
    *portPath = nullptr;
    libusb_device* device =
        deviceNumber >= 0 ? devices_.At(static_cast<std::size_t>(deviceNumber)) : nullptr;
    std::string path;
    if (device) {
        // USB allows at most 7 tiers of hubs below the root.
        std::array<std::uint8_t, 7> ports{};
        const int depth = LibusbCalls().get_port_numbers(device, ports.data(), ports.size());
        // Ports 1 and 4 give "1.4". A depth of zero or a negative libusb result skips the loop and
        // leaves the path empty.
        for (int tier = 0; tier < depth; ++tier) {
            if (tier > 0) path += '.';
            path += std::to_string(ports[static_cast<std::size_t>(tier)]);
        }
        *busNumber = LibusbCalls().get_bus_number(device);
    }
    *portPath = SysAllocStringFromUtf8(path);
    // The bus number is taken back so that a failing call does not hand out half a location;
    // *status is not written on this path.
    if (!*portPath) {
        *busNumber = 0;
        return ReportError(E_OUTOFMEMORY, UsbioErrorSource, "DeviceLocation: out of memory.");
    }
    *status = device ? UsbioStatusSuccess : UsbioStatusIndexOutsideList;
    return S_OK;
}

HRESULT UsbioComponent::ListedIds(LONG deviceNumber, LONG* vendorId, LONG* productId,
                                  StatusCode* status) {
    if (!vendorId) return MissingPointer("ListedIds", "vendor ID");
    if (!productId) return MissingPointer("ListedIds", "product ID");
    if (!status) return MissingPointer("ListedIds", "status");
    *vendorId = 0;
    *productId = 0;
    // Checked apart from the ID lookup below, so that a wrong number and a listed device without
    // available IDs get different statuses.
    if (deviceNumber < 0 || !devices_.At(static_cast<std::size_t>(deviceNumber))) {
        *status = UsbioStatusIndexOutsideList;
        return S_OK;
    }
    const auto ids = devices_.ListedIds(static_cast<std::size_t>(deviceNumber));
    if (!ids) {
        *status = UsbioStatusIoError;
        return S_OK;
    }
    *vendorId = ids->first;
    *productId = ids->second;
    *status = UsbioStatusSuccess;
    return S_OK;
}

// Returns libusb's raw result, which the callers pass to StatusFromLibusbResult when it is
// negative. They must have checked attached_ and provide room for `length` bytes. The call blocks
// until the transfer ends or times out; libusb takes a timeout of 0 as no limit.
int UsbioComponent::TransferIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                               std::uint16_t index, std::uint8_t* data,
                               std::uint16_t length) const {
    // NOLINTNEXTLINE(readability-suspicious-call-argument): libusb's names for the same fields
    return LibusbCalls().control_transfer(attached_.Get(), requestType, request, value, index, data,
                                          length, requestTimeoutMs_);
}
