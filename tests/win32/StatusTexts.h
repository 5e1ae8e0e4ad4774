// SPDX-License-Identifier: MIT
#pragma once
// The component's own short texts, which the window shows, for tests that check them exactly;
// a front that names no COM type.

#include <cstdint>
#include <string>

std::string ComponentStatusText(std::uint32_t status);

// What the component's text for "no Kelvora found" says depends on what its last walk saw.
enum class NotFound { NoMatch, AccessDenied, Unreadable };
std::string NotFoundText(NotFound finding);
