// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <mutex>

#include <umockdev.h>

#include "virtual-device/FirmwareModel.h"

namespace kelvora::vdev {

// Answers the usbfs ioctls that libusb issues on one device node, in umockdev's worker thread.
// Control URBs go to the firmware model; their completions wait in a queue per open file, as in
// the kernel, so that one handle never reaps another's URB.
class UsbfsServer {
  public:
    // `mutex` guards `model` and is held while `onVanished` runs; `onVanished` is called once the
    // model has gone by itself (an unplug fault), to take the device off the bus.
    UsbfsServer(std::mutex& mutex, FirmwareModel& model, unsigned deviceNumber,
                std::function<void()> onVanished);
    ~UsbfsServer();
    UsbfsServer(const UsbfsServer&) = delete;
    UsbfsServer& operator=(const UsbfsServer&) = delete;

    UMockdevIoctlBase* Handler() const { return handler_; }

    // The device was plugged in again under another node: this node's files stay open, and
    // every request on them fails as gone without reaching the device. With `mutex` held.
    void Retire() { retired_ = true; }

  private:
    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    void Serve(UMockdevIoctlClient* client);
    void SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Returns false when nothing can be reaped yet and the caller asked to wait.
    bool ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool wait);
    void DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void SyncControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void ScheduleReap(UMockdevIoctlClient* client);
    Reply HandleSetup(const SetupPacket& setup);
    bool DeviceGone();

    std::mutex& mutex_;
    FirmwareModel& model_;
    unsigned deviceNumber_;
    std::function<void()> onVanished_;
    UMockdevIoctlBase* handler_;
    gulong signalId_ = 0;
    bool retired_ = false;  // guarded by mutex_
};

}  // namespace kelvora::vdev
