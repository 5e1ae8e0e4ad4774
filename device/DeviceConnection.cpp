// SPDX-License-Identifier: MIT
#include "device/DeviceConnection.h"

#include "device/ByteArray.h"

TUSBIOInterface3* DriverLink = nullptr;
StatusCode LastStatus = 0;

void ReadDeviceIds(DeviceIds& ids) {
    ids = DeviceIds{};
    ByteArray descriptor(DescriptorBufferSize);
    LONG byteCount = DescriptorBufferSize;
    DriverLink->ReadDeviceDescriptor(descriptor.Reference(), &byteCount, &LastStatus);
    if (LastStatus != 0) return;
    // A descriptor too short to hold the IDs is not read past its end; it matches nothing.
    if (byteCount < DescriptorIdsEnd) return;
    const auto vendorLow = descriptor.Element(DescriptorVendorIdOffset);
    const auto vendorHigh = descriptor.Element(DescriptorVendorIdOffset + 1);
    const auto productLow = descriptor.Element(DescriptorProductIdOffset);
    const auto productHigh = descriptor.Element(DescriptorProductIdOffset + 1);
    if (!vendorLow || !vendorHigh || !productLow || !productHigh) return;
    ids.VendorId = static_cast<std::uint16_t>(*vendorLow + 256 * *vendorHigh);
    ids.ProductId = static_cast<std::uint16_t>(*productLow + 256 * *productHigh);
}

namespace {

// The open's walk; `wantedMatch` 0 wants none, so it walks the whole list.
StatusCode Walk(const OpenHost& host, int wantedMatch) {
    DriverLink = host.Owner.CreateOwned<TUSBIOInterface3>();
    try {
        DriverLink->Connect();
    } catch (...) {
        host.ShowErrorDialog(ComponentMissingMessage);
        return StatusComponentMissing;
    }

    const BStr guid(DriverInterfaceGuid);
    LONG count = 0;
    DriverLink->ListDevices(guid.Get(), &count);
    if (count < 1) return StatusNoDevices;

    int matches = 0;
    for (LONG index = 0; index < count; ++index) {
        ListedDevice seen;
        seen.Index = index;
        DriverLink->AttachDevice(index, &LastStatus);
        if (LastStatus == 0) ReadDeviceIds(seen.Ids);
        seen.Status = LastStatus;
        if (LastStatus == 0 && seen.Ids.VendorId == TargetVendorId &&
            seen.Ids.ProductId == TargetProductId) {
            seen.Match = ++matches;
        }
        if (host.DeviceSeen) host.DeviceSeen(seen);
        if (seen.Match != 0 && seen.Match == wantedMatch) return LastStatus;
        DriverLink->DetachDevice();
    }
    return wantedMatch == 0 && matches > 0 ? 0 : StatusDeviceNotFound;
}

}  // namespace

StatusCode OpenTargetDevice(const OpenHost& host) {
    // A match number below 1 names no device: the walk then attaches none.
    return host.Match < 1 ? Walk(host, -1) : Walk(host, host.Match);
}

StatusCode WalkListedDevices(const OpenHost& host) {
    return Walk(host, 0);
}
