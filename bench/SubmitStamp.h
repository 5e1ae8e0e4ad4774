// SPDX-License-Identifier: MIT
#pragma once
// One stamp of bench/SubmitStamp.c: when a process handed a control request to the transport.

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

struct SubmitStamp {
    int64_t nanoseconds;  // CLOCK_MONOTONIC
    int32_t pid;
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t reserved;
};
