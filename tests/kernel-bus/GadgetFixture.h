// SPDX-License-Identifier: MIT
#pragma once
// A test with the Kelvora plugged into the kernel through kelvora-gadget ($KELVORA_GADGET), with
// the faults the test names, and unplugged at its end. Every wait has a deadline far above what
// the step takes, so that a broken step fails instead of hanging; nothing here is timed.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/usbiocom/UsbioComponent.h"

class GadgetTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // Starts the gadget with these options and waits until the host has configured the device.
    void Plug(const std::vector<std::string>& faultOptions = {});
    // Ends the gadget: the device leaves the bus. Waits until the host saw it go.
    void Unplug();
    // Whether the host's kernel lists the device now.
    static bool HostListsKelvora();

  private:
    struct PlugOutcome {
        bool configured = false;
        bool timedOut = false;
        int exitStatus = 0;  // of a gadget that ended before the host configured the device
    };
    // One plug-in: starts the gadget and waits until the host configured the device, the gadget
    // ended, or the deadline passed.
    PlugOutcome PlugOnce(const std::vector<std::string>& faultOptions);

    pid_t gadget_ = -1;
    std::size_t arrays_ = SafeArrayLiveCount();
    std::size_t strings_ = SysStringLiveCount();
};
