// SPDX-License-Identifier: MIT
// The program's device layer on the real component and the virtual device, under every fault the
// device or the machine can throw at it. Each case ends in a definite status, within the request
// timeout, with no byte array or wide string left behind.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libusb.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "platform/usbiocom/UsbioStatus.h"
#include "virtual-device/VirtualUsbBus.h"

using kelvora::vdev::Faults;
using kelvora::vdev::VirtualUsbBus;

namespace {

// Opens the target device, sends it output commands and runs the echo test against a virtual bus,
// and compares the statuses that come back with those the planted fault should give. A test calls
// Plug with its faults, then Open, and only then the commands, which reach the component through
// the global DriverLink. Statuses reported by a command collect in reports_, while LastStatus
// keeps the status of a step that the open's own result hides. TearDown takes it all down and then
// checks the array and string counts against those taken at construction.
class FaultMatrix : public ::testing::Test {
  protected:
    // The bus comes first and goes last: libusb sessions must end before their devices do.
    void Plug(Faults faults = {}, const UsbioOptions& options = {}) {
        bus_ = std::make_unique<VirtualUsbBus>();
        target_ = bus_->AddDevice(TargetVendorId, TargetProductId, std::move(faults));
        ASSERT_EQ(RegisterUSBIOComponent(&cookie_, options), S_OK);
    }

    // The wrappers let go of the component while COM and the bus still exist. The counts are
    // compared last, since a string or array still held by a wrapper would look like a leak.
    void TearDown() override {
        links_.reset();
        // DriverLink is global and outlives the fixture, so without this the next test would start
        // with this test's pointer.
        DriverLink = nullptr;
        if (cookie_) RevokeUSBIOComponent(cookie_);
        bus_.reset();
        CoUninitialize();
        EXPECT_EQ(SafeArrayLiveCount(), arrays_) << "a byte array was not destroyed";
        EXPECT_EQ(SysStringLiveCount(), strings_) << "a wide string was not released";
    }

    StatusCode Open() {
        return OpenTargetDevice(
            OpenHost{*links_, [this](const std::string& message) { dialogs_.push_back(message); }});
    }

    StatusReport Recorder() {
        return [this](StatusCode status) { reports_.push_back(status); };
    }

    static std::string TextOf(StatusCode status) {
        BStr text;
        DriverLink->StatusText(status, text.ReleaseAndGetAddressOf());
        return text.Narrow();
    }

    EchoResult Echo() {
        EchoHost host;
        host.ReportStatus = Recorder();
        host.ProcessPendingEvents = [] {};
        return RunEchoTest(host);
    }

    // Initialisers run in the order of declaration: both counts are taken before CoInitialize and
    // before the wrappers' owner exists, so only what this test leaves behind makes a difference.
    std::size_t arrays_ = SafeArrayLiveCount();
    std::size_t strings_ = SysStringLiveCount();
    HRESULT initialised_ = CoInitialize(nullptr);
    std::unique_ptr<VirtualUsbBus> bus_;
    std::size_t target_ = 0;
    DWORD cookie_ = 0;
    std::unique_ptr<TComponentOwner> links_ = std::make_unique<TComponentOwner>();
    std::vector<std::string> dialogs_;
    std::vector<StatusCode> reports_;
};

TEST_F(FaultMatrix, GoneBeforeTheOpenIsNoDevices) {
    Plug();
    bus_->Unplug(target_);
    EXPECT_EQ(Open(), StatusNoDevices);
    // The component's own text for it, not the one for a code it does not know.
    EXPECT_EQ(TextOf(StatusNoDevices), StatusTextFor(StatusNoDevices));
    EXPECT_EQ(TextOf(StatusNoDevices).find("Unknown status"), std::string::npos)
        << TextOf(StatusNoDevices);
}

TEST_F(FaultMatrix, GoneAtTheDescriptorReadIsNotFoundWithTheGoneStatusLeft) {
    const Faults faults{.unplugAtDescriptorRead = true};
    Plug(faults);
    EXPECT_EQ(Open(), StatusDeviceNotFound);
    EXPECT_EQ(LastStatus, UsbioStatusDeviceGone);
    EXPECT_FALSE(bus_->Present(target_));
}

TEST_F(FaultMatrix, GoneAtGetStatusShowsGoneAndNoByte) {
    Plug();
    ASSERT_EQ(Open(), 0u);
    bus_->Unplug(target_);
    EXPECT_EQ(GetOutputStatus(Recorder()), std::nullopt);
    EXPECT_EQ(reports_, std::vector<StatusCode>{UsbioStatusDeviceGone});
    EXPECT_NE(TextOf(UsbioStatusDeviceGone).find("plug"), std::string::npos)
        << TextOf(UsbioStatusDeviceGone);
}

TEST_F(FaultMatrix, GoneInTheMiddleOfTheEchoTestRunsEveryCycleAndFails) {
    // A gone device does not end the run, unlike a timeout: reports 0 to 299 succeed and 300 to
    // 999 say gone, 700 failures in a run of 1000.
    const Faults faults{.unplugAfter = 300};
    Plug(faults);
    ASSERT_EQ(Open(), 0u);
    const EchoResult result = Echo();
    EXPECT_FALSE(result.Passed);
    ASSERT_EQ(reports_.size(), 1000u);
    EXPECT_TRUE(
        std::all_of(reports_.begin(), reports_.begin() + 300, [](StatusCode s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(reports_.begin() + 300, reports_.end(),
                            [](StatusCode s) { return s == UsbioStatusDeviceGone; }));
    // The window goes on working: the next open finds nothing, cleanly.
    EXPECT_EQ(Open(), StatusNoDevices);
}

TEST_F(FaultMatrix, StalledEchoesFailTheRunAndEveryOneAsksForTwoBytes) {
    const Faults faults{.stalledRequests = {static_cast<std::uint8_t>(RequestEcho)}};
    Plug(faults);
    ASSERT_EQ(Open(), 0u);
    const EchoResult result = Echo();
    EXPECT_FALSE(result.Passed);
    ASSERT_EQ(reports_.size(), 1000u) << "a stall is no reason to stop";
    std::size_t echoes = 0;
    for (const auto& request : bus_->Requests(target_)) {
        // 0xC0 is a vendor request that reads from the device. The filter drops the open's
        // descriptor read, which is a standard request and would spoil the count.
        if (request.type != 0xC0) continue;
        ++echoes;
        EXPECT_EQ(request.length, 2) << "a stall must not shrink the next request";
        EXPECT_EQ(request.result, "stall");
    }
    EXPECT_EQ(echoes, 1000u);
}

TEST_F(FaultMatrix, AStalledRequestIsRejectedByTheDevice) {
    const Faults faults{.stalledRequests = {RequestGetStatus}};
    Plug(faults);
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(GetOutputStatus(Recorder()), std::nullopt);
    EXPECT_EQ(reports_, std::vector<StatusCode>{UsbioStatusRequestStalled});
    // The stall is tied to one request code, so setting bit 4 goes through and leaves 1 << 4 =
    // 0x10 in the device's outputs.
    SetOutputBit(4, Recorder());
    EXPECT_EQ(reports_.back(), 0u) << "other requests still work";
    EXPECT_EQ(bus_->Outputs(target_), 0x10);
}

TEST_F(FaultMatrix, ABitNumberOutOfRangeIsStalledAndChangesNothing) {
    Plug();
    ASSERT_EQ(Open(), 0u);
    // Bits run from 0 to 7, so 8 is the first one out of range. The stall status shows that the
    // request went to the device and was refused there, not filtered out by the command.
    SetOutputBit(8, Recorder());
    EXPECT_EQ(reports_, std::vector<StatusCode>{UsbioStatusRequestStalled});
    EXPECT_EQ(bus_->Outputs(target_), 0);
}

TEST_F(FaultMatrix, AWrongEchoFailsTheRunWithEveryRequestSucceeding) {
    const Faults faults{.wrongEchoAt = 500};
    Plug(faults);
    ASSERT_EQ(Open(), 0u);
    EXPECT_FALSE(Echo().Passed);
    // When the set of all 1000 statuses equals {0}, a wrong value in an answer is what failed the
    // run.
    EXPECT_EQ(std::set<StatusCode>(reports_.begin(), reports_.end()), std::set<StatusCode>{0});
    EXPECT_EQ(reports_.size(), 1000u);
}

TEST_F(FaultMatrix, ACorrectDevicePassesTheEchoTest) {
    Plug();
    ASSERT_EQ(Open(), 0u);
    EXPECT_TRUE(Echo().Passed);
    EXPECT_EQ(reports_.size(), 1000u);
}

TEST_F(FaultMatrix, ADescriptorShorterThanTheIdsMatchesNothing) {
    // The vendor ID lies in bytes 8 and 9 and the product ID in 10 and 11, so a match needs 12
    // bytes. Length 8 ends just before the IDs, and 11 lacks the product's high byte.
    for (std::size_t length : {0u, 8u, 11u}) {
        const Faults faults{.descriptorLength = length};
        Plug(faults);
        EXPECT_EQ(Open(), StatusDeviceNotFound) << length;
        // Each round takes down its own setup in TearDown's order, since the next Plug overwrites
        // cookie_ and bus_. The fresh owner leaves the next Open no old connection to reuse.
        links_ = std::make_unique<TComponentOwner>();
        RevokeUSBIOComponent(cookie_);
        cookie_ = 0;
        bus_.reset();
    }
}

TEST_F(FaultMatrix, ZeroLengthAnswersGiveNoByteAndFailTheEcho) {
    const Faults faults{.answerLength = 0};
    Plug(faults);
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(GetOutputStatus(Recorder()), std::nullopt) << "no status byte came";
    EXPECT_EQ(reports_.back(), UsbioStatusShortAnswer);
    reports_.clear();
    EXPECT_FALSE(Echo().Passed) << "a count of 0 written back leaves nothing to compare";
    EXPECT_EQ(reports_.size(), 1000u);
}

TEST_F(FaultMatrix, ARequestThatNeverAnswersTimesOut) {
    const Faults faults{.delayMs = 400};
    UsbioOptions options;
    options.requestTimeoutMs = 50;
    Plug(faults, options);
    ASSERT_EQ(Open(), StatusDeviceNotFound) << "the descriptor read timed out too";
    EXPECT_EQ(LastStatus, UsbioStatusTimeout);
}

TEST_F(FaultMatrix, ADeviceThatFallsSilentEndsTheEchoTestAtItsFirstTimeout) {
    const Faults faults{.silentAfter = 1 + 10};  // the open's descriptor read, then ten echoes
    UsbioOptions options;
    options.requestTimeoutMs = 50;
    Plug(faults, options);
    ASSERT_EQ(Open(), 0u);
    const EchoResult result = Echo();
    EXPECT_FALSE(result.Passed);
    std::vector<StatusCode> expected(10, 0);
    // The eleventh echo is the twelfth request and the first without an answer. The run stops
    // there with 11 reports, not 1000, so a silent device costs one timeout and not one per cycle.
    expected.push_back(UsbioStatusTimeout);
    EXPECT_EQ(reports_, expected);
    EXPECT_EQ(TextOf(LastStatus), StatusTextFor(UsbioStatusTimeout));
    EXPECT_EQ(bus_->Requests(target_).back().result, "silent");
}

TEST_F(FaultMatrix, AComponentThatCannotStartIsNotRegisteredForTheProgram) {
    UsbioOptions options;
    // Registration itself still succeeds, as Plug asserts S_OK; the failing libusb start shows
    // when Open asks for an instance.
    options.initLibusb = [](libusb_context**) { return static_cast<int>(LIBUSB_ERROR_OTHER); };
    Plug({}, options);
    EXPECT_EQ(Open(), StatusComponentMissing);
    EXPECT_EQ(dialogs_, std::vector<std::string>{ComponentMissingMessage});
    EXPECT_FALSE(DriverLink->IsConnected());
}

TEST_F(FaultMatrix, ASecondProgramHoldingTheDeviceDoesNotKeepItFromUs) {
    Plug();
    // The other program: its own libusb session with the device open.
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), 0);
    libusb_device_handle* held =
        libusb_open_device_with_vid_pid(other, TargetVendorId, TargetProductId);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(Open(), 0u);
    SetOutputBit(1, Recorder());
    EXPECT_EQ(reports_, std::vector<StatusCode>{0});
    std::uint8_t answer[2] = {};
    EXPECT_EQ(libusb_control_transfer(held, 0xC0, RequestGetStatus, 0, 0, answer, 2, 1000), 2);
    EXPECT_EQ(answer[0], 0x02) << "both see one device";

    // Both go before TearDown destroys the bus, and the handle goes before its session, as libusb
    // requires.
    libusb_close(held);
    libusb_exit(other);
}

// Access is decided by the device node's permissions, which root passes: a child process gives
// up root first, as a desktop user without the udev rule would be.
TEST_F(FaultMatrix, RefusedKelvoraIsToldAsAccessDeniedWithTheRule) {
    Plug();
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the child gives up root to be refused as a desktop user is";
    }
    // Everyone may see the bus, as on a desktop; only the device nodes stay root's own.
    namespace fs = std::filesystem;
    const fs::path root = bus_->RootDir();
    const auto readable = fs::perms::group_read | fs::perms::others_read;
    const auto enterable = fs::perms::group_exec | fs::perms::others_exec;
    // The testbed's root takes the sockets through which uevents reach a client, so the client
    // must be able to write there.
    fs::permissions(root, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink()) continue;
        const bool deviceNode =
            entry.path().string().starts_with((root / "dev/bus/usb/").string()) &&
            entry.is_regular_file();
        if (entry.is_socket()) {
            fs::permissions(entry.path(), fs::perms::all);  // the testbed's channels to its server
        } else if (deviceNode) {
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
        } else {
            fs::permissions(entry.path(), entry.is_directory() ? readable | enterable : readable,
                            fs::perm_options::add);
        }
    }
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // The child runs a program of its own: a forked copy of this process, with umockdev's and
    // libusb's threads gone and their locks as those threads left them, could wait forever. A
    // copy in a folder that every user may enter, since the build tree may be root's alone.
    const fs::path folder =
        fs::temp_directory_path() / ("kelvora-refused-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path copy = folder / "refused-open";
    fs::copy_file(KELVORA_REFUSED_OPEN, copy, fs::copy_options::overwrite_existing);
    fs::permissions(folder, fs::perms::owner_all | readable | enterable);
    fs::permissions(copy, fs::perms::owner_all | readable | enterable);
    const std::string program = copy.string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after a fork, up to the exec.
        close(channel[0]);
        if (dup2(channel[1], STDOUT_FILENO) >= 0 && setgid(65534) == 0 && setuid(65534) == 0)
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        constexpr char failed[] = "cannot give up root or start the program";
        (void)!write(channel[1], failed, sizeof failed - 1);
        _exit(127);
    }
    close(channel[1]);
    std::string message;
    char chunk[512];
    for (ssize_t n = 0; (n = read(channel[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(n));
    close(channel[0]);
    int exitStatus = 0;
    waitpid(child, &exitStatus, 0);
    fs::remove_all(folder);

    const auto newline = message.find('\n');
    ASSERT_NE(newline, std::string::npos) << message;
    EXPECT_EQ(message.substr(0, newline),
              std::to_string(StatusDeviceNotFound) + " " + std::to_string(UsbioStatusAccessDenied))
        << message;
    EXPECT_EQ(message.substr(newline + 1),
              StatusTextFor(StatusDeviceNotFound, OpenFinding::AccessDenied));
}

}  // namespace
