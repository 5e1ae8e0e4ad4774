// SPDX-License-Identifier: MIT
#pragma once
// How kelvoractl writes IDs, in its plain output and in JSON alike (numbers: common/Numbers.h).

#include <cstdint>
#include <string>

// "16c0": a USB vendor or product ID.
std::string UsbIdText(std::uint16_t id);
