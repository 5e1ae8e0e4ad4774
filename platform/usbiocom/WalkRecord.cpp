// SPDX-License-Identifier: MIT
#include "platform/usbiocom/WalkRecord.h"

#include <algorithm>

#include "platform/usbiocom/contract/OpenContract.h"

bool IsKelvoraIds(std::uint16_t vendor, std::uint16_t product) {
    return vendor == TargetVendorId && product == TargetProductId;
}

void WalkRecord::Listed(std::vector<bool> listedAsKelvora) {
    attached_.reset();
    devices_.assign(listedAsKelvora.size(), Device{});
    for (std::size_t index = 0; index < listedAsKelvora.size(); ++index)
        devices_[index].listedAsKelvora = listedAsKelvora[index];
}

void WalkRecord::Attached(std::size_t index, StatusCode status) {
    attached_.reset();
    if (index >= devices_.size()) return;
    devices_[index].accessDenied = status == UsbioStatusAccessDenied;
#ifdef _WIN32
    // libusb on Windows refuses to open a device without the WinUSB driver as not supported.
    devices_[index].accessDenied =
        devices_[index].accessDenied || status == UsbioStatusNotSupported;
#endif
    if (status == UsbioStatusSuccess) attached_ = index;
}

void WalkRecord::Detached() {
    attached_.reset();
}

void WalkRecord::ReadAsKelvora() {
    if (attached_) devices_[*attached_].readAsKelvora = true;
}

OpenFinding WalkRecord::Finding() const {
    const auto refused = [](const Device& device) {
        return device.listedAsKelvora && device.accessDenied;
    };
    if (std::any_of(devices_.begin(), devices_.end(), refused)) return OpenFinding::AccessDenied;
    // A Kelvora that was listed and not refused, yet not read as one, could not be read.
    const auto unread = [](const Device& device) {
        return device.listedAsKelvora && !device.readAsKelvora;
    };
    if (std::any_of(devices_.begin(), devices_.end(), unread)) return OpenFinding::Unreadable;
    return OpenFinding::NoMatch;
}
