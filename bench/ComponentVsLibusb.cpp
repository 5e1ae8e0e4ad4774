// SPDX-License-Identifier: MIT
// What the component costs over libusb itself: echo requests to one virtual device, through the
// component's interface as the program makes them (a new 2-byte array per request) and as bare
// libusb_control_transfer calls, alternating in blocks so that drift hits both alike.
// Run under the launcher (cmake --build ... --target run_bench_component_vs_libusb).

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <libusb.h>

#include "bench/BenchFigures.h"
#include "bench/ComponentEcho.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

using kelvora::bench::CannotMeasure;

constexpr std::uint16_t KelvoraVendor = 0x16C0;
constexpr std::uint16_t KelvoraProduct = 0x05DC;
constexpr int Blocks = 50;
constexpr int RequestsPerBlock = 20;
constexpr int WarmUpRequests = 20;
constexpr unsigned TimeoutMs = 5000;
constexpr std::uint8_t VendorIn = 0xC0;
constexpr std::uint8_t EchoRequest = 0;
constexpr double RatioGoal = 1.03;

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

// Per block: the component's median over bare libusb's median of the block beside it.
std::vector<double> BlockRatios(const std::vector<double>& component,
                                const std::vector<double>& bare) {
    std::vector<double> ratios;
    for (std::size_t first = 0; first + RequestsPerBlock <= component.size();
         first += RequestsPerBlock) {
        const auto block = [&](const std::vector<double>& times) {
            const auto begin = times.begin() + static_cast<std::ptrdiff_t>(first);
            return kelvora::bench::Median({begin, begin + RequestsPerBlock});
        };
        ratios.push_back(block(component) / block(bare));
    }
    return ratios;
}

}  // namespace

int main() {
    using kelvora::bench::Fixed;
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
        for (int block = 0; block < Blocks; ++block) {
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
        const double ratio = componentMedian / bareMedian;
        std::printf("echo requests: %d blocks of %d each way, alternating\n", Blocks,
                    RequestsPerBlock);
        kelvora::bench::PrintInformative("echo request through the component, median",
                                         Fixed(componentMedian, 4), "ms");
        kelvora::bench::PrintInformative("echo request through bare libusb, median",
                                         Fixed(bareMedian, 4), "ms");
        kelvora::bench::PrintFigure(
            "component/libusb per echo request, ratio of the medians", Fixed(ratio, 4), "",
            "<= " + Fixed(RatioGoal, 2), ratio <= RatioGoal,
            "block by block " +
                kelvora::bench::SpreadText(BlockRatios(componentTimes, bareTimes), 4));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_component_vs_libusb: %s\n", error.what());
        return 1;
    }
}
