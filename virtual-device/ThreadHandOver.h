// SPDX-License-Identifier: MIT
#pragma once
// Marks an object handed from one thread to another inside GLib, whose futex locks
// ThreadSanitizer cannot see: what the giving thread wrote before HandedOver is visible to the
// taking thread after TakenOver. Without ThreadSanitizer both do nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define KELVORA_TSAN_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define KELVORA_TSAN_HANDOVER 1
#endif
#endif

namespace kelvora::vdev {

#if defined(KELVORA_TSAN_HANDOVER)
inline void HandedOver(void* object) {
    __tsan_release(object);
}
inline void TakenOver(void* object) {
    __tsan_acquire(object);
}
#else
inline void HandedOver(void* /*object*/) {}
inline void TakenOver(void* /*object*/) {}
#endif

}  // namespace kelvora::vdev
