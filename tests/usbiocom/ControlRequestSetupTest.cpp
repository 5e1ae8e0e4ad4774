// SPDX-License-Identifier: MIT
// The fixed arguments of ControlInRequest as the contract maps them, and the range checks.

#include <gtest/gtest.h>

#include "platform/usbiocom/ControlRequestSetup.h"
#include "platform/usbiocom/UsbioStatus.h"

namespace {

struct Arguments {
    LONG count = 2;
    LONG recipient = 0;
    LONG requestType = 2;
    LONG flags = 2;
    LONG reserved = 0;
    LONG request = 0;
    LONG value = 0;
    LONG index = 0;

    Arguments& Count(LONG v) { return Set(count, v); }
    Arguments& Recipient(LONG v) { return Set(recipient, v); }
    Arguments& RequestType(LONG v) { return Set(requestType, v); }
    Arguments& Flags(LONG v) { return Set(flags, v); }
    Arguments& Reserved(LONG v) { return Set(reserved, v); }
    Arguments& Request(LONG v) { return Set(request, v); }
    Arguments& Value(LONG v) { return Set(value, v); }
    Arguments& Index(LONG v) { return Set(index, v); }

  private:
    Arguments& Set(LONG& field, LONG v) {
        field = v;
        return *this;
    }
};

StatusCode Build(const Arguments& a, ControlInSetup& setup) {
    return BuildControlInSetup(a.count, a.recipient, a.requestType, a.flags, a.reserved, a.request,
                               a.value, a.index, setup);
}

}  // namespace

TEST(ControlRequestSetup, ProgramsFixedArgumentsAreAVendorRequestToTheDeviceThatMayAnswerShort) {
    ControlInSetup setup;
    ASSERT_EQ(Build(Arguments().Count(2).Request(3).Value(0xBEEF).Index(0x0007), setup), 0u);
    EXPECT_EQ(setup.requestType, 0xC0);
    EXPECT_EQ(setup.request, 3);
    EXPECT_EQ(setup.value, 0xBEEF);
    EXPECT_EQ(setup.index, 0x0007);
    EXPECT_EQ(setup.length, 2);
    EXPECT_TRUE(setup.shortAnswerAccepted);
}

TEST(ControlRequestSetup, RecipientAndTypeFillTheirBitsOfTheRequestTypeDirectionAlwaysIn) {
    struct Case {
        LONG recipient;
        LONG requestType;
        LONG flags;
        std::uint8_t bmRequestType;
        bool shortOk;
    };
    for (const Case& c :
         {Case{0, 0, 0, 0x80, false}, Case{1, 0, 2, 0x81, true}, Case{2, 1, 0, 0xA2, false},
          Case{3, 1, 2, 0xA3, true}, Case{0, 2, 0, 0xC0, false}, Case{3, 2, 2, 0xC3, true}}) {
        ControlInSetup setup;
        ASSERT_EQ(
            Build(Arguments().Recipient(c.recipient).RequestType(c.requestType).Flags(c.flags),
                  setup),
            0u);
        EXPECT_EQ(setup.requestType, c.bmRequestType) << c.recipient << "," << c.requestType;
        EXPECT_EQ(setup.shortAnswerAccepted, c.shortOk);
    }
}

TEST(ControlRequestSetup, EdgesOfEveryRangeAreAcceptedAndOneBeyondRefused) {
    struct Case {
        Arguments arguments;
        StatusCode status{};
    };
    const Case cases[] = {
        {Arguments().Count(0), 0},
        {Arguments().Count(4096), 0},
        {Arguments().Count(-1), UsbioStatusArrayUnusable},
        {Arguments().Count(4097), UsbioStatusArrayUnusable},
        {Arguments().Recipient(4), UsbioStatusInvalidParameter},
        {Arguments().Recipient(-1), UsbioStatusInvalidParameter},
        {Arguments().RequestType(3), UsbioStatusInvalidParameter},
        {Arguments().Flags(0), 0},
        {Arguments().Flags(3), UsbioStatusInvalidParameter},
        {Arguments().Flags(4), UsbioStatusInvalidParameter},
        {Arguments().Reserved(1), UsbioStatusInvalidParameter},
        {Arguments().Request(255), 0},
        {Arguments().Request(256), UsbioStatusInvalidParameter},
        {Arguments().Value(0xFFFF), 0},
        {Arguments().Value(0x10000), UsbioStatusInvalidParameter},
        {Arguments().Value(-1), UsbioStatusInvalidParameter},
        {Arguments().Index(0xFFFF), 0},
        {Arguments().Index(0x10000), UsbioStatusInvalidParameter},
        {Arguments().Index(-1), UsbioStatusInvalidParameter},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ControlInSetup setup;
        EXPECT_EQ(Build(cases[i].arguments, setup), cases[i].status) << "case " << i;
    }
}
