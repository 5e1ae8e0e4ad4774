// SPDX-License-Identifier: MIT
#pragma once
// Marks an object handed from one thread to another inside GLib, whose futex locks
// ThreadSanitizer cannot see: what the giving thread did before HandedOver is ordered before
// what the taking thread does after TakenOver. It works both ways: the worker hands a usbfs
// server back after every call, so that the thread that deletes it once the worker has stopped
// is ordered after all of them. Without ThreadSanitizer both do nothing.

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
