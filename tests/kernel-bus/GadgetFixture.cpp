// SPDX-License-Identifier: MIT
#include "tests/kernel-bus/GadgetFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "tests/kernel-bus/ComponentCalls.h"
#include "virtual-device/gadget/HostView.h"

namespace {

using kelvora::kernelbus::kKelvoraProduct;
using kelvora::kernelbus::kKelvoraVendor;
using kelvora::vdev::HostState;

// Runs the gadget program as a child process and waits for the host's view of the device to follow
// it. Plug makes up to two attempts through PlugOnce, which forks and then polls both the host and
// the child. Unplug ends and reaps the child, then waits until the host no longer lists the
// device. They share gadget_, which holds the pid of a child not yet reaped, or -1 when there is
// none.
constexpr auto kHostDeadline = std::chrono::seconds(60);

// Without the environment variable the bare name is returned, which execvp looks up in PATH.
std::string GadgetProgram() {
    const char* path = std::getenv("KELVORA_GADGET");
    return path != nullptr ? path : "kelvora-gadget";
}

}  // namespace

void GadgetTest::Plug(const std::vector<std::string>& faultOptions) {
    ASSERT_EQ(gadget_, -1) << "one gadget at a time: dummy_hcd has one port";
    // On a heavily loaded emulator the kernel now and then gives up enumerating a device that
    // was just plugged in, and the gadget ends saying so. A person would plug it in again; so
    // does the test, once, and says so. A second failure fails the test.
    constexpr int kAttempts = 2;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const PlugOutcome outcome = PlugOnce(faultOptions);
        if (outcome.configured) return;
        // A timeout is not retried: the child still runs and gadget_ still holds its pid, which a
        // second fork would overwrite. Unplug in TearDown ends it.
        ASSERT_FALSE(outcome.timedOut) << "the host did not configure the gadget";
        if (attempt == kAttempts) {
            FAIL() << "the gadget ended before the host configured the device (exit status "
                   << outcome.exitStatus << "), " << kAttempts << " times";
        }
        std::cerr << "note: the host did not enumerate the gadget (exit status "
                  << outcome.exitStatus << "); plugging it in again\n";
    }
}

GadgetTest::PlugOutcome GadgetTest::PlugOnce(const std::vector<std::string>& faultOptions) {
    std::vector<std::string> command{GadgetProgram()};
    command.insert(command.end(), faultOptions.begin(), faultOptions.end());
    // The gadget serves for as long as its command runs; the command waits to be ended.
    command.insert(command.end(), {"--", "sleep", "100000"});
    // The pointers refer to the strings in command, so command must stay unchanged until execvp
    // has run. The extra slot is for the null pointer that ends the list.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    gadget_ = fork();
    if (gadget_ < 0) return PlugOutcome{.exitStatus = -1};
    if (gadget_ == 0) {
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves the stream buffers and exit handlers copied
        // from the test process alone, and the parent sees a gadget that ended early.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kHostDeadline;
    while (kelvora::vdev::HostSees(kKelvoraVendor, kKelvoraProduct) != HostState::Configured) {
        int status = 0;
        if (waitpid(gadget_, &status, WNOHANG) == gadget_) {
            // The child is reaped now, so its pid must be forgotten: Plug can then start another,
            // and Unplug will not signal a pid that may be reused.
            gadget_ = -1;
            return PlugOutcome{.exitStatus = status};
        }
        if (std::chrono::steady_clock::now() >= deadline) return PlugOutcome{.timedOut = true};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return PlugOutcome{.configured = true};
}

void GadgetTest::Unplug() {
    if (gadget_ < 0) return;
    kill(gadget_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHostDeadline;
    // With WNOHANG, zero means the child still runs. One that had already ended by itself is
    // reaped on the first pass.
    while (waitpid(gadget_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the gadget did not end on SIGTERM";
            kill(gadget_, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this wait may block.
            waitpid(gadget_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    gadget_ = -1;
    EXPECT_TRUE(WIFEXITED(status)) << "the gadget died by signal " << WTERMSIG(status);
    EXPECT_TRUE(kelvora::vdev::WaitForHost(kKelvoraVendor, kKelvoraProduct, HostState::Absent,
                                           std::chrono::steady_clock::now() + kHostDeadline))
        << "the host still lists the device after the gadget ended";
}

// A device that is listed but not yet configured counts as listed too.
bool GadgetTest::HostListsKelvora() {
    return kelvora::vdev::HostSees(kKelvoraVendor, kKelvoraProduct) != HostState::Absent;
}

void GadgetTest::TearDown() {
    Unplug();
    EXPECT_EQ(SafeArrayLiveCount(), arrays_) << "a byte array was not destroyed";
    EXPECT_EQ(SysStringLiveCount(), strings_) << "a wide string was not released";
}
