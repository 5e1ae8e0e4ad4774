// SPDX-License-Identifier: MIT
#pragma once
// A bare instance of the component with the Kelvora attached, made through CoCreateInstance as
// any client of the registered component makes one, and its echo request as the program sends
// it: a fresh 2-byte array per request.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/usbiocom/contract/IUSBIOInterface3.h"

namespace kelvora::bench {

// What keeps a benchmark from measuring.
struct CannotMeasure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// COM for this thread and the real component registered, as the program has them, for the
// object's lifetime. Throws CannotMeasure when either fails.
class RegisteredComponent {
  public:
    RegisteredComponent();
    RegisteredComponent(const RegisteredComponent&) = delete;
    RegisteredComponent& operator=(const RegisteredComponent&) = delete;
    ~RegisteredComponent();

  private:
    DWORD cookie_ = 0;
};

// Needs the runtime initialised on this thread and the component registered.
class AttachedComponent {
  public:
    // Throws CannotMeasure when the component cannot be made or lists no Kelvora.
    AttachedComponent();
    AttachedComponent(const AttachedComponent&) = delete;
    AttachedComponent& operator=(const AttachedComponent&) = delete;
    ~AttachedComponent() = default;

    // One echo; false when it fails or answers wrong.
    bool Echo(std::uint16_t value);

  private:
    ComPtr<IUSBIOInterface3> component_;
};

}  // namespace kelvora::bench
