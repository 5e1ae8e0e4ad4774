#!/bin/sh
# SPDX-License-Identifier: MIT
# kelvoractl's commands on the kernel's USB stack, as a script runs them. Without an argument it
# plugs the Kelvora in through kelvora-gadget for each check (with the check's fault) and runs
# itself inside with the check's name. Prints KB-RESULT lines; exits non-zero when one failed.

# Runs kelvoractl; passes when it exits with $1 and its output or errors hold the text $2.
expect() {
    want_code=$1
    want_text=$2
    shift 2
    out=$(kelvoractl "$@" 2>&1)
    code=$?
    echo "  kelvoractl $*: exit $code: $out"
    [ "$code" = "$want_code" ] || return 1
    case "$out" in *"$want_text"*) return 0 ;; *) return 1 ;; esac
}

case "$1" in
    commands)
        expect 0 "16c0:05dc" list &&
            expect 0 "" write 0xa5 &&
            expect 0 "165 10100101" status &&
            expect 0 "" reset 7 &&
            expect 0 "" set 1 &&
            expect 0 "39 00100111" status &&
            expect 0 "passed 1000 of 1000" echo-test &&
            expect 2 "" set 8
        exit
        ;;
    gone)
        expect 1 "" echo-test
        exit
        ;;
    denied)
        # The access-denied texts name the rule to install; the other not-found texts do not.
        su -s /bin/sh tester -c "kelvoractl status" >/tmp/denied.out 2>&1
        code=$?
        echo "  kelvoractl status as tester: exit $code: $(cat /tmp/denied.out)"
        [ "$code" = 4 ] && grep -q "70-kelvora.rules" /tmp/denied.out
        exit
        ;;
esac

failed=0
check() {
    name=$1
    shift
    if "$@"; then
        echo "KB-RESULT PASS kelvoractl: $name"
    else
        echo "KB-RESULT FAIL kelvoractl: $name"
        failed=1
    fi
}
check "list, write, status, set, reset, echo-test and a bad bit" \
    kelvora-gadget -- sh "$0" commands
check "the device gone in the middle fails the echo test" \
    kelvora-gadget --unplug-after 100 -- sh "$0" gone
check "without a Kelvora: exit 4" expect 4 "" status
rm -f /etc/udev/rules.d/*.rules
udevadm control --reload
check "a user whom the node denies gets exit 4 and the rule to install" \
    kelvora-gadget -- sh -c "udevadm settle --timeout=30 && sh $0 denied"
exit $failed
