// SPDX-License-Identifier: MIT
#include "virtual-device/ReportJson.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/Json.h"

namespace kelvora::vdev {

namespace {

// Formats the requests that devices received as JSON, either as one report of all devices or as
// single log lines, and opens the files for such output. Both formats get a request's members from
// RecordJson, so a member added there shows up in the report and in the log alike.
JsonObject RecordJson(const RequestRecord& record) {
    JsonObject json;
    json.Add("type", record.type)
        .Add("request", record.request)
        .Add("value", record.value)
        .Add("index", record.index)
        .Add("length", record.length)
        .Add("result", record.result);
    return json;
}

}  // namespace

// The request's members sit beside "device" in one flat object. The line break is left to the
// caller.
std::string FormatLogLine(std::size_t device, const RequestRecord& record) {
    return JsonObject()
        .Add("device", static_cast<std::int64_t>(device))
        .AddMembers(RecordJson(record))
        .Text();
}

// A device without requests is still listed, with an empty list.
std::string FormatReportJson(const std::vector<DeviceReport>& devices) {
    JsonList list;
    for (const DeviceReport& device : devices) {
        JsonList requests;
        for (const RequestRecord& record : device.requests)
            requests.Add(RecordJson(record));
        list.Add(JsonObject()
                     .Add("vendor", device.vendor)
                     .Add("product", device.product)
                     .Add("outputs", device.outputs)
                     .Add("requests", requests));
    }
    return JsonObject().Add("devices", list).Text();
}

bool OpenOutputFile(const std::optional<std::string>& path, const std::string& option,
                    const std::string& program, std::ofstream& file) {
    // Having no path counts as success but leaves `file` closed, so true does not mean that there
    // is an open stream.
    if (!path) return true;
    // Empties an existing file at once, before anything is written.
    file.open(*path, std::ios::out | std::ios::trunc);
    if (file) return true;
    std::cerr << program << ": " << option << ": cannot write '" << *path
              << "': " << std::strerror(errno) << "\n";
    return false;
}

}  // namespace kelvora::vdev
