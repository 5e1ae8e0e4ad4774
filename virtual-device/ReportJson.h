// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "virtual-device/RequestRecord.h"

namespace kelvora::vdev {

struct DeviceReport {
    std::uint16_t vendor;
    std::uint16_t product;
    std::uint8_t outputs;
    std::vector<RequestRecord> requests;
};

// {"devices": [{"vendor": 5824, "product": 1500, "outputs": 8, "requests": [{"type": 192, ...}]}]}
std::string FormatReportJson(const std::vector<DeviceReport>& devices);

// Opens the file of --report or --log (`option`), when one is given, before the command runs, so
// that an unwritable file fails at once. Returns false, having said why on stderr, when it cannot
// be written.
bool OpenOutputFile(const std::optional<std::string>& path, const std::string& option,
                    const std::string& program, std::ofstream& file);

// One line of the live log: {"device": 0, "type": 192, ...}.
std::string FormatLogLine(std::size_t device, const RequestRecord& record);

}  // namespace kelvora::vdev
