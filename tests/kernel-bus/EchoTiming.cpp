// SPDX-License-Identifier: MIT
// kernel-bus-echo-timing: 1000 echo requests through the component to the first Kelvora, each
// timed; prints the spread. The same program runs on the kernel's stack (under kelvora-gadget) and
// on umockdev's (under kelvora-virtual-device), so the two figures compare like with like.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/kernel-bus/ComponentCalls.h"

int main() {
    using namespace kelvora::kernelbus;
    constexpr int kTransfers = 1000;
    const ComPtr<UsbioComponent> component = MakeComponent();
    if (!component) {
        std::fprintf(stderr, "echo timing: libusb did not start\n");
        return 1;
    }
    if (AttachKelvora(*component.Get()) < 0) {
        std::fprintf(stderr, "echo timing: no Kelvora listed\n");
        return 1;
    }
    std::vector<double> milliseconds;
    int wrong = 0;
    for (int i = 0; i < kTransfers; ++i) {
        const auto value = static_cast<LONG>(i % 255);
        const auto start = std::chrono::steady_clock::now();
        const Answer echo = Request(*component.Get(), kEcho, value, 0, 2);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        milliseconds.push_back(took.count());
        if (echo.status != 0 || echo.bytes.empty() || echo.bytes[0] != value) ++wrong;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("echo transfers: %d, min %.3f ms, median %.3f ms, max %.3f ms, %d failed\n",
                kTransfers, milliseconds.front(), milliseconds[milliseconds.size() / 2],
                milliseconds.back(), wrong);
    return wrong == 0 ? 0 : 1;
}
