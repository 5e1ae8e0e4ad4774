// SPDX-License-Identifier: MIT
#include "device/DeviceConnection.h"

#include "device/ByteArray.h"

TUSBIOInterface3* DriverLink = nullptr;
StatusCode LastStatus = 0;

void ReadDeviceIds(DeviceIds& ids) {
    if (ReportNoDeviceOpen([](StatusCode) {})) {
        ids = DeviceIds{};
        return;
    }
    ReadDeviceIds(*ProgramLink(), ids);
}

void ReadDeviceIds(DeviceLink link, DeviceIds& ids) {
    ids = DeviceIds{};
    ByteArray descriptor(DescriptorBufferSize);
    LONG byteCount = DescriptorBufferSize;
    link.Link.ReadDeviceDescriptor(descriptor.Reference(), &byteCount, &link.Status);
    if (link.Status != 0) return;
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

std::string PortPathOf(LONG busNumber, const std::string& portNumbers) {
    return std::to_string(busNumber) + "-" + portNumbers;
}

std::string DefaultDeviceName(const std::string& portPath) {
    return "kelvora-" + portPath;
}

bool IsPortPath(const std::string& text) {
    // USB allows 7 tiers of hubs below the root: at most 7 port numbers, each of 1 to 3 digits.
    constexpr std::size_t MostPorts = 7;
    constexpr std::size_t MostDigits = 3;
    const auto dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash > MostDigits) return false;
    for (std::size_t at = 0; at < dash; ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
    }
    std::size_t ports = 0;
    std::size_t digits = 0;
    for (std::size_t at = dash + 1; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '.') {
            if (digits == 0 || ++ports > MostPorts) return false;
            digits = 0;
        } else if (text[at] < '0' || text[at] > '9' || ++digits > MostDigits) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ListedPortPath(TUSBIOInterface3& link, LONG index) {
    LONG bus = 0;
    BStr ports;
    StatusCode located = 0;
    if (!link.DeviceLocation(index, &bus, ports.ReleaseAndGetAddressOf(), &located) ||
        located != 0) {
        return std::nullopt;
    }
    return PortPathOf(bus, ports.Narrow());
}

namespace {

struct WalkWanted {
    // 0 wants none, so the walk goes over the whole list.
    int Match = 0;
    // Only the device there, when not empty.
    const std::string& PortPath;
    const std::function<void(const ListedDevice&)>& DeviceSeen;
};

// The walk on a connected link.
StatusCode WalkConnected(DeviceLink link, const WalkWanted& wanted) {
    const BStr guid(DriverInterfaceGuid);
    LONG count = 0;
    link.Link.ListDevices(guid.Get(), &count);
    if (count < 1) return StatusNoDevices;

    int matches = 0;
    for (LONG index = 0; index < count; ++index) {
        if (!wanted.PortPath.empty() && ListedPortPath(link.Link, index) != wanted.PortPath)
            continue;
        ListedDevice seen;
        seen.Index = index;
        link.Link.AttachDevice(index, &link.Status);
        if (link.Status == 0) ReadDeviceIds(link, seen.Ids);
        seen.Status = link.Status;
        if (link.Status == 0 && seen.Ids.VendorId == TargetVendorId &&
            seen.Ids.ProductId == TargetProductId) {
            seen.Match = ++matches;
        }
        if (wanted.DeviceSeen) wanted.DeviceSeen(seen);
        if (seen.Match != 0 && seen.Match == wanted.Match) return link.Status;
        link.Link.DetachDevice();
    }
    return wanted.Match == 0 && matches > 0 ? 0 : StatusDeviceNotFound;
}

// The open's walk, on a new DriverLink.
StatusCode Walk(const OpenHost& host, int wantedMatch) {
    DriverLink = host.Owner.CreateOwned<TUSBIOInterface3>();
    try {
        DriverLink->Connect();
    } catch (...) {
        host.ShowErrorDialog(ComponentMissingMessage);
        return StatusComponentMissing;
    }
    return WalkConnected(DeviceLink{*DriverLink, LastStatus},
                         WalkWanted{wantedMatch, host.PortPath, host.DeviceSeen});
}

}  // namespace

StatusCode AttachAtPortPath(DeviceLink link, const std::string& portPath) {
    link.Link.Connect();
    StatusCode failed = 0;
    const std::function<void(const ListedDevice&)> seen = [&failed](const ListedDevice& device) {
        failed = device.Status;
    };
    const StatusCode walked = WalkConnected(link, WalkWanted{1, portPath, seen});
    // A device there that could not be attached or read says why, rather than "not found".
    return walked == StatusDeviceNotFound && failed != 0 ? failed : walked;
}

StatusCode OpenTargetDevice(const OpenHost& host) {
    // A match number below 1 names no device: the walk then attaches none.
    return host.Match < 1 ? Walk(host, -1) : Walk(host, host.Match);
}

StatusCode WalkListedDevices(const OpenHost& host) {
    return Walk(host, 0);
}
