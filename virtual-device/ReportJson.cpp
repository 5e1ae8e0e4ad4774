// SPDX-License-Identifier: MIT
#include "virtual-device/ReportJson.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace kelvora::vdev {

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and be taken for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string RecordJson(const RequestRecord& record) {
    return "{\"type\": " + std::to_string(record.type) +
           ", \"request\": " + std::to_string(record.request) +
           ", \"value\": " + std::to_string(record.value) +
           ", \"index\": " + std::to_string(record.index) +
           ", \"length\": " + std::to_string(record.length) +
           ", \"result\": " + Quoted(record.result) + "}";
}

}  // namespace

// Drops the opening brace of the record, so that its fields continue the object begun with the
// device number.
std::string FormatLogLine(std::size_t device, const RequestRecord& record) {
    return "{\"device\": " + std::to_string(device) + ", " + RecordJson(record).substr(1);
}

std::string FormatReportJson(const std::vector<DeviceReport>& devices) {
    std::string out = "{\"devices\": [";
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const DeviceReport& device = devices[d];
        if (d > 0) {
            out += ", ";
        }
        out += "{\"vendor\": " + std::to_string(device.vendor) +
               ", \"product\": " + std::to_string(device.product) +
               ", \"outputs\": " + std::to_string(device.outputs) + ", \"requests\": [";
        for (std::size_t r = 0; r < device.requests.size(); ++r) {
            if (r > 0) {
                out += ", ";
            }
            out += RecordJson(device.requests[r]);
        }
        out += "]}";
    }
    return out + "]}";
}

bool OpenOutputFile(const std::optional<std::string>& path, const std::string& option,
                    const std::string& program, std::ofstream& file) {
    // Without a path the stream stays unopened and this still counts as success.
    if (!path) return true;
    // Truncates, so output of an earlier run is lost even if the command later fails to start.
    file.open(*path, std::ios::out | std::ios::trunc);
    if (file) return true;
    std::cerr << program << ": " << option << ": cannot write '" << *path
              << "': " << std::strerror(errno) << "\n";
    return false;
}

}  // namespace kelvora::vdev
