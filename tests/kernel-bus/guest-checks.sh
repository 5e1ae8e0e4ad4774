#!/bin/sh
# SPDX-License-Identifier: MIT
# What the guest's check scripts share; sourced, with check_area set to the name their results
# carry. check NAME COMMAND... prints a KB-RESULT line and sets failed=1 when the command fails.
# shellcheck disable=SC2034
: "${check_area:?the script that sources this sets check_area}"
failed=0
check() {
    check_name=$1
    shift
    if "$@"; then
        echo "KB-RESULT PASS $check_area: $check_name"
    else
        echo "KB-RESULT FAIL $check_area: $check_name"
        failed=1
    fi
}

# The device node of the first 16c0:05dc device.
kelvora_node() {
    for device in /sys/bus/usb/devices/*; do
        [ "$(cat "$device/idVendor" 2>/dev/null)" = 16c0 ] || continue
        [ "$(cat "$device/idProduct")" = 05dc ] || continue
        printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$device/busnum")" "$(cat "$device/devnum")"
        return 0
    done
    return 1
}
