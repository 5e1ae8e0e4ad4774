// SPDX-License-Identifier: MIT
// What the component costs over libusb itself: echo requests to one virtual device, through the
// component's interface as the program makes them (a new 2-byte array per request) and as bare
// libusb_control_transfer calls, alternating in blocks so that drift hits both alike.
// Run under the launcher (cmake --build ... --target run_bench_component_vs_libusb), once per
// transport, the transport named as the argument:
//   umockdev-server: a device of realistic speed (a transfer takes about half a millisecond):
//     the ratio of the medians has the goal;
//   in-process: a transfer takes a few microseconds, so the ratio mostly says how fast the
//     transport is; the component's own cost per request above bare libusb has the goal.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include <libusb.h>

#include "bench/BenchFigures.h"
#include "bench/ComponentEcho.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

using kelvora::bench::CannotMeasure;

constexpr std::uint16_t KelvoraVendor = 0x16C0;
constexpr std::uint16_t KelvoraProduct = 0x05DC;
constexpr int RequestsPerBlock = 20;
// On the fast transport a block takes some 60 µs, and the difference sought is a few percent of
// a request: many more blocks give its median and spread in about as little time.
constexpr int ServerBlocks = 50;
constexpr int InProcessBlocks = 2000;
constexpr int WarmUpRequests = 20;
constexpr unsigned TimeoutMs = 5000;
constexpr std::uint8_t VendorIn = 0xC0;
constexpr std::uint8_t EchoRequest = 0;
constexpr double RatioGoal = 1.03;
constexpr double CostGoalUs = 0.25;

using Clock = std::chrono::steady_clock;

// libusb alone, on the same device.
class LibusbPath {
  public:
    LibusbPath() {
        if (libusb_init(&context_) < 0) throw CannotMeasure("libusb does not start");
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &devices);
        for (ssize_t i = 0; i < count && !handle_; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(devices[i], &descriptor) == 0 &&
                descriptor.idVendor == KelvoraVendor && descriptor.idProduct == KelvoraProduct) {
                libusb_open(devices[i], &handle_);
            }
        }
        if (count >= 0) libusb_free_device_list(devices, 1);
        if (!handle_) {
            libusb_exit(context_);
            throw CannotMeasure("libusb cannot open the Kelvora");
        }
    }
    LibusbPath(const LibusbPath&) = delete;
    LibusbPath& operator=(const LibusbPath&) = delete;
    ~LibusbPath() {
        libusb_close(handle_);
        libusb_exit(context_);
    }

    bool Echo(std::uint16_t value) {
        unsigned char answer[2] = {};
        const int received = libusb_control_transfer(handle_, VendorIn, EchoRequest, value, 0,
                                                     answer, sizeof answer, TimeoutMs);
        return received >= 1 && answer[0] == (value & 0xFF);
    }

  private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

// Times `requests` echoes one by one, in milliseconds; counts the failed ones.
template <typename Path>
void TimeBlock(Path& path, int requests, std::uint16_t& value, std::vector<double>& times,
               int& failures) {
    for (int i = 0; i < requests; ++i) {
        const auto start = Clock::now();
        const bool ok = path.Echo(value++);
        const auto end = Clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (!ok) ++failures;
    }
}

// Per block: the component's median against bare libusb's median of the block beside it,
// compared by `compare`.
template <typename Compare>
std::vector<double> PerBlock(const std::vector<double>& component, const std::vector<double>& bare,
                             Compare compare) {
    std::vector<double> figures;
    for (std::size_t first = 0; first + RequestsPerBlock <= component.size();
         first += RequestsPerBlock) {
        const auto block = [&](const std::vector<double>& times) {
            const auto begin = times.begin() + static_cast<std::ptrdiff_t>(first);
            return kelvora::bench::Median({begin, begin + RequestsPerBlock});
        };
        figures.push_back(compare(block(component), block(bare)));
    }
    return figures;
}

double Ratio(double component, double bare) {
    return component / bare;
}

double CostUs(double componentMs, double bareMs) {
    constexpr double UsPerMs = 1000;
    return (componentMs - bareMs) * UsPerMs;
}

}  // namespace

int main(int argc, char** argv) {
    using kelvora::bench::Fixed;
    const std::string_view transport = argc == 2 ? argv[1] : "";
    if (transport != "umockdev-server" && transport != "in-process") {
        std::fprintf(stderr, "usage: bench_component_vs_libusb umockdev-server|in-process\n");
        return 2;
    }
    const bool realisticSpeed = transport == "umockdev-server";
    const int blocks = realisticSpeed ? ServerBlocks : InProcessBlocks;
    try {
        kelvora::bench::RegisteredComponent registered;
        kelvora::bench::AttachedComponent component;
        LibusbPath bare;

        std::uint16_t value = 0;
        std::vector<double> ignored;
        int failures = 0;
        TimeBlock(component, WarmUpRequests, value, ignored, failures);
        TimeBlock(bare, WarmUpRequests, value, ignored, failures);

        std::vector<double> componentTimes;
        std::vector<double> bareTimes;
        for (int block = 0; block < blocks; ++block) {
            TimeBlock(component, RequestsPerBlock, value, componentTimes, failures);
            TimeBlock(bare, RequestsPerBlock, value, bareTimes, failures);
        }
        // Wrong or failed echoes would time something other than echoes.
        if (failures > 0) {
            std::fprintf(stderr,
                         "bench_component_vs_libusb: %d echo requests failed or answered "
                         "wrong\n",
                         failures);
            return 1;
        }

        const double componentMedian = kelvora::bench::Median(componentTimes);
        const double bareMedian = kelvora::bench::Median(bareTimes);
        const double ratio = Ratio(componentMedian, bareMedian);
        const double cost = CostUs(componentMedian, bareMedian);
        const std::string on = std::string(" (") + std::string(transport) + ")";
        std::printf("echo requests on the %s transport: %d blocks of %d each way, alternating\n",
                    argv[1], blocks, RequestsPerBlock);
        kelvora::bench::PrintInformative("echo request through the component, median" + on,
                                         Fixed(componentMedian, 4), "ms");
        kelvora::bench::PrintInformative("echo request through bare libusb, median" + on,
                                         Fixed(bareMedian, 4), "ms");
        const std::string ratioName = "component/libusb per echo request, ratio of the medians";
        const std::string ratioSpread =
            "block by block " +
            kelvora::bench::SpreadText(PerBlock(componentTimes, bareTimes, Ratio), 4, "blocks");
        const std::string costName = "component's cost per echo request above bare libusb";
        const std::string costSpread =
            "block by block " +
            kelvora::bench::SpreadText(PerBlock(componentTimes, bareTimes, CostUs), 3, "blocks");
        if (realisticSpeed) {
            kelvora::bench::PrintFigure(ratioName + on, Fixed(ratio, 4), "",
                                        "<= " + Fixed(RatioGoal, 2), ratio <= RatioGoal,
                                        ratioSpread);
            kelvora::bench::PrintInformative(costName + on, Fixed(cost, 3), "us", costSpread);
        } else {
            kelvora::bench::PrintFigure(costName + on, Fixed(cost, 3), "us",
                                        "<= " + Fixed(CostGoalUs, 2), cost <= CostGoalUs,
                                        costSpread);
            kelvora::bench::PrintInformative(ratioName + on, Fixed(ratio, 4), "", ratioSpread);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_component_vs_libusb: %s\n", error.what());
        return 1;
    }
}
