// SPDX-License-Identifier: MIT
#include "virtual-device/FirmwareModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace kelvora::vdev {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using Kind = Reply::Kind;

// The firmware model takes one setup packet at a time through Handle and returns a reply: an
// answer with data, a stall, silence, or gone. It keeps an output byte, a request log and the
// progress of its faults between calls, so the order of the requests matters within a test. The
// helpers below build the packets; the tests then compare the reply, the outputs and the log.
// Faults are given at construction, while Unplug, Silence and PowerUp change the device during its
// life.
constexpr std::uint16_t kVendor = 0x16C0;
constexpr std::uint16_t kProduct = 0x05DC;

// 0xC0 means device to host, vendor type, addressed to the device. Set and reset bit use it too,
// although they ask for no data.
SetupPacket VendorIn(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     std::uint16_t length) {
    return {0xC0, request, value, index, length};
}
// The value comes back low byte first: Echo(0xA55A) is answered with 0x5A, 0xA5.
SetupPacket Echo(std::uint16_t value) {
    return VendorIn(0, value, 0, 2);
}
SetupPacket GetStatus() {
    return VendorIn(1, 0, 0, 2);
}
// The bit number travels in the index field, not in the value. The length is 0, so a successful
// answer is empty.
SetupPacket SetBit(std::uint16_t bit) {
    return VendorIn(2, 0, bit, 0);
}
SetupPacket ResetBit(std::uint16_t bit) {
    return VendorIn(3, 0, bit, 0);
}
// The descriptor type sits in the high byte of the value and the descriptor's index in the low
// byte: type 2 gives 0x0200. The index stays 0 here; string descriptors build their own packet.
SetupPacket GetDescriptor(std::uint8_t type, std::uint16_t length) {
    return {0x80, 6, static_cast<std::uint16_t>(type << 8), 0, length};
}

// outputsAfter is the whole output byte after the step, not the change it made.
struct Step {
    const char* what;
    SetupPacket setup;
    Kind kind;
    Bytes answer;
    std::uint8_t outputsAfter;
};

// One device, driven through a session: each step sees the state that the earlier ones left.
TEST(FirmwareModel, AnswersASessionOfRequests) {
    // Setting bits 0 and 7 gives 0x01 and then 0x81; repeating a set or resetting a clear bit is
    // answered and changes nothing. Bit 256 guards against narrowing to a byte, which would turn
    // it into bit 0. From the first stall on, the outputs must stay at 0x80, and the final status
    // proves that the device still works afterwards. Moving a row changes what the later ones
    // should expect.
    const std::vector<Step> session = {
        {"fresh status", GetStatus(), Kind::Answer, {0, 0}, 0},
        {"echo both bytes", Echo(0xA55A), Kind::Answer, {0x5A, 0xA5}, 0},
        {"echo cut to wLength", VendorIn(0, 0x1234, 0, 1), Kind::Answer, {0x34}, 0},
        {"echo with more room", VendorIn(0, 0x1234, 0, 64), Kind::Answer, {0x34, 0x12}, 0},
        {"set bit 0", SetBit(0), Kind::Answer, {}, 0x01},
        {"set bit 7", SetBit(7), Kind::Answer, {}, 0x81},
        {"set bit 7 again", SetBit(7), Kind::Answer, {}, 0x81},
        {"status shows bits", GetStatus(), Kind::Answer, {0x81, 0}, 0x81},
        {"reset bit 0", ResetBit(0), Kind::Answer, {}, 0x80},
        {"reset a clear bit", ResetBit(3), Kind::Answer, {}, 0x80},
        {"set bit 8 stalls", SetBit(8), Kind::Stall, {}, 0x80},
        {"reset bit 256 stalls", ResetBit(256), Kind::Stall, {}, 0x80},
        {"unknown code stalls", VendorIn(4, 0, 0, 2), Kind::Stall, {}, 0x80},
        {"host-to-device set bit stalls", {0x40, 2, 0, 1, 0}, Kind::Stall, {}, 0x80},
        {"class request stalls", {0xA0, 1, 0, 0, 2}, Kind::Stall, {}, 0x80},
        {"unknown standard request stalls", {0x80, 0, 0, 0, 2}, Kind::Stall, {}, 0x80},
        {"standard set feature stalls", {0x00, 3, 1, 0, 0}, Kind::Stall, {}, 0x80},
        {"a descriptor the device lacks (BOS) stalls",
         GetDescriptor(15, 255),
         Kind::Stall,
         {},
         0x80},
        {"get configuration", {0x80, 8, 0, 0, 1}, Kind::Answer, {1}, 0x80},
        {"status after stalls", GetStatus(), Kind::Answer, {0x80, 0}, 0x80},
    };
    FirmwareModel model(kVendor, kProduct);
    for (const Step& step : session) {
        SCOPED_TRACE(step.what);
        const Reply reply = model.Handle(step.setup);
        EXPECT_EQ(reply.kind, step.kind);
        EXPECT_EQ(reply.data, step.answer);
        EXPECT_EQ(model.Outputs(), step.outputsAfter);
    }
    // Stalled requests are logged like answered ones.
    EXPECT_EQ(model.Requests().size(), session.size());
}

TEST(FirmwareModel, DeviceDescriptorCarriesTheIdsLittleEndian) {
    FirmwareModel model(kVendor, kProduct);
    // Asking for 4096 bytes yields the 18 that exist, with no padding. The ids are at offsets 8 to
    // 11, low byte first: 0x16C0 becomes 0xC0, 0x16.
    const Reply reply = model.Handle(GetDescriptor(1, 4096));
    ASSERT_EQ(reply.kind, Kind::Answer);
    EXPECT_THAT(reply.data, ElementsAre(18, 1, 0x10, 0x01, 0xFF, 0, 0, 8, 0xC0, 0x16, 0xDC, 0x05,
                                        0x00, 0x01, 1, 2, 0, 1));

    // Ids whose four bytes all differ show that they come from the constructor and that neither
    // the bytes nor the two ids are swapped.
    FirmwareModel other(0x1234, 0xABCD);
    const Bytes& descriptor = other.Handle(GetDescriptor(1, 18)).data;
    ASSERT_EQ(descriptor.size(), 18U);
    EXPECT_THAT(Bytes(descriptor.begin() + 8, descriptor.begin() + 12),
                ElementsAre(0x34, 0x12, 0xCD, 0xAB));
}

TEST(FirmwareModel, StringDescriptorsNameMakerAndProductInUsEnglishOnly) {
    // For strings the low byte of the value picks the string, and the index field carries the
    // language.
    auto stringRequest = [](std::uint8_t index, std::uint16_t language, std::uint16_t length) {
        return SetupPacket{0x80, 6, static_cast<std::uint16_t>(0x0300 | index), language, length};
    };
    struct Case {
        std::uint8_t index;
        std::uint16_t language;
        std::uint16_t length;
        Kind kind;
        Bytes answer;
    };
    // The length byte counts the header too: 2 bytes plus 7 characters of 2 bytes each make 16.
    const Bytes maker{16, 3, 'K', 0, 'e', 0, 'l', 0, 'v', 0, 'o', 0, 'r', 0, 'a', 0};
    // String 0 is the list of languages and holds only 0x0409, US English. A read of 2 bytes still
    // reports the full length 16 in its first byte, which is how a host learns how much to ask
    // for. Another language or an unknown string stalls.
    const Case cases[] = {
        {0, 0, 255, Kind::Answer, {4, 3, 0x09, 0x04}},
        {1, 0x0409, 255, Kind::Answer, maker},
        {1, 0x0409, 2, Kind::Answer, {16, 3}},
        {1, 0x0407, 255, Kind::Stall, {}},
        {3, 0x0409, 255, Kind::Stall, {}},
    };
    FirmwareModel model(kVendor, kProduct);
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << "string " << int(test.index) << " language "
                                          << test.language << " length " << test.length);
        const Reply reply = model.Handle(stringRequest(test.index, test.language, test.length));
        EXPECT_EQ(reply.kind, test.kind);
        EXPECT_EQ(reply.data, test.answer);
    }
    // The product's wording is left open; only the form is checked: the length byte matches the
    // size, and the size is even, as 2-byte characters require.
    const Bytes product = model.Handle(stringRequest(2, 0x0409, 255)).data;
    ASSERT_GE(product.size(), 2U);
    EXPECT_EQ(product[0], product.size());
    EXPECT_EQ(product.size() % 2, 0U);
    // These offsets hold the string numbers, so they must agree with strings 1 and 2 requested
    // above.
    EXPECT_EQ(model.DeviceDescriptor()[14], 1) << "iManufacturer";
    EXPECT_EQ(model.DeviceDescriptor()[15], 2) << "iProduct";
}

TEST(FirmwareModel, DescriptorsAreCutToWLength) {
    FirmwareModel model(kVendor, kProduct);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 8)).data,
              Bytes(model.DeviceDescriptor().begin(), model.DeviceDescriptor().begin() + 8));
    // A host commonly reads the 9-byte configuration header first to learn the total length, then
    // asks again for the whole.
    EXPECT_EQ(model.Handle(GetDescriptor(2, 9)).data.size(), 9U);
}

TEST(FirmwareModel, ConfigurationIsOneVendorInterfaceWithoutEndpoints) {
    FirmwareModel model(kVendor, kProduct);
    const Bytes configuration = model.Handle(GetDescriptor(2, 255)).data;
    // 9 bytes of configuration header followed by 9 bytes of interface descriptor. Without
    // endpoints, nothing comes after them.
    ASSERT_EQ(configuration.size(), 18U);
    EXPECT_EQ(configuration[2] | (configuration[3] << 8), 18);  // wTotalLength
    EXPECT_EQ(configuration[4], 1);                             // one interface
    EXPECT_EQ(configuration[7], 0x80);                          // bus powered
    EXPECT_EQ(configuration[8], 50);                            // 100 mA in 2 mA units
    EXPECT_THAT(Bytes(configuration.begin() + 9, configuration.end()),
                ElementsAre(9, 4, 0, 0, 0, 0xFF, 0, 0, 0));
}

TEST(FirmwareModel, RecordsEveryRequestWithItsResult) {
    // The descriptor read doesn't use up the one allowed vendor request, so SetBit still succeeds
    // and GetStatus finds the device gone. The failed request is logged as well.
    const Faults faults{.unplugAfter = 1};
    FirmwareModel model(kVendor, kProduct, faults);
    model.Handle(GetDescriptor(1, 18));
    model.Handle(SetBit(3));
    model.Handle(GetStatus());
    EXPECT_THAT(model.Requests(), ElementsAre(RequestRecord{0x80, 6, 0x0100, 0, 18, "ok"},
                                              RequestRecord{0xC0, 2, 0, 3, 0, "ok"},
                                              RequestRecord{0xC0, 1, 0, 0, 2, "gone"}));

    FirmwareModel stalling(kVendor, kProduct);
    stalling.Handle(SetBit(9));
    EXPECT_THAT(stalling.Requests(), ElementsAre(RequestRecord{0xC0, 2, 0, 9, 0, "stall"}));
}

TEST(FirmwareModel, UnplugAfterCountsVendorRequestsOnly) {
    const Faults faults{.unplugAfter = 2};
    FirmwareModel model(kVendor, kProduct, faults);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Answer);
    EXPECT_EQ(model.Handle(SetBit(1)).kind, Kind::Answer);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Answer);
    EXPECT_EQ(model.Handle(VendorIn(9, 0, 0, 0)).kind, Kind::Stall);  // a stalled one counts too
    // The two allowed requests are used up, yet the device counts as present until the next vendor
    // request arrives.
    EXPECT_FALSE(model.Gone());
    EXPECT_EQ(model.Handle(GetStatus()).kind, Kind::Gone);
    EXPECT_TRUE(model.Gone());
    // Gone for good, standard requests included; the outputs keep their last state.
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Gone);
    EXPECT_EQ(model.Handle(SetBit(2)).kind, Kind::Gone);
    // Only bit 1 from the successful SetBit is set; the SetBit(2) sent after the unplug left no
    // trace.
    EXPECT_EQ(model.Outputs(), 0x02);
}

TEST(FirmwareModel, UnplugAfterZeroIsGoneAtTheFirstVendorRequest) {
    // Zero is a real setting, not "no fault": the device can be identified but fails at its first
    // vendor request.
    const Faults faults{.unplugAfter = 0};
    FirmwareModel model(kVendor, kProduct, faults);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Answer);
    EXPECT_EQ(model.Handle(Echo(1)).kind, Kind::Gone);
}

TEST(FirmwareModel, UnplugAtDescriptorReadSparesOtherDescriptorsAndIsFinal) {
    const Faults faults{.unplugAtDescriptorRead = true};
    FirmwareModel model(kVendor, kProduct, faults);
    // Only a read of the device descriptor triggers the fault. The configuration is asked for
    // first, because afterwards the device is gone for every kind of request.
    EXPECT_EQ(model.Handle(GetDescriptor(2, 9)).kind, Kind::Answer)
        << "the configuration descriptor";
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Gone);
    EXPECT_TRUE(model.Gone());
    EXPECT_EQ(model.Handle(GetStatus()).kind, Kind::Gone);
}

TEST(FirmwareModel, SilentAfterCountsEveryRequestAndThenAnswersNone) {
    // Unlike unplugAfter, this counts standard requests too, so the descriptor read, the set bit
    // and the stall together use up the three.
    const Faults faults{.silentAfter = 3};
    FirmwareModel model(kVendor, kProduct, faults);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Answer) << "the open's read counts";
    EXPECT_EQ(model.Handle(SetBit(1)).kind, Kind::Answer);
    EXPECT_EQ(model.Handle(VendorIn(9, 0, 0, 0)).kind, Kind::Stall) << "a stall is an answer";
    // One read, one change and one standard request, to show that the silence covers each kind.
    for (const SetupPacket& unanswered : {GetStatus(), SetBit(2), GetDescriptor(1, 18)}) {
        const Reply reply = model.Handle(unanswered);
        EXPECT_EQ(reply.kind, Kind::Silent);
        EXPECT_TRUE(reply.data.empty());
    }
    EXPECT_EQ(model.Outputs(), 0x02) << "an unanswered request does nothing";
    EXPECT_FALSE(model.Gone()) << "silent, not gone";
    EXPECT_EQ(model.Requests().back().result, "silent");
}

TEST(FirmwareModel, UnplugMakesEveryRequestFailAsGone) {
    FirmwareModel model(kVendor, kProduct);
    model.Handle(SetBit(4));
    model.Unplug();
    EXPECT_EQ(model.Handle(GetStatus()).kind, Kind::Gone);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Gone);
    // Bit 4 is 0x10: unplugging keeps the outputs, and only PowerUp clears them.
    EXPECT_EQ(model.Outputs(), 0x10);
}

// A device plugged in again starts afresh, with the faults it was made with, and its log goes on.
TEST(FirmwareModel, PowerUpClearsOutputsAndRestartsTheFaultsKeepingTheLog) {
    FirmwareModel model(kVendor, kProduct, Faults{.unplugAfter = 1});
    EXPECT_EQ(model.Handle(SetBit(4)).kind, Kind::Answer);
    EXPECT_EQ(model.Handle(GetStatus()).kind, Kind::Gone);
    // Silencing the device while it is gone leaves two conditions for PowerUp to undo. If it
    // cleared only the unplug, the next request would get silence.
    model.Silence(true);
    model.PowerUp();
    EXPECT_FALSE(model.Gone());
    EXPECT_EQ(model.Outputs(), 0);
    EXPECT_EQ(model.Handle(GetStatus()).data, (Bytes{0, 0})) << "answering after the power-up";
    // The count of unplugAfter starts again at zero: the GetStatus above was the one request
    // allowed.
    EXPECT_EQ(model.Handle(SetBit(1)).kind, Kind::Gone) << "unplugged again after one request";
    EXPECT_THAT(model.Requests(), ElementsAre(RequestRecord{0xC0, 2, 0, 4, 0, "ok"},
                                              RequestRecord{0xC0, 1, 0, 0, 2, "gone"},
                                              RequestRecord{0xC0, 1, 0, 0, 2, "ok"},
                                              RequestRecord{0xC0, 2, 0, 1, 0, "gone"}));
}

TEST(FirmwareModel, ASilencedDeviceAnswersNothingUntilToldToAnswer) {
    FirmwareModel model(kVendor, kProduct);
    // Silence acts at once, without a fault set at construction, and can be taken back.
    model.Silence(true);
    EXPECT_EQ(model.Handle(SetBit(2)).kind, Kind::Silent);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).kind, Kind::Silent);
    EXPECT_EQ(model.Outputs(), 0);
    model.Silence(false);
    // The first SetBit(2) was dropped, not held back: the outputs stayed 0 until the request was
    // sent again.
    EXPECT_EQ(model.Handle(SetBit(2)).kind, Kind::Answer);
    EXPECT_EQ(model.Outputs(), 0x04);
    EXPECT_EQ(model.Requests().front().result, "silent");
}

TEST(FirmwareModel, StalledRequestsStallAndChangeNothing) {
    // The numbers are vendor request codes: 0 is the echo and 2 is set bit. Codes 1 and 3 go on
    // working, as the last two checks show.
    const Faults faults{.stalledRequests = {0, 2}};
    FirmwareModel model(kVendor, kProduct, faults);
    EXPECT_EQ(model.Handle(Echo(5)).kind, Kind::Stall);
    EXPECT_EQ(model.Handle(SetBit(1)).kind, Kind::Stall);
    EXPECT_EQ(model.Outputs(), 0);
    EXPECT_EQ(model.Handle(ResetBit(1)).kind, Kind::Answer);
    EXPECT_EQ(model.Handle(GetStatus()).data, (Bytes{0, 0}));
}

TEST(FirmwareModel, WrongEchoHitsOnlyTheNthEcho) {
    // Echoes are counted from one, and the GetStatus in between doesn't count. Were it counted,
    // the fault would hit the wrong request.
    const Faults faults{.wrongEchoAt = 2};
    FirmwareModel model(kVendor, kProduct, faults);
    EXPECT_EQ(model.Handle(Echo(0x0110)).data, (Bytes{0x10, 0x01}));
    model.Handle(GetStatus());  // other requests do not count
    const Bytes wrong = model.Handle(Echo(0x0120)).data;
    ASSERT_EQ(wrong.size(), 2U);
    // Just the low byte is wrong. Its value isn't fixed here, only that it differs from the 0x20
    // that was sent.
    EXPECT_NE(wrong[0], 0x20);
    EXPECT_EQ(wrong[1], 0x01);
    EXPECT_EQ(model.Handle(Echo(0x0130)).data, (Bytes{0x30, 0x01}));
}

TEST(FirmwareModel, DescriptorLengthCutsOnlyTheDeviceDescriptor) {
    // The shortest limit wins: asking for 4096 gives the 11 of the fault, asking for 4 gives 4.
    // DeviceDescriptor() still returns the full 18 bytes, because the cut is made in the reply.
    const Faults faults{.descriptorLength = 11};
    FirmwareModel model(kVendor, kProduct, faults);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 4096)).data.size(), 11U);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 4)).data.size(), 4U);
    EXPECT_EQ(model.Handle(GetDescriptor(2, 255)).data.size(), 18U);
    EXPECT_EQ(model.DeviceDescriptor().size(), 18U);
}

struct AnswerLengthCase {
    std::size_t answerLength;
    SetupPacket setup;
    Bytes answer;
};

TEST(FirmwareModel, AnswerLengthShortensOrPadsVendorAnswersWithinWLength) {
    // The natural answer is first cut or padded with zeros to the answer length, and the request's
    // own length then limits the result. Padding an echo to 4 gives 2 bytes when 2 were asked for
    // and 4 when 8 were. A set bit has no data of its own, so with room for 8 and an answer length
    // of 3 it returns three zeros.
    const std::vector<AnswerLengthCase> cases = {
        {0, Echo(0x0102), {}},
        {1, Echo(0x0102), {0x02}},
        {4, Echo(0x0102), {0x02, 0x01}},
        {4, VendorIn(0, 0x0102, 0, 8), {0x02, 0x01, 0, 0}},
        {3, SetBit(1), {}},
        {3, VendorIn(2, 0, 1, 8), {0, 0, 0}},
    };
    for (const AnswerLengthCase& test : cases) {
        SCOPED_TRACE(::testing::Message() << "answer length " << test.answerLength << ", request "
                                          << int(test.setup.request));
        // The faults are fixed when a model is made, so each case needs a model of its own.
        const Faults faults{.answerLength = test.answerLength};
        FirmwareModel model(kVendor, kProduct, faults);
        const Reply reply = model.Handle(test.setup);
        ASSERT_EQ(reply.kind, Kind::Answer);
        EXPECT_EQ(reply.data, test.answer);
    }
    const Faults faults{.answerLength = 1};
    FirmwareModel model(kVendor, kProduct, faults);
    EXPECT_EQ(model.Handle(GetDescriptor(1, 18)).data, model.DeviceDescriptor())
        << "standard requests keep their length";
}

}  // namespace
}  // namespace kelvora::vdev
