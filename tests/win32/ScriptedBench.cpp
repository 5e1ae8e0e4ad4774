// SPDX-License-Identifier: MIT
#include "tests/win32/ScriptedBench.h"

#include "tests/support/FakeComponent.h"
#include "tests/support/RepeatableValues.h"

namespace kelvora::testing {

// Keeps the fake component's types out of the header by translating between them and the bench's
// plain structs. The setters write into one script, Register hands that script to a registration,
// and the recorded calls and requests are read back from it. Members are destroyed in reverse
// order, so the registration goes first, while the script and COM still exist.
struct ScriptedBench::Parts {
    ComInitialised com;
    RepeatableValues values;
    FakeComponentScript script;
    std::optional<FakeComponentRegistration> registration;
};

ScriptedBench::ScriptedBench() : parts_(std::make_unique<Parts>()) {}

// Defined here because unique_ptr can only delete Parts where its type is complete.
ScriptedBench::~ScriptedBench() = default;

void ScriptedBench::Devices(const std::vector<BenchDevice>& devices) {
    // Each call replaces the whole list rather than adding to it.
    parts_->script.devices.clear();
    for (const BenchDevice& device : devices) {
        FakeDevice fake;
        fake.descriptor = DescriptorWithIds(device.vendorId, device.productId);
        fake.attachStatus = device.attachStatus;
        fake.descriptorStatus = device.descriptorStatus;
        parts_->script.devices.push_back(fake);
    }
}

void ScriptedBench::ListedCount(long count) {
    parts_->script.listedCount = static_cast<LONG>(count);
}

void ScriptedBench::Answer(std::function<BenchAnswer(const BenchRequest&)> answer) {
    // The closure owns the test's function, but whatever that function captures by reference must
    // outlive the last request.
    parts_->script.answerControlIn = [answer = std::move(answer)](const ControlRequest& request) {
        const BenchAnswer given =
            answer({request.request, request.value, request.index, request.count});
        ControlAnswer answered;
        answered.status = given.status;
        answered.bytes = given.bytes;
        return answered;
    };
}

void ScriptedBench::Register() {
    // emplace drops a registration that is still held before it makes the new one.
    parts_->registration.emplace(parts_->script);
}

void ScriptedBench::Unregister() {
    parts_->registration.reset();
}

const std::vector<std::string>& ScriptedBench::Calls() const {
    return parts_->script.calls;
}

void ScriptedBench::ClearCalls() {
    // Both logs are emptied together; the devices, the answer and the registration stay as they
    // are.
    parts_->script.calls.clear();
    parts_->script.controlRequests.clear();
}

std::vector<BenchRequest> ScriptedBench::Requests() const {
    std::vector<BenchRequest> requests;
    for (const ControlRequest& request : parts_->script.controlRequests)
        requests.push_back({request.request, request.value, request.index, request.count});
    return requests;
}

TestValueSource* ScriptedBench::RepeatableEchoValues() {
    return &parts_->values;
}

std::string ScriptedBench::StatusText(std::uint32_t status) {
    return DefaultStatusText(status);
}

}  // namespace kelvora::testing
