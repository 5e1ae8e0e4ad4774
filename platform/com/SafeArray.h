// SPDX-License-Identifier: MIT
#pragma once
// One-dimensional safe arrays of unsigned bytes, the data buffers that components and their
// callers pass to each other: on Windows the system's; here a stand-in with Windows' calls, which
// counts live arrays so that tests can find leaks.

#include <cstddef>
#include <cstdint>

#include "platform/com/ComResult.h"

#ifndef _WIN32
using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_UI1 = 17;

struct SAFEARRAY;

// A new array of `count` unsigned bytes, all 0, with lower bound `lowerBound`. Only VT_UI1 with
// lower bound 0 is supported; anything else gives nullptr, as does running out of memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* array);

// DISP_E_BADINDEX outside the bounds, E_INVALIDARG without an array, index or element pointer.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* element);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* element);

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);

// Direct access to the elements; an array is locked while accessed and cannot be destroyed.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// How many arrays exist now, in this process.
std::size_t SafeArrayLiveCount();
#endif

// The element count of a one-dimensional array, 0 for nullptr.
ULONG SafeArrayElementCount(const SAFEARRAY* array);
