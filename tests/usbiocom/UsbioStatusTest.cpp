// SPDX-License-Identifier: MIT
// The libusb-error table and the texts: one own code for each failure, a short and a full text
// for every code, and the rule named only where a Kelvora was refused.

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <libusb.h>

#include "platform/usbiocom/UsbioStatus.h"
#include "platform/usbiocom/WalkRecord.h"

namespace {

// These tests pin down three linked parts: the mapping from libusb results to status codes, the
// texts made from a status and an optional finding, and the WalkRecord that arrives at the
// finding. A finding changes the text of the not-found status and leaves the timeout text alone.
// The texts are compared mostly by the parts they must or must not contain, so wording can change
// while the promises stay. The udev instructions are also held against the rule file itself, so
// that text and rule can't drift apart.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Eight upper-case digits with leading zeros, the form in which the keys begin and the full texts
// end. With "0x" and the terminator that takes 11 characters, so 16 are enough.
std::string HexOf(StatusCode status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace

TEST(UsbioStatus, EveryLibusbResultMapsToItsStatus) {
    struct Case {
        int libusb;
        StatusCode status;
    };
    // A result of zero or more is a success, because a libusb control transfer returns its byte
    // count: 18 is a whole device descriptor. Several errors share a status, such as NO_DEVICE and
    // NOT_FOUND, which both mean that the device is gone. The -50 is no libusb constant and shows
    // that an unknown negative result falls back to the I/O error.
    for (const Case& c :
         {Case{LIBUSB_SUCCESS, UsbioStatusSuccess}, Case{18, UsbioStatusSuccess},
          Case{LIBUSB_ERROR_IO, UsbioStatusIoError},
          Case{LIBUSB_ERROR_INVALID_PARAM, UsbioStatusInvalidParameter},
          Case{LIBUSB_ERROR_ACCESS, UsbioStatusAccessDenied},
          Case{LIBUSB_ERROR_NO_DEVICE, UsbioStatusDeviceGone},
          Case{LIBUSB_ERROR_NOT_FOUND, UsbioStatusDeviceGone},
          Case{LIBUSB_ERROR_BUSY, UsbioStatusDeviceBusy},
          Case{LIBUSB_ERROR_TIMEOUT, UsbioStatusTimeout},
          Case{LIBUSB_ERROR_OVERFLOW, UsbioStatusOverflow},
          Case{LIBUSB_ERROR_PIPE, UsbioStatusRequestStalled},
          Case{LIBUSB_ERROR_INTERRUPTED, UsbioStatusIoError},
          Case{LIBUSB_ERROR_NO_MEM, UsbioStatusOutOfMemory},
          Case{LIBUSB_ERROR_NOT_SUPPORTED, UsbioStatusNotSupported},
          Case{LIBUSB_ERROR_OTHER, UsbioStatusIoError}, Case{-50, UsbioStatusIoError}}) {
        EXPECT_EQ(StatusFromLibusbResult(c.libusb), c.status) << libusb_error_name(c.libusb);
    }
}

TEST(UsbioStatus, EveryExplainedStatusHasItsOwnShortAndFullText) {
    // The sets find duplicates: insert returns false in its second member when the value is
    // already there.
    std::set<std::string> keys;
    std::set<std::string> shortTexts;
    std::set<std::string> fullTexts;
    std::set<StatusCode> codes;
    for (const ExplainedStatus& explained : ExplainedStatuses()) {
        const std::string shortText = StatusTextFor(explained.status, explained.finding);
        const std::string full = StatusDetailFor(explained.status, explained.finding);
        EXPECT_TRUE(keys.insert(explained.key).second) << "two entries share " << explained.key;
        // A key starts with the status in hex and may go on with the finding, as in
        // "0xE0000006:no-match", so that entries with the same status still differ.
        EXPECT_TRUE(explained.key.starts_with(HexOf(explained.status))) << explained.key;
        EXPECT_TRUE(shortTexts.insert(shortText).second) << "two codes share: " << shortText;
        EXPECT_TRUE(fullTexts.insert(full).second) << "two codes share: " << full;
        EXPECT_FALSE(Contains(shortText, "Unknown status")) << explained.key;
        EXPECT_TRUE(full.ends_with(" Status code " + HexOf(explained.status) + ".")) << full;
        EXPECT_GT(full.size(), shortText.size()) << explained.key;
        // Repeats are fine here, unlike in the other sets: the not-found status is listed once for
        // each of its findings.
        codes.insert(explained.status);
    }
    // Every code the component reports, and the program's own, is explained.
    for (int libusb = LIBUSB_ERROR_OTHER; libusb < 0; ++libusb) {
        // The loop runs from LIBUSB_ERROR_OTHER, which is -99, up to -1, including numbers libusb
        // doesn't define. None may map outside the component's own range, since the next loop
        // checks for explanations only there.
        const StatusCode status = StatusFromLibusbResult(libusb);
        EXPECT_TRUE(status >= UsbioStatusFirst && status <= UsbioStatusLast) << libusb;
    }
    // The codes from first to last have no gaps, so a new code added inside the range fails here
    // until it has an entry.
    for (StatusCode own = UsbioStatusFirst; own <= UsbioStatusLast; ++own)
        EXPECT_TRUE(codes.contains(own)) << HexOf(own);
    for (StatusCode program :
         {UsbioStatusSuccess, StatusComponentMissing, StatusNoDevices, StatusDeviceNotFound})
        EXPECT_TRUE(codes.contains(program)) << HexOf(program);
    EXPECT_EQ(StatusTextFor(0), "Success.");
}

TEST(UsbioStatus, NotFoundIsToldByWhatTheWalkFound) {
    struct Case {
        OpenFinding finding;
        const char* key;
        const char* says;
        bool namesTheRule;
    };
    // Only a refused Kelvora can be helped by installing the udev rule, so AccessDenied is the one
    // finding whose texts may name it. The key is checked as well, which ties each finding to its
    // own entry in the list.
    for (const Case& c :
         {Case{OpenFinding::NoMatch, "0xE0000006:no-match", "No Kelvora", false},
          Case{OpenFinding::AccessDenied, "0xE0000006:access-denied", "access denied", true},
          Case{OpenFinding::Unreadable, "0xE0000006:unreadable", "could not be read", false}}) {
        const std::string shortText = StatusTextFor(StatusDeviceNotFound, c.finding);
        const std::string full = StatusDetailFor(StatusDeviceNotFound, c.finding);
        EXPECT_TRUE(Contains(shortText, c.says)) << shortText;
        EXPECT_EQ(Contains(shortText, UsbioUdevRuleName), c.namesTheRule) << shortText;
        EXPECT_EQ(Contains(full, UsbioUdevRuleName), c.namesTheRule) << full;
        EXPECT_EQ(Contains(full, "udevadm"), c.namesTheRule) << full;
        bool listed = false;
        // Key and finding must match in the same entry; a right key with another entry's finding
        // doesn't count.
        for (const ExplainedStatus& explained : ExplainedStatuses())
            listed = listed || (explained.key == c.key && explained.finding == c.finding);
        EXPECT_TRUE(listed) << c.key;
    }
    // Nobody without a Kelvora plugged in is told to install a rule.
    for (StatusCode noKelvora : {StatusNoDevices, StatusComponentMissing}) {
        // These statuses are asked for without a finding, so this also covers the default
        // argument.
        EXPECT_FALSE(Contains(StatusDetailFor(noKelvora), UsbioUdevRuleName)) << HexOf(noKelvora);
        EXPECT_FALSE(Contains(StatusTextFor(noKelvora), UsbioUdevRuleName)) << HexOf(noKelvora);
    }
    // The finding tells only the not-found result apart.
    EXPECT_EQ(StatusTextFor(UsbioStatusTimeout, OpenFinding::AccessDenied),
              StatusTextFor(UsbioStatusTimeout));
}

TEST(UsbioStatus, UnknownCodesShowTheirValueInHex) {
    EXPECT_EQ(StatusTextFor(0x00000001), "Unknown status 0x00000001.");
    EXPECT_EQ(StatusTextFor(0xE0002000), "Unknown status 0xE0002000.");
    // The last known code is 0xE000200E, so one past it must already be unknown. A code added at
    // the end of the range moves this boundary and the expected text with it.
    EXPECT_EQ(StatusTextFor(UsbioStatusLast + 1), "Unknown status 0xE000200F.");
    EXPECT_EQ(StatusTextFor(0xFFFFFFFF), "Unknown status 0xFFFFFFFF.");
    EXPECT_TRUE(Contains(StatusDetailFor(0xFFFFFFFF), "0xFFFFFFFF")) << StatusDetailFor(0xFFFFFFFF);
}

TEST(UsbioStatus, AccessDeniedTellsHowToInstallTheRuleThatIsShipped) {
    for (const std::string& text :
         {StatusDetailFor(UsbioStatusAccessDenied),
          StatusDetailFor(StatusDeviceNotFound, OpenFinding::AccessDenied)}) {
        const char* const trigger =
            "sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=16c0 "
            "--attr-match=idProduct=05dc";
        for (const char* step :
             {"70-kelvora.rules", "/lib/udev/rules.d", "install the program again",
              "sudo udevadm control --reload", trigger, "without re-plugging"}) {
            EXPECT_TRUE(Contains(text, step)) << step << " missing from: " << text;
        }
        // The package's rule is not copied anywhere: a copy in /etc would hide its updates.
        EXPECT_FALSE(Contains(text, "/etc/udev")) << text;
    }
    for (const std::string& text :
         {StatusTextFor(UsbioStatusAccessDenied),
          StatusTextFor(StatusDeviceNotFound, OpenFinding::AccessDenied)}) {
        EXPECT_TRUE(Contains(text, UsbioUdevRuleName)) << text;
        EXPECT_TRUE(Contains(text, "udevadm trigger")) << text;
        EXPECT_FALSE(Contains(text, "re-plug")) << text;
    }
    std::ifstream rule(KELVORA_UDEV_RULE_FILE);
    ASSERT_TRUE(rule) << "the text names a rule that packaging/ does not ship";
    EXPECT_TRUE(Contains(KELVORA_UDEV_RULE_FILE, UsbioUdevRuleName));
    std::stringstream content;
    content << rule.rdbuf();
    EXPECT_TRUE(Contains(content.str(), "ATTR{idVendor}==\"16c0\", ATTR{idProduct}==\"05dc\""));
    EXPECT_TRUE(Contains(content.str(), "TAG+=\"uaccess\""));
    EXPECT_FALSE(Contains(content.str(), "MODE")) << "access for the desktop user only";
}

// Each case replays a walk in the order the component goes through it: Listed once, then for each
// device Attached, perhaps ReadAsKelvora, and Detached.
TEST(WalkRecord, FindingFollowsWhatHappenedToTheListedKelvoras) {
    struct Attach {
        std::size_t index;
        StatusCode status;
        bool readAsKelvora = false;
    };
    struct Case {
        const char* name;
        std::vector<bool> listedAsKelvora;
        std::vector<Attach> attaches;
        OpenFinding finding;
    };
    // A refused Kelvora outranks an unreadable one, because the user can do something about it.
    // Refusals of other devices don't count. A listed Kelvora that was neither refused nor read
    // leaves Unreadable, even when the only attach used index 5 of a one-device list. Once it is
    // read as a Kelvora, the finding returns to NoMatch.
    const Case cases[] = {
        {"nothing listed", {}, {}, OpenFinding::NoMatch},
        {"others only, all refused",
         {false, false},
         {{0, UsbioStatusAccessDenied}, {1, UsbioStatusAccessDenied}},
         OpenFinding::NoMatch},
        {"Kelvora refused",
         {false, true},
         {{0, 0}, {1, UsbioStatusAccessDenied}},
         OpenFinding::AccessDenied},
        {"Kelvora opened but unreadable", {true}, {{0, 0}}, OpenFinding::Unreadable},
        {"Kelvora gone at the attach",
         {true},
         {{0, UsbioStatusDeviceGone}},
         OpenFinding::Unreadable},
        {"one Kelvora refused, another unreadable",
         {true, true},
         {{0, 0}, {1, UsbioStatusAccessDenied}},
         OpenFinding::AccessDenied},
        {"an attach outside the list changes nothing",
         {true},
         {{5, UsbioStatusAccessDenied}},
         OpenFinding::Unreadable},
        {"Kelvora read as one", {false, true}, {{0, 0}, {1, 0, true}}, OpenFinding::NoMatch},
        {"a failed attach reads nothing",
         {true},
         {{0, UsbioStatusDeviceBusy, true}},
         OpenFinding::Unreadable},
    };
    for (const Case& c : cases) {
        WalkRecord walk;
        // Index 0 belongs to no list yet. The call must do no harm, and the refusal must not show
        // up in the finding of the list that follows.
        walk.Attached(0, UsbioStatusAccessDenied);  // before any list: nothing to record
        walk.Listed(c.listedAsKelvora);
        for (const Attach& attach : c.attaches) {
            walk.Attached(attach.index, attach.status);
            // This refers to the device attached last, so it has to stand between Attached and
            // Detached. In the last row it follows a failed attach and must be ignored.
            if (attach.readAsKelvora) walk.ReadAsKelvora();
            walk.Detached();
        }
        EXPECT_EQ(walk.Finding(), c.finding) << c.name;
    }
    // The old refusal was at index 0, and the new list has a device at index 0 as well. If the
    // statuses were kept across lists, the refusal could be charged to the wrong device.
    WalkRecord relisted;
    relisted.Listed({true});
    relisted.Attached(0, UsbioStatusAccessDenied);
    relisted.Listed({false});
    EXPECT_EQ(relisted.Finding(), OpenFinding::NoMatch) << "a new list forgets the old walk";
}
