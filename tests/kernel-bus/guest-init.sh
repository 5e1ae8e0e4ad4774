#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# busybox's ash, checked as the POSIX shell it is closest to:
# shellcheck shell=dash
# The guest's init: loads the USB modules, starts systemd-udevd and runs every check against the
# virtual device on dummy_hcd. Lines that scripts/kernel-bus reads:
#   KB-RESULT PASS|FAIL NAME     one per check
#   KB-FIGURE NAME VALUE         a measurement
#   KB-NOTE TEXT                 something the report must say
#   KB-DONE                      the run ended (a missing line is a crash or a hang)
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin HOME=/tmp
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs run /run
mount -t tmpfs tmp /tmp
mkdir -p /etc/udev/rules.d /run/udev

uptime_s() { cut -d' ' -f1 /proc/uptime; }
result() {
    name=$1
    shift
    if "$@"; then echo "KB-RESULT PASS $name"; else echo "KB-RESULT FAIL $name"; fi
}
load_modules() {
    for module in /lib/modules/*.ko; do
        insmod "$module" || { echo "cannot load $module"; return 1; }
    done
}

echo
echo "KB-FIGURE kernel-started-s $(uptime_s)"
result modules-loaded load_modules
echo "KB-FIGURE modules-loaded-s $(uptime_s)"
udevd --daemon --resolve-names=late 2>/tmp/udevd.log
result udevd-started udevadm settle --timeout=30

# The first plug-in after the boot: the boot's figure ends when the device is configured.
# The guest's shell expands the uptime when the device is there, not this one now.
# shellcheck disable=SC2016
result first-enumeration kelvora-gadget -- sh -c 'echo "KB-FIGURE device-enumerated-s $(cut -d" " -f1 /proc/uptime)"'

export KELVORA_GADGET=/bin/kelvora-gadget
# kelvora.filter=PATTERN on the kernel's command line runs only those cases (for development).
filter=$(sed -n 's/.*kelvora\.filter=\([^ ]*\).*/\1/p' /proc/cmdline)
# Far above the half minute the suite takes, with room for a replug or two: a hung case ends the
# suite, after the kernel's view of every thread of it (where each waits) and the kernel's last
# words are shown.
suite_limit_s=300
suite() {
    kernel_bus_tests --gtest_color=no --gtest_filter="${filter:-*}" &
    tests=$!
    (
        sleep $suite_limit_s
        echo "the suite hung for $suite_limit_s s; its threads and the gadget's wait in:"
        for process in $tests $(pidof kelvora-gadget); do
            for task in "/proc/$process/task/"*; do
                echo "  thread $(basename "$task") $(cat "$task/comm"): $(cat "$task/wchan")"
                sed 's/^/      /' "$task/stack" 2>/dev/null
            done
        done
        dmesg | tail -n 20
        kill $tests
    ) &
    watchdog=$!
    wait $tests
    status=$?
    kill $watchdog 2>/dev/null
    return $status
}
result component-suite suite
if [ -n "$filter" ]; then
    echo KB-DONE
    poweroff -f
fi
if [ -x /bin/kernel_bus_window_tests ]; then
    result window-suite env QT_QPA_PLATFORM=offscreen timeout 300 kernel_bus_window_tests --gtest_color=no
else
    echo "KB-NOTE the window's tests were not built (no Qt): not run"
fi
result echo-timing kelvora-gadget -- kernel-bus-echo-timing
result udev-rule kelvora-gadget -- sh /kelvora/udev-checks.sh

if [ -x /bin/kelvoractl ]; then
    result kelvoractl sh /kelvora/kelvoractl-checks.sh
else
    echo "KB-NOTE kelvoractl is not in this tree yet: its commands were not run"
fi
if [ -x /bin/kelvorad ]; then
    result kelvorad sh /kelvora/kelvorad-checks.sh
else
    echo "KB-NOTE kelvorad is not in this tree yet: the service was not run"
fi

echo KB-DONE
poweroff -f
