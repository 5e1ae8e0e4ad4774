// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "virtual-device/Faults.h"
#include "virtual-device/RequestRecord.h"

namespace kelvora::vdev {

// A USB bus with virtual devices, served through a umockdev testbed: libusb in this process
// (started under umockdev-wrapper) or in a child process (UMOCKDEV_DIR = RootDir(), preloaded
// with libumockdev-preload.so.0) finds the devices as it would find hardware.
// Thread-safe: the devices are served in umockdev's worker thread while any thread inspects them.
class VirtualUsbBus {
  public:
    enum class Clients {
        InThisProcess,   // requires umockdev's preload library in this process
        InChildProcess,  // the serving process itself runs without the preload library
    };
    // Who answers the usbfs ioctls of the nodes.
    enum class Transport {
        // umockdev's worker thread in this process, over umockdev's socket per ioctl.
        UsbfsServer,
        // Each client process itself, from the state this bus shares (SharedDevices.h): the
        // clients run with libkelvora-usbfs.so in front of umockdev's library and SharedName()
        // in KELVORA_VIRTUAL_DEVICES. For InChildProcess only.
        InClientProcess,
    };

    // Throws std::runtime_error when not running under umockdev's preload library.
    VirtualUsbBus();
    explicit VirtualUsbBus(Clients clients, Transport transport = Transport::UsbfsServer);
    ~VirtualUsbBus();
    VirtualUsbBus(const VirtualUsbBus&) = delete;
    VirtualUsbBus& operator=(const VirtualUsbBus&) = delete;

    // Plugs in a device at the next free port of bus 1; returns its position in the order of
    // plugging, from 0.
    std::size_t AddDevice(std::uint16_t vendor, std::uint16_t product, Faults faults = {});
    // Plugs in a device at a port of a root hub: bus `busNumber` (1 to 255), port `port` (1 to
    // 255, free on that bus). It gets the bus's next free address.
    std::size_t AddDeviceAt(unsigned busNumber, unsigned port, std::uint16_t vendor,
                            std::uint16_t product, Faults faults = {});
    // The device vanishes now: node and sysfs entry removed, open handles get ENODEV. Nothing
    // happens to a device that is gone already.
    void Unplug(std::size_t device);
    // A vanished device is plugged in again at its bus and port, as after a power-up (outputs 0,
    // faults from the start, its request log going on), under the bus's next free address.
    // Throws std::logic_error when it is plugged in.
    void Plug(std::size_t device);
    // A silenced device answers no request until it is told to answer again.
    void Silence(std::size_t device, bool silent);
    // `vanished` is called with the device's position whenever a device vanishes, by a fault or
    // by Unplug, in the thread that made it vanish and with the bus locked: it must not call the
    // bus. Set it before any client runs.
    void OnVanished(std::function<void(std::size_t)> vanished);

    // Whether umockdev's preload library is loaded in this process.
    static bool PreloadActive();

    std::size_t DeviceCount() const;
    bool Present(std::size_t device) const;
    std::uint8_t Outputs(std::size_t device) const;
    std::uint16_t Vendor(std::size_t device) const;
    std::uint16_t Product(std::size_t device) const;
    // The device node as a client opens it, /dev/bus/usb/BBB/DDD.
    std::string NodePath(std::size_t device) const;
    // Every control request the device received, in order, standard ones included.
    std::vector<RequestRecord> Requests(std::size_t device) const;
    // The requests from position `first` on (none when it has received no more), so that a
    // watcher copies each one once.
    std::vector<RequestRecord> RequestsFrom(std::size_t device, std::size_t first) const;
    std::string ReportJson() const;
    // Transport::InClientProcess: false makes the devices count their requests without
    // recording them (Requests is then empty), for a run that reads no request log; the
    // clients' memory then does not grow with their requests. The default keeps them.
    void KeepRequestLog(bool keep);
    // Absolute testbed root, for UMOCKDEV_DIR of a child process.
    std::string RootDir() const;
    // The shared state's name for KELVORA_VIRTUAL_DEVICES (Transport::InClientProcess).
    std::string SharedName() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelvora::vdev
