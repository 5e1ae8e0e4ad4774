// SPDX-License-Identifier: MIT
// The devices' shared state: its request log, kept or only counted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "virtual-device/SharedDevices.h"

namespace {

using kelvora::vdev::Reply;
using kelvora::vdev::RequestRecord;
using kelvora::vdev::SetupPacket;
using kelvora::vdev::SharedDevices;
using ::testing::ElementsAre;

// Each test locks a new shared state for its whole run, adds one device, which becomes index 0,
// and records requests by hand to compare the device's count with the entries read back.
constexpr SetupPacket kSetBit3{0xC0, 2, 0, 3, 0};
constexpr SetupPacket kGetStatus{0xC0, 1, 0, 0, 2};

TEST(SharedDevicesTest, TheLogIsKeptUnlessTurnedOff) {
    SharedDevices shared = SharedDevices::Create();
    const SharedDevices::Lock lock(shared);
    shared.AddDevice(0x16C0, 0x05DC, {});
    shared.Record(0, kSetBit3, Reply::Kind::Answer);
    shared.Record(0, kGetStatus, Reply::Kind::Stall);
    EXPECT_EQ(shared.Device(0).requestCount, 2U);
    EXPECT_THAT(shared.Requests(0, 0), ElementsAre(RequestRecord{0xC0, 2, 0, 3, 0, "ok"},
                                                   RequestRecord{0xC0, 1, 0, 0, 2, "stall"}));
    // The second argument is the position to read from: of the two records, 1 skips the answered
    // one and leaves the stall.
    EXPECT_THAT(shared.Requests(0, 1), ElementsAre(RequestRecord{0xC0, 1, 0, 0, 2, "stall"}));
}

TEST(SharedDevicesTest, ALogTurnedOffCountsTheRequestsAndRecordsNone) {
    SharedDevices shared = SharedDevices::Create();
    const SharedDevices::Lock lock(shared);
    shared.AddDevice(0x16C0, 0x05DC, {});
    // This comes before the first record, so three calls raise requestCount to 3 while the list
    // stays empty.
    shared.KeepLog(false);
    for (int request = 0; request < 3; ++request)
        shared.Record(0, kSetBit3, Reply::Kind::Answer);
    EXPECT_EQ(shared.Device(0).requestCount, 3U);
    EXPECT_TRUE(shared.Requests(0, 0).empty());
}

}  // namespace
