// SPDX-License-Identifier: MIT
// The device layer on Windows' own COM: the open, the commands and the echo test through the
// registered usbiocom.dll (found by CoCreateInstance in the registry, as regsvr32 left it), on
// the stand-in libusb's virtual Kelvora with the launcher's faults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "tests/windows/WineTestSupport.h"

namespace {

class DeviceLayerOnWindows : public ::testing::Test {
  protected:
    ~DeviceLayerOnWindows() override {
        links_.reset();  // the component's instances go, and with them the stand-in's session
        DriverLink = nullptr;
        UseVirtualBus("");
    }

    StatusCode Open(const std::string& bus) {
        UseVirtualBus(bus);
        DriverLink = nullptr;
        return OpenTargetDevice(
            OpenHost{*links_, [this](const std::string& message) { dialogs_.push_back(message); }});
    }
    std::string TextOf(StatusCode status) const {
        BStr text;
        DriverLink->StatusText(status, text.ReleaseAndGetAddressOf());
        return text.Narrow();
    }
    StatusReport Report() {
        return [this](StatusCode status) { reported_.push_back(status); };
    }
    EchoResult Echo(int* cycles) {
        EchoHost host{Report(), [] {}, [] { return GetTickCount(); }, &values_};
        host.CycleDone = [cycles](const EchoCycle&) { ++*cycles; };
        return RunEchoTest(host);
    }

    ComInitialisedForTest com_;
    std::unique_ptr<TComponentOwner> links_ = std::make_unique<TComponentOwner>();
    std::vector<std::string> dialogs_;
    std::vector<StatusCode> reported_;
    ClockSeededValues values_;
};

TEST_F(DeviceLayerOnWindows, OpensAndSwitchesTheOutputs) {
    ASSERT_EQ(Open(""), 0u);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(GetOutputStatus(Report()), std::uint8_t{0});
    SetOutputBit(3, Report());
    SetOutputBit(0, Report());
    EXPECT_EQ(GetOutputStatus(Report()), std::uint8_t{0x09});
    ResetOutputBit(3, Report());
    EXPECT_EQ(GetOutputStatus(Report()), std::uint8_t{0x01});
    EXPECT_EQ(reported_, std::vector<StatusCode>(6, 0u));
    SetOutputBit(8, Report());
    EXPECT_EQ(reported_.back(), UsbioStatusRequestStalled) << "a bit number over 7";
}

struct FailedOpen {
    const char* name;
    const char* bus;
    StatusCode status;
    // A piece of the component's text for the status, as the window's status bar shows it.
    const char* text;
};

class FailedOpens : public DeviceLayerOnWindows,
                    public ::testing::WithParamInterface<FailedOpen> {};

TEST_P(FailedOpens, TellWhyWithTheComponentsText) {
    EXPECT_EQ(Open(GetParam().bus), GetParam().status);
    EXPECT_TRUE(dialogs_.empty());
    ASSERT_NE(DriverLink, nullptr);
    const std::string text = TextOf(GetParam().status);
    EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    StandIn, FailedOpens,
    ::testing::Values(
        FailedOpen{"NoDevices", "--no-devices", StatusNoDevices, "No USB device found"},
        FailedOpen{"NoMatch", "--device 1d6b:0002", StatusDeviceNotFound,
                   "No Kelvora among the USB devices"},
        // On Windows the refused open is told with the WinUSB driver, never the udev rule.
        FailedOpen{"AccessDenied", "--deny-access", StatusDeviceNotFound, "WinUSB driver"},
        FailedOpen{"Unreadable", "--descriptor-length 8", StatusDeviceNotFound,
                   "could not be read"},
        FailedOpen{"GoneAtTheRead", "--unplug-at-descriptor-read", StatusDeviceNotFound,
                   "could not be read"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct EchoCase {
    const char* name;
    const char* bus;
    bool passed;
    // The cycles that ran: the run ends early only at a timeout, with the cycle that timed out.
    int cycles;
    StatusCode lastStatus;
};

class EchoRuns : public DeviceLayerOnWindows, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoRuns, EndWithTheirVerdict) {
    ASSERT_EQ(Open(GetParam().bus), 0u);
    int cycles = 0;
    const EchoResult result = Echo(&cycles);
    EXPECT_EQ(result.Passed, GetParam().passed);
    EXPECT_EQ(cycles, GetParam().cycles);
    ASSERT_FALSE(reported_.empty());
    EXPECT_EQ(reported_.back(), GetParam().lastStatus);
    EXPECT_EQ(EchoVerdictText(result).starts_with("Passed Ok!"), GetParam().passed);
}

INSTANTIATE_TEST_SUITE_P(
    StandIn, EchoRuns,
    ::testing::Values(EchoCase{"Passing", "", true, EchoCycles, 0u},
                      EchoCase{"WrongEcho", "--wrong-echo-at 10", false, EchoCycles, 0u},
                      EchoCase{"Unplugged", "--unplug-after 500", false, EchoCycles,
                               UsbioStatusDeviceGone},
                      // The open's descriptor read is the first of the 21 requests answered.
                      EchoCase{"Silent", "--silent-after 21", false, 21, UsbioStatusTimeout},
                      // Short answers are accepted: an empty one succeeds without an echo.
                      EchoCase{"EmptyAnswers", "--answer-length 0", false, EchoCycles, 0u}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
