// SPDX-License-Identifier: MIT
// The fixed arguments of ControlInRequest as the contract maps them, and the range checks.

#include <gtest/gtest.h>

#include "platform/usbiocom/ControlRequestSetup.h"
#include "platform/usbiocom/UsbioStatus.h"
#include "tests/usbiocom/ControlInArguments.h"

namespace {

// Build spreads the fields of an InRequest over the arguments of BuildControlInSetup, which either
// fills a ControlInSetup and returns 0 or returns a refusal status. The first two tests read the
// filled setup: how recipient and type combine into one byte, and how the flags decide whether a
// short answer is accepted. The last one looks at the status alone, at and just past the range
// limits. A test names just the arguments it cares about; InRequest's defaults supply the rest.
StatusCode Build(const InRequest& a, ControlInSetup& setup) {
    return BuildControlInSetup(a.count, a.recipient, a.requestType, a.flags, a.reserved, a.request,
                               a.value, a.index, setup);
}

}  // namespace

TEST(ControlRequestSetup, ProgramsFixedArgumentsAreAVendorRequestToTheDeviceThatMayAnswerShort) {
    ControlInSetup setup;
    ASSERT_EQ(Build(InRequest().Count(2).Request(3).Value(0xBEEF).Index(0x0007), setup), 0u);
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
    // The expected byte is 0x80 for the IN direction, plus the type shifted left by 5, plus the
    // recipient: recipient 2 with type 1 gives 0x80 + 0x20 + 0x02 = 0xA2. Flags 2 accepts a short
    // answer and flags 0 does not, whatever the recipient.
    for (const Case& c :
         {Case{0, 0, 0, 0x80, false}, Case{1, 0, 2, 0x81, true}, Case{2, 1, 0, 0xA2, false},
          Case{3, 1, 2, 0xA3, true}, Case{0, 2, 0, 0xC0, false}, Case{3, 2, 2, 0xC3, true}}) {
        ControlInSetup setup;
        ASSERT_EQ(
            Build(InRequest().Recipient(c.recipient).RequestType(c.requestType).Flags(c.flags),
                  setup),
            0u);
        EXPECT_EQ(setup.requestType, c.bmRequestType) << c.recipient << "," << c.requestType;
        EXPECT_EQ(setup.shortAnswerAccepted, c.shortOk);
    }
}

TEST(ControlRequestSetup, EdgesOfEveryRangeAreAcceptedAndOneBeyondRefused) {
    struct Case {
        InRequest arguments;
        StatusCode status{};
    };
    // Each row changes one argument from the defaults, so a refusal can come from that argument
    // alone. A bad count has its own status, unlike the other arguments. Request 256 and value
    // 0x10000 would both become 0 if they were narrowed before the range check. Flags 3 is refused
    // although it contains the accepted 2.
    const Case cases[] = {
        {InRequest().Count(0), 0},
        {InRequest().Count(4096), 0},
        {InRequest().Count(-1), UsbioStatusArrayUnusable},
        {InRequest().Count(4097), UsbioStatusArrayUnusable},
        {InRequest().Recipient(4), UsbioStatusInvalidParameter},
        {InRequest().Recipient(-1), UsbioStatusInvalidParameter},
        {InRequest().RequestType(3), UsbioStatusInvalidParameter},
        {InRequest().Flags(0), 0},
        {InRequest().Flags(3), UsbioStatusInvalidParameter},
        {InRequest().Flags(4), UsbioStatusInvalidParameter},
        {InRequest().Reserved(1), UsbioStatusInvalidParameter},
        {InRequest().Request(255), 0},
        {InRequest().Request(256), UsbioStatusInvalidParameter},
        {InRequest().Value(0xFFFF), 0},
        {InRequest().Value(0x10000), UsbioStatusInvalidParameter},
        {InRequest().Value(-1), UsbioStatusInvalidParameter},
        {InRequest().Index(0xFFFF), 0},
        {InRequest().Index(0x10000), UsbioStatusInvalidParameter},
        {InRequest().Index(-1), UsbioStatusInvalidParameter},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ControlInSetup setup;
        EXPECT_EQ(Build(cases[i].arguments, setup), cases[i].status) << "case " << i;
    }
}
