#!/bin/sh
# SPDX-License-Identifier: MIT
# The udev rule on systemd-udevd, with the Kelvora plugged in. Runs as root inside the guest;
# prints KB-RESULT lines for each check and exits non-zero when one failed.
# The checks below are called through check's "$@", which shellcheck does not follow.
# shellcheck disable=SC2317
check_area=udev
# shellcheck source=tests/kernel-bus/guest-checks.sh
. /kelvora/guest-checks.sh
apply_rules() {
    udevadm control --reload &&
        udevadm trigger --action=change --subsystem-match=usb &&
        udevadm settle --timeout=30
}
as_user() {
    user=$1
    shift
    su -s /bin/sh "$user" -c "$*"
}
node_is() {
    actual=$(stat -c '%U:%G %a' "$node")
    echo "  $node is $actual"
    [ "$actual" = "$1" ]
}
has_tag() {
    udevadm info --query=property --name="$1" | grep -q "^TAGS=.*:$2:"
}
root_hub_node=/dev/bus/usb/001/001

node=$(kelvora_node) || { echo "KB-RESULT FAIL udev: the device has no node"; exit 1; }

# Without our rule: Debian's default makes USB nodes 0664 root:root, so nobody but root opens
# them for writing.
rm -f /etc/udev/rules.d/*.rules
apply_rules
check "without the rule the node is root's" node_is "root:root 664"
check "without the rule a user is denied (usbfs: EACCES) and told so" \
    as_user tester kernel-bus-open-probe --expect denied

# The group alternative: a member of group kelvora opens it, another user still cannot.
# As the README tells: the example in the installed rule's place.
cp /kelvora/70-kelvora-group.rules /etc/udev/rules.d/70-kelvora.rules
apply_rules
check "the group rule gives the node to group kelvora" node_is "root:kelvora 660"
check "a member of group kelvora opens the device" as_user member kernel-bus-open-probe --expect open
check "a user outside the group is still denied" as_user tester kernel-bus-open-probe --expect denied

# The rule the package installs: the node carries the uaccess tag, and only this node does.
rm -f /etc/udev/rules.d/*.rules
cp /kelvora/70-kelvora.rules /etc/udev/rules.d/
apply_rules
check "the rule tags the Kelvora's node uaccess" has_tag "$node" uaccess
check "the rule leaves other USB nodes untagged" eval '! has_tag '"$root_hub_node"' uaccess'
# The tag is turned into an access control list by systemd-logind for the user at the seat;
# there is no logind (nor a seat) here, so the node's mode stays as it was.
echo "KB-NOTE no systemd-logind in the guest: the uaccess tag is shown, the seat's ACL is not applied"
exit $failed
