// SPDX-License-Identifier: MIT
// One process of the open-scaling benchmark (bench/open_scaling.py runs it under umockdev-wrapper
// once per bus and round): a virtual bus with `--before N` other devices ahead of the Kelvora in
// bus order, which the open walks (attach, descriptor read, detach), and `--after M` behind it,
// which the open only finds listed. Opens the Kelvora through the program's device layer and the
// registered component as the window's Button1 does, and prints one JSON object: the first open,
// which starts the shared libusb session, and the median of the later ones, in microseconds.
// The first open's link is kept, as the window keeps it, so that the session outlives the later
// opens; each later open's link goes after it, so that no open pays for handles left by another.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/ComponentEcho.h"
#include "device/DeviceConnection.h"
#include "driver/ComponentOwner.h"
#include "virtual-device/VirtualUsbBus.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelvora::bench::CannotMeasure;

constexpr std::uint16_t OtherVendor = 0x1234;
constexpr int TimedOpens = 15;
constexpr int TimedRequests = 5 * TimedOpens;
constexpr long MostDevices = 100;

double TimeOneOpen(TComponentOwner& owner) {
    const auto start = Clock::now();
    const StatusCode opened = OpenTargetDevice(
        OpenHost{owner, [](const std::string& message) { throw CannotMeasure(message); }});
    const auto end = Clock::now();
    if (opened != 0) throw CannotMeasure("the open failed with " + std::to_string(opened));
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The listing alone, on an instance of its own: what every device on the bus costs an open
// before its walk.
double TimeOneListing(IUSBIOInterface3& component) {
    const BStr guid(DriverInterfaceGuid);
    LONG count = 0;
    const auto start = Clock::now();
    const HRESULT listed = component.ListDevices(guid.Get(), &count);
    const auto end = Clock::now();
    if (FAILED(listed) || count < 1) throw CannotMeasure("the listing failed");
    return std::chrono::duration<double, std::micro>(end - start).count();
}

long Count(const char* option, const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > MostDevices)
        throw CannotMeasure(std::string(option) + " needs a number from 0 to " +
                            std::to_string(MostDevices));
    return value;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        long before = 0;
        long after = 0;
        for (int at = 1; at + 1 < argc; at += 2) {
            if (std::strcmp(argv[at], "--before") == 0)
                before = Count(argv[at], argv[at + 1]);
            else if (std::strcmp(argv[at], "--after") == 0)
                after = Count(argv[at], argv[at + 1]);
            else
                throw CannotMeasure(std::string("unknown option ") + argv[at]);
        }
        if (argc % 2 == 0) throw CannotMeasure("usage: bench_open_on_bus [--before N] [--after M]");

        kelvora::vdev::VirtualUsbBus bus;
        for (long i = 0; i < before; ++i)
            bus.AddDevice(OtherVendor, static_cast<std::uint16_t>(i + 1));
        bus.AddDevice(TargetVendorId, TargetProductId);
        for (long i = 0; i < after; ++i)
            bus.AddDevice(OtherVendor, static_cast<std::uint16_t>(before + i + 1));
        kelvora::bench::RegisteredComponent registered;

        TComponentOwner keeper;
        const double first = TimeOneOpen(keeper);
        std::vector<double> later;
        later.reserve(TimedOpens);
        for (int open = 0; open < TimedOpens; ++open) {
            TComponentOwner owner;
            later.push_back(TimeOneOpen(owner));
        }
        ComPtr<IUSBIOInterface3> lister;
        if (FAILED(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IUSBIOInterface3, lister.ReleaseAndGetAddressOfVoid())))
            throw CannotMeasure("cannot create the component");
        std::vector<double> listings;
        listings.reserve(TimedOpens);
        for (int listing = 0; listing < TimedOpens; ++listing)
            listings.push_back(TimeOneListing(*lister.Get()));
        // One request to the attached Kelvora, which every open makes (its descriptor read): what
        // the virtual device's transport costs on this bus.
        kelvora::bench::AttachedComponent attached;
        std::vector<double> echoes;
        echoes.reserve(TimedRequests);
        for (int echo = 0; echo < TimedRequests; ++echo) {
            const auto start = Clock::now();
            if (!attached.Echo(static_cast<std::uint16_t>(echo)))
                throw CannotMeasure("an echo failed");
            echoes.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        DriverLink = nullptr;
        // The devices the walk reached, told by the device itself: an open that walked further
        // than expected would be measuring something else.
        long walked = 0;
        for (std::size_t device = 0; device < bus.DeviceCount(); ++device)
            if (!bus.Requests(device).empty()) ++walked;
        std::printf(
            "{\"before\": %ld, \"after\": %ld, \"walked\": %ld, \"first_open_us\": %s, "
            "\"open_us\": %s, \"list_us\": %s, \"request_us\": %s}\n",
            before, after, walked, kelvora::bench::Fixed(first, 1).c_str(),
            kelvora::bench::Fixed(kelvora::bench::Median(later), 1).c_str(),
            kelvora::bench::Fixed(kelvora::bench::Median(listings), 1).c_str(),
            kelvora::bench::Fixed(kelvora::bench::Median(echoes), 1).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_open_on_bus: %s\n", error.what());
        return 1;
    }
}
