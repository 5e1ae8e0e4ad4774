#!/bin/sh
# SPDX-License-Identifier: MIT
# The service on the kernel's USB stack, as the package runs it: the service's udev rule on
# systemd-udevd gives the system user kelvorad access and nobody else; kelvorad, run as that
# user, on a mosquitto broker in the guest, switches a bit over MQTT, sees the kernel's unplug
# and a plug-in again. Without an argument it runs as root and plugs the Kelvora in through
# kelvora-gadget (each plug-in runs this script inside with the step's name). Prints KB-RESULT
# lines; exits non-zero when one failed. Every wait is bounded.
# The checks below are called through check's "$@", which shellcheck does not follow.
# shellcheck disable=SC2317
port=1883
broker="-h 127.0.0.1 -p $port"
check_area=kelvorad
# shellcheck source=tests/kernel-bus/guest-checks.sh
. /kelvora/guest-checks.sh
# The retained value of a topic, within 1 s ($broker is split into its words on purpose).
# shellcheck disable=SC2086
retained() {
    mosquitto_sub $broker -t "$1" -C 1 -W 1 2>/dev/null
}
# Waits up to 10 s for the topic's retained value to be $2.
becomes() {
    tries=0
    while [ "$tries" -lt 25 ]; do
        [ "$(retained "$1")" = "$2" ] && return 0
        tries=$((tries + 1))
        sleep 0.2
    done
    echo "  $1 is $(retained "$1"), not $2"
    return 1
}
# The device's name: the topic level before /availability that says online, within 10 s.
# shellcheck disable=SC2086
device_name() {
    tries=0
    while [ "$tries" -lt 10 ]; do
        found=$(mosquitto_sub $broker -t 'kelvora/+/availability' -v -C 1 -W 1 2>/dev/null)
        if [ "${found##* }" = online ]; then
            found=${found%%/availability *}
            echo "${found#kelvora/}"
            return 0
        fi
        tries=$((tries + 1))
    done
    return 1
}
bit3_shows() {
    state=$(retained "kelvora/$1/state")
    echo "  kelvora/$1/state is $state"
    value=$(echo "$state" | sed -n 's/.*"value": *\([0-9]*\).*/\1/p')
    [ -n "$value" ] && [ $((value & 8)) -eq 8 ]
}
# shellcheck disable=SC2086
switch_bit3() {
    mosquitto_pub $broker -t "kelvora/$1/bit/3/set" -m ON || return 1
    tries=0
    while [ "$tries" -lt 25 ]; do
        bit3_shows "$1" >/dev/null && return 0
        tries=$((tries + 1))
        sleep 0.2
    done
    bit3_shows "$1"
}

case "$1" in
    first-plug)
        kelvora_node >/dev/null || { echo "KB-RESULT FAIL kelvorad: the device has no node"; exit 1; }
        udevadm settle --timeout=30
        check "the service's rule lets the user kelvorad open the device" \
            su -s /bin/sh kelvorad -c "kernel-bus-open-probe --expect open"
        check "a user outside the group kelvorad is still denied" \
            su -s /bin/sh tester -c "kernel-bus-open-probe --expect denied"
        device=$(device_name)
        echo "$device" >/tmp/kelvorad-device
        check "the device comes online under its port path's name ($device)" test -n "$device"
        check "a bit switched over MQTT shows on the state topic" switch_bit3 "$device"
        exit $failed
        ;;
    second-plug)
        device=$(cat /tmp/kelvorad-device)
        check "the device comes online again after the plug-in" \
            becomes "kelvora/$device/availability" online
        check "after the plug-in (outputs 0) a bit switched over MQTT shows again" \
            switch_bit3 "$device"
        exit $failed
        ;;
esac

# The broker listens on loopback, which the guest's init leaves down.
ip link set lo up || { echo "KB-RESULT FAIL kelvorad: no loopback interface"; exit 1; }

# The service's udev rule alone: the node stays root:root 664 and the group kelvorad gets an
# entry in its access list.
rm -f /etc/udev/rules.d/*.rules
cp /kelvora/71-kelvorad.rules /etc/udev/rules.d/
udevadm control --reload && udevadm settle --timeout=30
printf 'listener %s 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n' "$port" \
    >/tmp/mosquitto.conf
su -s /bin/sh tester -c "mosquitto -c /tmp/mosquitto.conf" >/tmp/mosquitto.log 2>&1 &
broker_pid=$!
# The service as its unit runs it: the user kelvorad, status reads at their default.
client_id=kelvorad-guest
printf '[broker]\nclient-id = %s\n[service]\nlog-level = debug\n' "$client_id" >/tmp/kelvorad.conf
chmod 644 /tmp/kelvorad.conf
su -s /bin/sh kelvorad -c "exec kelvorad --config /tmp/kelvorad.conf --broker 127.0.0.1:$port" \
    >/tmp/kelvorad.log 2>&1 &
service_pid=$!
check "the service is online with no Kelvora plugged in" \
    becomes "kelvora/kelvorad/$client_id/availability" online

kelvora-gadget -- sh "$0" first-plug || failed=1
device=$(cat /tmp/kelvorad-device 2>/dev/null)
check "the kernel's unplug makes the device offline" becomes "kelvora/$device/availability" offline
kelvora-gadget -- sh "$0" second-plug || failed=1

kill -TERM $service_pid
wait $service_pid
code=$?
check "SIGTERM stops the service with exit code 0 (it gave $code)" test $code -eq 0
check "the stopped service is offline" becomes "kelvora/kelvorad/$client_id/availability" offline
kill $broker_pid 2>/dev/null
if [ $failed -ne 0 ]; then
    echo "  the service's log:"
    sed 's/^/    /' /tmp/kelvorad.log
fi
exit $failed
