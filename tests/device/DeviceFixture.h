// SPDX-License-Identifier: MIT
#pragma once
// A fake component, a fresh program-wide link and status, and a check that every byte array and
// wide string made during a test is gone at its end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/DeviceConnection.h"
#include "tests/support/FakeComponent.h"

class DeviceFixture : public ::testing::Test {
  public:
    DeviceFixture(const DeviceFixture&) = delete;
    DeviceFixture& operator=(const DeviceFixture&) = delete;

  protected:
    DeviceFixture() {
        DriverLink = nullptr;
        LastStatus = 0;
    }
    ~DeviceFixture() override {
        links.reset();
        DriverLink = nullptr;
        EXPECT_EQ(SafeArrayLiveCount(), arraysBefore) << "a byte array was not destroyed";
        EXPECT_EQ(SysStringLiveCount(), stringsBefore) << "a wide string was not released";
    }

    // One target device on the fake, opened; the log starts after the open.
    void OpenOneTarget() {
        script.devices = {kelvora::testing::FakeDevice{}};
        openedRegistration.emplace(script);
        ASSERT_EQ(OpenTargetDevice(Host()), 0u);
        script.calls.clear();
        script.controlRequests.clear();
    }

    OpenHost Host() {
        return OpenHost{*links, [this](const std::string& message) { dialogs.push_back(message); }};
    }

    kelvora::testing::ComInitialised com;
    kelvora::testing::FakeComponentScript script;
    std::optional<kelvora::testing::FakeComponentRegistration> openedRegistration;
    std::unique_ptr<TComponentOwner> links = std::make_unique<TComponentOwner>();
    std::vector<std::string> dialogs;
    std::size_t arraysBefore = SafeArrayLiveCount();
    std::size_t stringsBefore = SysStringLiveCount();
};
