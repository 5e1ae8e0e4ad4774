// SPDX-License-Identifier: MIT
#pragma once
// The whole runtime: what a component or a client of one includes.

#include "platform/com/ComResult.h"         // IWYU pragma: export
#include "platform/com/ConnectionPoints.h"  // IWYU pragma: export
#include "platform/com/ErrorInfo.h"         // IWYU pragma: export
#include "platform/com/Guid.h"              // IWYU pragma: export
#include "platform/com/Runtime.h"           // IWYU pragma: export
#include "platform/com/SafeArray.h"         // IWYU pragma: export
#include "platform/com/Unknown.h"           // IWYU pragma: export
#include "platform/com/WideString.h"        // IWYU pragma: export
