// SPDX-License-Identifier: MIT
// A preload for the service benchmark: stamps every usbfs request a process hands to the
// transport (the SUBMITURB ioctl, where libusb's path ends and the device's begins) with the
// monotonic clock, and writes the stamp to the file descriptor that KELVORA_BENCH_STAMP_FD names.
// Loaded in front of the transport's own preload, in the service and in the bare loop alike, so
// that both are measured to the same point.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include "bench/SubmitStamp.h"

typedef int (*IoctlFunction)(int, unsigned long, void*);

static IoctlFunction NextIoctl(void) {
    static IoctlFunction next;
    // dlsym hands back an object pointer; POSIX guarantees it converts to the function's.
    if (!next) {
        void* found = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&next, &found, sizeof next);
    }
    return next;
}

static int StampFd(void) {
    static int fd = -2;
    if (fd == -2) {
        const char* text = getenv("KELVORA_BENCH_STAMP_FD");
        fd = text ? atoi(text) : -1;
    }
    return fd;
}

static void Stamp(const struct usbdevfs_urb* urb) {
    const int fd = StampFd();
    if (fd < 0 || urb->type != USBDEVFS_URB_TYPE_CONTROL || !urb->buffer ||
        urb->buffer_length < 8)
        return;
    const unsigned char* setup = (const unsigned char*)urb->buffer;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct SubmitStamp stamp;
    memset(&stamp, 0, sizeof stamp);
    stamp.nanoseconds = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
    stamp.pid = (int32_t)getpid();
    stamp.requestType = setup[0];
    stamp.request = setup[1];
    stamp.value = (uint16_t)(setup[2] | setup[3] << 8);
    stamp.index = (uint16_t)(setup[4] | setup[5] << 8);
    // A short or failed write loses one stamp; the benchmark notices the missing stamp and says
    // it could not measure.
    if (write(fd, &stamp, sizeof stamp) != (ssize_t)sizeof stamp) return;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == USBDEVFS_SUBMITURB && argument) Stamp((const struct usbdevfs_urb*)argument);
    return NextIoctl()(fd, request, argument);
}
