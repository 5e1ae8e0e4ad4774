// SPDX-License-Identifier: MIT
#pragma once
// How many file descriptors the test's process has open now, for tests that check that
// repeated work keeps no more.

#include <cstddef>

std::size_t OpenFileDescriptors();
