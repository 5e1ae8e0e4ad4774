// SPDX-License-Identifier: MIT
#pragma once
// The whole runtime: what a component or a client of one includes. On Windows it brings the
// system's COM and automation headers with the few helpers of this program's own.

#include "platform/com/ComResult.h"         // IWYU pragma: export
#include "platform/com/ConnectionPoints.h"  // IWYU pragma: export
#include "platform/com/Dispatch.h"          // IWYU pragma: export
#include "platform/com/ErrorInfo.h"         // IWYU pragma: export
#include "platform/com/Guid.h"              // IWYU pragma: export
#include "platform/com/Runtime.h"           // IWYU pragma: export
#include "platform/com/SafeArray.h"         // IWYU pragma: export
#include "platform/com/Unknown.h"           // IWYU pragma: export
#include "platform/com/WideString.h"        // IWYU pragma: export
