// SPDX-License-Identifier: MIT
#include "platform/com/SafeArray.h"

#include <atomic>
#include <memory>
#include <new>

#ifdef _WIN32
// Provides byte arrays with the platform's safe array calls; on Windows it adds just the element
// count, which is 0 for nullptr and for arrays of more than one dimension. Elsewhere it implements
// the arrays too: SafeArrayCreateVector allocates one, element calls check the index, and direct
// access raises a lock count that SafeArrayDestroy respects. A process-wide counter follows
// creation and destruction.
ULONG SafeArrayElementCount(const SAFEARRAY* array) {
    return array && array->cDims == 1 ? array->rgsabound[0].cElements : 0;
}
#else
// `locks` counts accesses not yet ended; `data` is owned and goes with the array.
struct SAFEARRAY {
    ULONG count = 0;
    ULONG locks = 0;
    std::unique_ptr<std::uint8_t[]> data;
};

namespace {
std::atomic<std::size_t> liveArrays{0};

// Testing for a negative index first means the cast to unsigned keeps the value.
bool InBounds(const SAFEARRAY* array, LONG index) {
    return index >= 0 && static_cast<ULONG>(index) < array->count;
}
}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
    if (type != VT_UI1 || lowerBound != 0) return nullptr;
    auto* array = new (std::nothrow) SAFEARRAY;
    if (!array) return nullptr;
    // For a count of 0 one byte is allocated but the count stays 0, so InBounds refuses every
    // index.
    array->count = count;
    // Value-initialised, so a component that delivers fewer bytes leaves zeros, not garbage.
    array->data.reset(new (std::nothrow) std::uint8_t[count > 0 ? count : 1]());
    // The live count has not been raised yet, so a failed creation leaves it unchanged.
    if (!array->data) {
        delete array;
        return nullptr;
    }
    ++liveArrays;
    return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    // The array stays whole and still belongs to the caller, who must end the accesses and destroy
    // it again.
    if (array->locks > 0) return DISP_E_ARRAYISLOCKED;
    delete array;
    --liveArrays;
    return S_OK;
}

// Windows' signatures take the index through a pointer to non-const.
// NOLINTNEXTLINE(readability-non-const-parameter)
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* element) {
    if (!array || !index || !element) return E_INVALIDARG;
    if (!InBounds(array, *index)) return DISP_E_BADINDEX;
    *static_cast<std::uint8_t*>(element) = array->data[static_cast<ULONG>(*index)];
    return S_OK;
}

// NOLINTNEXTLINE(readability-non-const-parameter): as SafeArrayGetElement
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* element) {
    if (!array || !index || !element) return E_INVALIDARG;
    if (!InBounds(array, *index)) return DISP_E_BADINDEX;
    array->data[static_cast<ULONG>(*index)] = *static_cast<const std::uint8_t*>(element);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    // Dimensions are numbered from 1, so 0 is refused as well.
    if (dimension != 1) return DISP_E_BADINDEX;
    *bound = 0;
    return S_OK;
}

// The upper bound is inclusive: 5 elements give 4, and an empty array gives -1, one below its
// lower bound, so a loop from lower to upper bound does not run.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dimension != 1) return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(array->count) - 1;
    return S_OK;
}

ULONG SafeArrayElementCount(const SAFEARRAY* array) {
    return array ? array->count : 0;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    // Accesses nest: after two of them, two SafeArrayUnaccessData calls are needed before the
    // array can be destroyed. The pointer handed out is borrowed, not a copy.
    ++array->locks;
    *data = array->data.get();
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    // Refusing an unmatched call keeps the unsigned count from wrapping, which would leave the
    // array locked.
    if (array->locks == 0) return E_UNEXPECTED;
    --array->locks;
    return S_OK;
}

std::size_t SafeArrayLiveCount() {
    return liveArrays.load();
}
#endif
