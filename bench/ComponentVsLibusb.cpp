// What the component costs over libusb itself: echo requests to one virtual device, through the
// component's interface as the program makes them (a new 2-byte array per request) and as bare
// libusb_control_transfer calls, alternating in blocks so that drift hits both alike.
// Run under umockdev-wrapper (cmake --build ... --target run_bench_component_vs_libusb).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <libusb.h>

#include "IUSBIOInterface3.h"
#include "UsbioComponentRegistration.h"
#include "VirtualUsbBus.h"

namespace {

constexpr std::uint16_t KelvoraVendor = 0x16C0;
constexpr std::uint16_t KelvoraProduct = 0x05DC;
constexpr char DriverGuid[] = "{325ddf96-938c-11d3-9e34-0080c82727f4}";
constexpr int Blocks = 50;
constexpr int RequestsPerBlock = 20;
constexpr int WarmUpRequests = 20;
constexpr unsigned TimeoutMs = 5000;
constexpr std::uint8_t VendorIn = 0xC0;
constexpr std::uint8_t EchoRequest = 0;

using Clock = std::chrono::steady_clock;

struct Failure : std::exception {
    explicit Failure(std::string what) : text(std::move(what)) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The component with the Kelvora attached, found as the program finds it.
class ComponentPath {
  public:
    ComponentPath() {
        CoInitialize(nullptr);
        Check(RegisterUSBIOComponent(&cookie_), "register the component");
        Check(CoCreateInstance(CLSID_USBIOInterface3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUSBIOInterface3, component_.ReleaseAndGetAddressOfVoid()),
              "create the component");
        const BStr guid(DriverGuid);
        LONG count = 0;
        Check(component_->ListDevices(guid.Get(), &count), "list the devices");
        for (LONG index = 0; index < count; ++index) {
            StatusCode status = 0;
            component_->AttachDevice(index, &status);
            if (status == 0 && IsKelvora())
                return;
            component_->DetachDevice();
        }
        throw Failure("the component lists no Kelvora");
    }
    ~ComponentPath() {
        component_.Reset();
        RevokeUSBIOComponent(cookie_);
        CoUninitialize();
    }

    // One echo as the program sends it; false when it fails or answers wrong.
    bool Echo(std::uint16_t value) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 2);
        LONG count = 2;
        StatusCode status = 0;
        component_->ControlInRequest(&array, &count, 0, 2, 2, 0, EchoRequest, value, 0, &status);
        std::uint8_t answer = 0;
        const LONG first = 0;
        const bool read = SafeArrayGetElement(array, &first, &answer) == S_OK;
        SafeArrayDestroy(array);
        return status == 0 && count >= 1 && read && answer == (value & 0xFF);
    }

  private:
    static void Check(HRESULT result, const char* what) {
        if (FAILED(result))
            throw Failure(std::string("cannot ") + what);
    }

    bool IsKelvora() {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 18);
        LONG count = 18;
        StatusCode status = 0;
        component_->ReadDeviceDescriptor(&array, &count, &status);
        std::uint8_t bytes[4] = {};
        for (LONG i = 0; i < 4; ++i) {
            const LONG at = 8 + i;
            SafeArrayGetElement(array, &at, &bytes[i]);
        }
        SafeArrayDestroy(array);
        return status == 0 && count >= 12 && (bytes[0] | bytes[1] << 8) == KelvoraVendor &&
               (bytes[2] | bytes[3] << 8) == KelvoraProduct;
    }

    DWORD cookie_ = 0;
    ComPtr<IUSBIOInterface3> component_;
};

// libusb alone, on the same device.
class LibusbPath {
  public:
    LibusbPath() {
        if (libusb_init(&context_) < 0)
            throw Failure("libusb does not start");
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &devices);
        for (ssize_t i = 0; i < count && !handle_; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(devices[i], &descriptor) == 0 &&
                descriptor.idVendor == KelvoraVendor && descriptor.idProduct == KelvoraProduct) {
                libusb_open(devices[i], &handle_);
            }
        }
        if (count >= 0)
            libusb_free_device_list(devices, 1);
        if (!handle_) {
            libusb_exit(context_);
            throw Failure("libusb cannot open the Kelvora");
        }
    }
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
        if (!ok)
            ++failures;
    }
}

}  // namespace

int main() {
    try {
        kelvora::vdev::VirtualUsbBus bus;
        bus.AddDevice(KelvoraVendor, KelvoraProduct);
        ComponentPath component;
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

        const double componentMedian = Median(componentTimes);
        const double bareMedian = Median(bareTimes);
        const double ratio = componentMedian / bareMedian;
        std::printf("echo requests: %d blocks of %d each way, alternating\n", Blocks,
                    RequestsPerBlock);
        std::printf("component: median %.4f ms per request (%zu requests)\n", componentMedian,
                    componentTimes.size());
        std::printf("libusb:    median %.4f ms per request (%zu requests)\n", bareMedian,
                    bareTimes.size());
        std::printf("ratio component/libusb: %.4f (goal <= 1.03: %s)\n", ratio,
                    ratio <= 1.03 ? "met" : "missed");
        if (failures > 0) {
            std::fprintf(stderr, "%d echo requests failed or answered wrong\n", failures);
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_component_vs_libusb: %s\n", error.what());
        return 1;
    }
}
