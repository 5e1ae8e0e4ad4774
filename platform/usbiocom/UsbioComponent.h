// SPDX-License-Identifier: MIT
#pragma once
// The USB driver component: IUSBIOInterface3 over libusb-1.0, one libusb session shared by the
// instances of a process, at most one attached device per instance. Single-threaded in use, like
// its callers.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/usbiocom/LibusbSession.h"
#include "platform/usbiocom/UsbioOptions.h"
#include "platform/usbiocom/WalkRecord.h"
#include "platform/usbiocom/contract/IUSBIODeviceLocation.h"
#include "platform/usbiocom/contract/IUSBIOInterface3.h"
#include "platform/usbiocom/contract/IUSBIOListedIds.h"
#include "platform/usbiocom/contract/IUSBIOStatusDetail.h"
#include "platform/usbiocom/contract/OpenContract.h"

// ListDevices lists the USB devices for this driver interface only; any other lists none.
inline constexpr GUID UsbioDriverInterfaceGuid = MakeGuid(DriverInterfaceGuid);

class UsbioComponent final
    : public ComObject<WithDispatch<IUSBIOInterface3>, IUSBIOStatusDetail,
                       IConnectionPointContainer, IUSBIODeviceLocation, IUSBIOListedIds> {
  public:
    // A new instance on the process's libusb session, or nullptr with `*failure` set and error
    // info giving the reason when libusb cannot start.
    static ComPtr<UsbioComponent> Create(const UsbioOptions& options, HRESULT* failure);
    UsbioComponent(const UsbioComponent&) = delete;
    UsbioComponent& operator=(const UsbioComponent&) = delete;
    UsbioComponent(UsbioComponent&&) = delete;
    UsbioComponent& operator=(UsbioComponent&&) = delete;
    // The type information of IUSBIOInterface3 that instances made from now on answer IDispatch
    // with (the component library's own type library); without it they offer none.
    static void UseTypeInfo(ITypeInfo* info);
    // How many instances exist now, in this process.
    static long LiveInstances();

    HRESULT STDMETHODCALLTYPE ListDevices(BSTR driverInterfaceGuid, LONG* numberOfDevices) override;
    HRESULT STDMETHODCALLTYPE AttachDevice(LONG deviceNumber, StatusCode* status) override;
    HRESULT STDMETHODCALLTYPE DetachDevice() override;
    HRESULT STDMETHODCALLTYPE ReadDeviceDescriptor(SAFEARRAY** descriptor, LONG* byteCount,
                                                   StatusCode* status) override;
    HRESULT STDMETHODCALLTYPE ControlInRequest(SAFEARRAY** buffer, LONG* byteCount, LONG recipient,
                                               LONG requestType, LONG flags, LONG reserved,
                                               LONG request, LONG value, LONG index,
                                               StatusCode* status) override;
    // Short texts; the open's not-found result is told by what this instance's last walk saw.
    HRESULT STDMETHODCALLTYPE StatusText(StatusCode status, BSTR* text) override;
    HRESULT STDMETHODCALLTYPE StatusDetail(StatusCode status, BSTR* text) override;

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    HRESULT STDMETHODCALLTYPE DeviceLocation(LONG deviceNumber, LONG* busNumber, BSTR* portPath,
                                             StatusCode* status) override;

    HRESULT STDMETHODCALLTYPE ListedIds(LONG deviceNumber, LONG* vendorId, LONG* productId,
                                        StatusCode* status) override;

  private:
    UsbioComponent(const UsbioOptions& options, std::shared_ptr<LibusbSession> session);
    ~UsbioComponent() override;

  protected:
    // IDispatch, which the dual interface's table answers for.
    void* QueryExtraInterface(REFIID iid) override;

  private:
    // One control transfer from the device on the attached handle; libusb's result.
    int TransferIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                   std::uint16_t index, std::uint8_t* data, std::uint16_t length) const;

    unsigned requestTimeoutMs_;
    // Declared first so that it goes last: the list and the handle belong to the session.
    std::shared_ptr<LibusbSession> session_;
    LibusbDeviceList devices_;
    LibusbDeviceHandle attached_;
    WalkRecord walk_;
    ComPtr<ConnectionPoint> eventsPoint_;
};
