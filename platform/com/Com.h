#pragma once
// The whole runtime: what a component or a client of one includes.

#include "ComResult.h"         // IWYU pragma: export
#include "ConnectionPoints.h"  // IWYU pragma: export
#include "ErrorInfo.h"         // IWYU pragma: export
#include "Guid.h"              // IWYU pragma: export
#include "Runtime.h"           // IWYU pragma: export
#include "SafeArray.h"         // IWYU pragma: export
#include "Unknown.h"           // IWYU pragma: export
#include "WideString.h"        // IWYU pragma: export
