// SPDX-License-Identifier: MIT
// A libusb client for the launcher's benchmarks: opens the first 16c0:05dc device, sends
// echo control transfers one after the other, times each, and prints one JSON object: the median
// per transfer over the whole run and over each quarter of it, in microseconds. It sets nothing up
// for speed itself (no timer slack of its own): it runs as the launcher starts it.
//   kelvora-virtual-device [OPTIONS] -- bench_control_transfer [--requests N]
// Exit code 0 when every transfer echoed, 1 when one failed or no device was found, 2 for bad
// usage.

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"

namespace {

constexpr std::uint16_t KelvoraVendor = 0x16C0;
constexpr std::uint16_t KelvoraProduct = 0x05DC;
constexpr std::uint8_t VendorIn = 0xC0;
constexpr std::uint8_t EchoRequest = 0;
constexpr unsigned TimeoutMs = 5000;
constexpr long DefaultRequests = 2000;
constexpr std::size_t Quarters = 4;

using Clock = std::chrono::steady_clock;

// The transfers' times in microseconds; empty when one failed (the reason is on stderr).
std::vector<double> TimeEchoes(libusb_device_handle* handle, long requests) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(requests));
    for (long i = 0; i < requests; ++i) {
        const auto value = static_cast<std::uint16_t>(i & 0xFF);
        unsigned char answer[2] = {};
        const auto start = Clock::now();
        const int received = libusb_control_transfer(handle, VendorIn, EchoRequest, value, 0,
                                                     answer, sizeof answer, TimeoutMs);
        const auto end = Clock::now();
        if (received < 1 || answer[0] != value) {
            std::fprintf(stderr, "bench_control_transfer: echo %ld failed: %s\n", i,
                         received < 0 ? libusb_error_name(received) : "wrong answer");
            return {};
        }
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return times;
}

}  // namespace

int main(int argc, char* argv[]) {
    long requests = DefaultRequests;
    if (argc == 3 && std::strcmp(argv[1], "--requests") == 0) {
        char* end = nullptr;
        requests = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || requests < static_cast<long>(Quarters)) {
            std::fprintf(stderr,
                         "bench_control_transfer: --requests needs a number of 4 or more\n");
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--requests N]\n", argv[0]);
        return 2;
    }

    libusb_context* context = nullptr;
    if (const int error = libusb_init(&context); error != 0) {
        std::fprintf(stderr, "bench_control_transfer: libusb_init: %s\n", libusb_error_name(error));
        return 1;
    }
    libusb_device_handle* handle =
        libusb_open_device_with_vid_pid(context, KelvoraVendor, KelvoraProduct);
    if (handle == nullptr) {
        std::fprintf(stderr, "bench_control_transfer: no 16c0:05dc device found\n");
        libusb_exit(context);
        return 1;
    }
    const std::vector<double> times = TimeEchoes(handle, requests);
    libusb_close(handle);
    libusb_exit(context);
    if (times.empty()) return 1;

    using kelvora::bench::Median;
    std::string quarters;
    const std::size_t quarter = times.size() / Quarters;
    for (std::size_t q = 0; q < Quarters; ++q) {
        const auto begin = times.begin() + static_cast<std::ptrdiff_t>(quarter * q);
        const std::vector<double> part(begin, begin + static_cast<std::ptrdiff_t>(quarter));
        quarters += (q > 0 ? ", " : "") + kelvora::bench::Fixed(Median(part), 2);
    }
    std::printf("{\"requests\": %ld, \"median_us\": %s, \"quarter_median_us\": [%s]}\n", requests,
                kelvora::bench::Fixed(Median(times), 2).c_str(), quarters.c_str());
    return 0;
}
