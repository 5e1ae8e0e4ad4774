// SPDX-License-Identifier: MIT
#pragma once
// What an instance's last walk over the listed devices saw: the IDs each device was listed with
// (known without opening it) and how opening it went. It tells why an open found no Kelvora, so
// that the user is told to install the rule only when a Kelvora is plugged in and refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/usbiocom/UsbioStatus.h"

class WalkRecord {
  public:
    // A new list: per listed device, whether it was listed with the Kelvora's IDs.
    void Listed(std::vector<bool> listedAsKelvora);
    // The attach of the device at `index` of the list gave `status`.
    void Attached(std::size_t index, StatusCode status);
    void Detached();
    // The attached device's descriptor was read and carries the Kelvora's IDs.
    void ReadAsKelvora();

    OpenFinding Finding() const;

  private:
    struct Device {
        bool listedAsKelvora = false;
        bool accessDenied = false;
        bool readAsKelvora = false;
    };
    std::vector<Device> devices_;
    std::optional<std::size_t> attached_;
};

// Whether these are the IDs of the device that the program opens.
bool IsKelvoraIds(std::uint16_t vendor, std::uint16_t product);
