// SPDX-License-Identifier: MIT
// The URB engine that both usbfs transports share: what a submission must be, the order and the
// ends of the reaped URBs, discards, and a synchronous control transfer.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "virtual-device/UrbQueue.h"

namespace kelvora::vdev {
namespace {

// Checks the URB rules without a device: replies are built by hand and the time of a reap or
// discard is an argument, so a delay needs no sleep. One test covers the checks on a submission,
// two follow URBs from Submit through Discard or Reap, and the last takes the synchronous path,
// which uses no queue. Functions return 0 or a positive errno, while a reaped URB's status holds
// the negated errno.
constexpr unsigned char kControl = 2;
// The fields are type, request, value, index and length. The type's top bit gives the direction:
// 0xC0 reads 2 bytes here, 0x40 sends to the device.
constexpr SetupPacket kEchoIn{0xC0, 0, 7, 0, 2};
constexpr SetupPacket kToDevice{0x40, 2, 0, 3, 0};

Reply Answer(std::vector<std::uint8_t> data) {
    return Reply{Reply::Kind::Answer, std::move(data)};
}

TEST(UrbQueue, ASubmissionMustBeAControlUrbToEndpointZeroWithItsSetup) {
    EXPECT_EQ(ControlUrbError(kControl, 0x80, 8, false), 0);
    EXPECT_EQ(ControlUrbError(kControl, 0x81, 8, false), ENOENT);
    // The endpoint is as wrong as in the line before, but a device that is gone takes precedence.
    EXPECT_EQ(ControlUrbError(kControl, 0x81, 8, true), ENODEV);
    EXPECT_EQ(ControlUrbError(3, 0x00, 64, false), ENOENT);
    // One byte short of the 8-byte setup packet.
    EXPECT_EQ(ControlUrbError(kControl, 0x00, 7, false), EINVAL);
    // The buffer holds setup and data together: 8 + 2 = 10 bytes fit, 9 do not.
    EXPECT_EQ(SetupFitsError(kEchoIn, 10), 0);
    EXPECT_EQ(SetupFitsError(kEchoIn, 9), EINVAL);
}

TEST(UrbQueue, ReapsInOrderWithEachUrbsEnd) {
    UrbQueue<std::string> urbs;
    urbs.Submit("answered", 1, Answer({7, 0}), true, 0);
    urbs.Submit("stalled", 2, Reply{Reply::Kind::Stall, {}}, true, 0);
    // Data of a request to the device is not handed back.
    urbs.Submit("to the device", 3, Answer({9}), false, 0);
    // Taken after the submissions, so all three URBs, with a delay of 0, are already due.
    const auto later = UrbClock::now();
    std::vector<std::pair<std::string, UrbEnd>> reaped;
    // One reap more than there are URBs: the fourth must come back empty.
    for (int at = 0; at < 4; ++at) {
        if (auto urb = urbs.Reap(false, later)) reaped.push_back(std::move(*urb));
    }
    ASSERT_EQ(reaped.size(), 3u);
    EXPECT_EQ(reaped[0].first, "answered");
    EXPECT_EQ(reaped[0].second.status, 0);
    EXPECT_EQ(reaped[0].second.answer, (std::vector<std::uint8_t>{7, 0}));
    EXPECT_EQ(reaped[1].first, "stalled");
    EXPECT_EQ(reaped[1].second.status, -EPIPE);
    EXPECT_EQ(reaped[2].second.answer, std::vector<std::uint8_t>{});
    EXPECT_FALSE(urbs.Reapable(false, later));

    // The 0xEE filling shows which bytes WriteTo touches: the data must start right after the
    // setup.
    std::vector<std::uint8_t> buffer(kSetupSize + 2, 0xEE);
    // Neither start value is an expected one, so WriteTo must set both.
    int status = 1;
    int length = -1;
    reaped[0].second.WriteTo(status, length, buffer.data());
    EXPECT_EQ((std::vector<std::uint8_t>(buffer.begin() + kSetupSize, buffer.end())),
              (std::vector<std::uint8_t>{7, 0}));
    EXPECT_EQ(buffer[kSetupSize - 1], 0xEE) << "the setup bytes stay";
    EXPECT_EQ((std::pair{status, length}), (std::pair{0, 2}));
}

TEST(UrbQueue, ADelayedOrSilentUrbWaitsUntilDueDiscardedOrGone) {
    UrbQueue<int> urbs;
    const auto submitted = UrbClock::now();
    const auto due = urbs.Submit(1, 0x100, Answer({5}), true, 50);
    const auto never = urbs.Submit(2, 0x200, Reply{Reply::Kind::Silent, {}}, true, 0);
    // Not an exact match, because Submit is given no time and starts its delay no earlier than
    // `submitted`.
    EXPECT_GE(due, submitted + std::chrono::milliseconds(50));
    EXPECT_EQ(never, UrbClock::time_point::max());
    EXPECT_FALSE(urbs.Reapable(false, submitted));
    EXPECT_EQ(urbs.Reap(false, submitted), std::nullopt);

    EXPECT_EQ(urbs.Discard(0x300, submitted), EINVAL) << "no URB there";
    // The discard makes a URB that would never be due reapable at once.
    EXPECT_EQ(urbs.Discard(0x200, submitted), 0);
    EXPECT_EQ(urbs.Discard(0x200, submitted), EINVAL) << "discarded already";
    auto discarded = urbs.Reap(false, submitted);
    ASSERT_TRUE(discarded);
    EXPECT_EQ(discarded->first, 2);
    EXPECT_EQ(discarded->second.status, -ENOENT);

    // Due, it completes; until then a discard takes it, and a device gone ends it on its way.
    EXPECT_EQ(urbs.Discard(0x100, due), EINVAL) << "completed, waiting to be reaped";
    // The time is still before `due`, so it is the gone flag that releases this URB, and its
    // answer {5} is dropped.
    auto gone = urbs.Reap(true, submitted);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->second.status, -ENODEV);
    EXPECT_TRUE(gone->second.answer.empty());
}

TEST(UrbQueue, ASynchronousTransferEndsAtOnceWhatWouldHoldItUp) {
    struct Case {
        Reply reply;
        SetupPacket setup;
        unsigned delayMs;
        unsigned timeoutMs;
        SyncControlResult expected;
    };
    // The expected pair is error and count. A read counts the bytes answered, so {7} gives 1 of 2,
    // while a write counts the setup's length, 4. A delay equal to the timeout is already too
    // late, 4999 of 5000 is not, and a timeout of 0 sets no limit.
    const std::vector<Case> table{
        {Answer({7, 0}), kEchoIn, 0, 5000, {0, 2}},
        {Answer({7}), kEchoIn, 0, 5000, {0, 1}},
        {Answer({}), kToDevice, 0, 5000, {0, 0}},
        {Answer({}), SetupPacket{0x40, 2, 0, 3, 4}, 0, 5000, {0, 4}},
        {Reply{Reply::Kind::Stall, {}}, kEchoIn, 0, 5000, {EPIPE, 0}},
        {Reply{Reply::Kind::Gone, {}}, kEchoIn, 0, 5000, {ENODEV, 0}},
        {Reply{Reply::Kind::Silent, {}}, kEchoIn, 0, 5000, {ETIMEDOUT, 0}},
        {Answer({7, 0}), kEchoIn, 5000, 5000, {ETIMEDOUT, 0}},
        {Answer({7, 0}), kEchoIn, 4999, 5000, {0, 2}},
        {Answer({7, 0}), kEchoIn, 5000, 0, {0, 2}},
    };
    for (const Case& line : table) {
        SCOPED_TRACE(std::to_string(static_cast<int>(line.reply.kind)) + " delay " +
                     std::to_string(line.delayMs) + " timeout " + std::to_string(line.timeoutMs));
        const SyncControlResult result =
            ControlTransferResult(line.reply, line.setup, line.delayMs, line.timeoutMs);
        EXPECT_EQ(result.error, line.expected.error);
        EXPECT_EQ(result.count, line.expected.count);
    }
}

}  // namespace
}  // namespace kelvora::vdev
