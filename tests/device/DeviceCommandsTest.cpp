// SPDX-License-Identifier: MIT
// The output commands: one request and one status report each, and the status byte's bits.

#include <gtest/gtest.h>

#include "device/DeviceCommands.h"
#include "device/EchoTest.h"
#include "device/OutputText.h"
#include "driver/OleError.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"
#include "tests/device/DeviceFixture.h"

using namespace kelvora::testing;

namespace {

// Runs the output commands against a scripted component and checks both ends: the request as the
// component received it, and the status as the caller's report received it. Every test of this
// class starts with one opened device and an empty request log, so the counts begin at zero.
// Recorder notes each status together with the number of requests sent by then, which shows when
// the report ran. CommandBeforeAnyOpen leaves out the open and expects the same "no device" status
// from every command in its table.
class DeviceCommands : public DeviceFixture {
  protected:
    void SetUp() override { OpenOneTarget(); }

    // The returned function holds a pointer to the test, so it must not be kept beyond it. Both
    // lists grow together, one element for each report.
    StatusReport Recorder() {
        return [this](StatusCode status) {
            reports.push_back(status);
            // The report comes before the handler looks at the answer.
            requestsAtReport.push_back(script.controlRequests.size());
        };
    }

    std::vector<StatusCode> reports;
    std::vector<std::size_t> requestsAtReport;
};

// Element i of boxes stands for bit 7 - i: 165 is 128 + 32 + 4 + 1, which sets elements 0, 2, 5
// and 7.
struct BitsCase {
    std::uint8_t statusByte;
    std::array<bool, 8> boxes;  // CheckBox8 .. CheckBox1
};

class StatusBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(StatusBits, ShowBitSevenFirst) {
    EXPECT_EQ(StatusBitsHighFirst(GetParam().statusByte), GetParam().boxes);
}

// The patterns of 0, 255, 165 and 90 read the same from both ends, so a reversed bit order shows
// only in 1, 128, 2 and 127.
INSTANTIATE_TEST_SUITE_P(DeviceCommands, StatusBits,
                         ::testing::Values(BitsCase{0, {0, 0, 0, 0, 0, 0, 0, 0}},
                                           BitsCase{255, {1, 1, 1, 1, 1, 1, 1, 1}},
                                           BitsCase{165, {1, 0, 1, 0, 0, 1, 0, 1}},
                                           BitsCase{1, {0, 0, 0, 0, 0, 0, 0, 1}},
                                           BitsCase{128, {1, 0, 0, 0, 0, 0, 0, 0}},
                                           BitsCase{2, {0, 0, 0, 0, 0, 0, 1, 0}},
                                           BitsCase{127, {0, 1, 1, 1, 1, 1, 1, 1}},
                                           BitsCase{90, {0, 1, 0, 1, 1, 0, 1, 0}}));

// The texts that kelvoractl and kelvorad print for an answer.
TEST(OutputText, StatusCodeAndBits) {
    EXPECT_EQ(StatusCodeText(0xE0002002), "0xE0002002");
    EXPECT_EQ(StatusCodeText(0), "0x00000000");
    // 133 is 128 + 4 + 1. Read from the wrong end it would give 10100001, so this value also fixes
    // the order.
    EXPECT_EQ(BitsHighFirst(133), "10000101");
    EXPECT_EQ(BitsHighFirst(0), "00000000");
}

TEST_F(DeviceCommands, GetStatusSendsOneVendorRequestAndReportsBeforeReading) {
    script.answerControlIn = [](const ControlRequest&) {
        return ControlAnswer{0, {165, 0}, {}, {}};
    };
    // The second pass shows that a repeated command sends exactly one more request and keeps
    // nothing from the first.
    for (int click = 1; click <= 2; ++click) {
        EXPECT_EQ(GetOutputStatus(Recorder()), 165);
        // Has to be an ASSERT: back() on an empty log would be undefined behaviour.
        ASSERT_EQ(script.controlRequests.size(), static_cast<std::size_t>(click));
        const ControlRequest& sent = script.controlRequests.back();
        EXPECT_EQ(sent.recipient, 0);
        EXPECT_EQ(sent.requestType, 2);
        EXPECT_EQ(sent.flags, 2);
        EXPECT_EQ(sent.reserved, 0);
        EXPECT_EQ(sent.request, RequestGetStatus);
        EXPECT_EQ(sent.value, 0);
        EXPECT_EQ(sent.index, 0);
        EXPECT_EQ(sent.count, 2);
        EXPECT_EQ(sent.arrayElements, 2u);
    }
    EXPECT_EQ(reports, (std::vector<StatusCode>{0, 0}));
    // A 0 in first place would mean a report made before its request was sent; a 2 there would
    // mean a second request sent before the report.
    EXPECT_EQ(requestsAtReport, (std::vector<std::size_t>{1, 2}));
}

TEST_F(DeviceCommands, AFailedGetStatusIsReportedAndGivesNoByte) {
    script.answerControlIn = [](const ControlRequest&) {
        return ControlAnswer{0xE0002003, {}, {}, {}};
    };
    EXPECT_EQ(GetOutputStatus(Recorder()), std::nullopt);
    EXPECT_EQ(reports, std::vector<StatusCode>{0xE0002003});
    EXPECT_EQ(LastStatus, 0xE0002003u);
}

// The component's status is 0 in each case, yet there is no byte to return. GetOutputStatus must
// then report the short answer instead of the 0 and leave it in LastStatus. In the third case the
// array holds 42, but the count of 0 says nothing was delivered, so 42 must not come back as a
// status byte.
TEST_F(DeviceCommands, SuccessWithoutAStatusByteIsReportedAsAShortAnswer) {
    struct Case {
        const char* what{};
        ControlAnswer answer;
    };
    for (const Case& c :
         {Case{"no element 0", ControlAnswer{0, {}, 0, 0u}},
          Case{"no byte delivered into a longer array", ControlAnswer{0, {}, 0, {}}},
          Case{"a count of 0 written back", ControlAnswer{0, {42, 0}, 0, {}}}}) {
        reports.clear();
        // The answer refers to the case of this pass, so it must be replaced before any request is
        // sent after the loop.
        script.answerControlIn = [&c](const ControlRequest&) { return c.answer; };
        EXPECT_EQ(GetOutputStatus(Recorder()), std::nullopt) << c.what;
        EXPECT_EQ(reports, std::vector<StatusCode>{UsbioStatusShortAnswer}) << c.what;
        EXPECT_EQ(LastStatus, UsbioStatusShortAnswer) << c.what;
        // The echo's request takes the component's status as it is.
        reports.clear();
        // A new variable for each case, so that whatever a call leaves in it cannot reach the next
        // one.
        LONG byteCount = EchoByteCount;
        EXPECT_EQ(SendRequest(RequestEcho, 7, 0, byteCount, Recorder()), std::nullopt) << c.what;
        EXPECT_EQ(reports, std::vector<StatusCode>{0}) << c.what;
    }
}

// Bits 3 and 7 tell the index from the value, which stays 0. Bit 0 shows that the lowest bit is
// sent like the others and not taken for "no bit".
TEST_F(DeviceCommands, BitCommandsSendTheBitAsIndexWithNoData) {
    struct Case {
        void (*command)(LONG, const StatusReport&);
        LONG request;
        LONG bit;
    };
    for (const Case& c :
         {Case{SetOutputBit, RequestSetBit, 3}, Case{ResetOutputBit, RequestResetBit, 7},
          Case{SetOutputBit, RequestSetBit, 0}}) {
        // Both logs are emptied for each case because the checks below expect exactly one entry.
        script.controlRequests.clear();
        reports.clear();
        c.command(c.bit, Recorder());
        ASSERT_EQ(script.controlRequests.size(), 1u);
        const ControlRequest& sent = script.controlRequests[0];
        EXPECT_EQ(sent.request, c.request);
        EXPECT_EQ(sent.value, 0);
        EXPECT_EQ(sent.index, c.bit);
        EXPECT_EQ(sent.count, 0);
        // An array must be passed even with no data: it is present and has no elements, which
        // differs from leaving it out.
        EXPECT_TRUE(sent.arrayPresent);
        EXPECT_EQ(sent.arrayElements, 0u);
        EXPECT_EQ(reports, std::vector<StatusCode>{0});
    }
}

// A COM failure leaves as an exception and not as a status, so the report is never called. The two
// commands cover an array with room for data and an empty one; whether either array is left over
// is checked in the fixture's destructor, not here.
TEST_F(DeviceCommands, AComFailureSkipsTheReportAndLeaksNoArray) {
    script.failures["ControlInRequest"] = {E_FAIL, "the bus went away"};
    EXPECT_THROW(GetOutputStatus(Recorder()), EOleSysError);
    EXPECT_THROW(SetOutputBit(1, Recorder()), EOleSysError);
    EXPECT_TRUE(reports.empty());
}

// A caller that sends a command before any open: the command reports "no device open", as the
// component does for a link with no device attached, and sends nothing.
struct BeforeOpenCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<void(const StatusReport&)> command;
};

class CommandBeforeAnyOpen : public DeviceFixture,
                             public ::testing::WithParamInterface<BeforeOpenCase> {};

TEST_P(CommandBeforeAnyOpen, ReportsNoDeviceOpenAndSendsNothing) {
    // The component is available here, so the empty logs below mean that the command did not try
    // to reach it.
    FakeComponentRegistration registration(script);
    ASSERT_EQ(DriverLink, nullptr);
    std::vector<StatusCode> reports;
    GetParam().command([&reports](StatusCode status) { reports.push_back(status); });
    EXPECT_EQ(reports, std::vector<StatusCode>{UsbioStatusNoDeviceAttached});
    EXPECT_EQ(LastStatus, UsbioStatusNoDeviceAttached);
    // front() is evaluated only when the check fails, that is, when the log has an entry.
    EXPECT_TRUE(script.calls.empty()) << script.calls.front();
    EXPECT_TRUE(script.controlRequests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    DeviceCommands, CommandBeforeAnyOpen,
    ::testing::Values(
        BeforeOpenCase{
            "GetStatus",
            [](const StatusReport& report) { EXPECT_EQ(GetOutputStatus(report), std::nullopt); }},
        BeforeOpenCase{"SetBit", [](const StatusReport& report) { SetOutputBit(3, report); }},
        BeforeOpenCase{"ResetBit", [](const StatusReport& report) { ResetOutputBit(3, report); }},
        BeforeOpenCase{"Request",
                       [](const StatusReport& report) {
                           LONG count = EchoByteCount;
                           EXPECT_EQ(SendRequest(RequestEcho, 7, 0, count, report), std::nullopt);
                       }},
        BeforeOpenCase{"WriteOutputs",
                       [](const StatusReport& report) {
                           // The command asks for a change of all eight bits, but without a device
                           // no previous value can be read. No bit is named as failed, since no
                           // bit write was sent.
                           const OutputsWritten written = WriteOutputs(0xA5, 0xFF, report);
                           EXPECT_EQ(written.Previous, std::nullopt);
                           EXPECT_EQ(written.FailedBit, -1);
                       }},
        BeforeOpenCase{"EchoTest",
                       [](const StatusReport& report) {
                           // The run has to end at its first failure, because the test allows one
                           // report only. It counts as not passed, and also as not stopped.
                           EchoHost host;
                           host.ReportStatus = report;
                           host.ProcessPendingEvents = [] {};
                           const EchoResult result = RunEchoTest(host);
                           EXPECT_FALSE(result.Passed);
                           EXPECT_FALSE(result.Stopped);
                       }},
        BeforeOpenCase{"ReadDeviceIds",
                       [](const StatusReport& report) {
                           // The IDs start as 1 and 2, so the zeros below show that the failed
                           // read cleared them.
                           DeviceIds ids{1, 2};
                           ReadDeviceIds(ids);
                           EXPECT_EQ(ids.VendorId, 0);
                           EXPECT_EQ(ids.ProductId, 0);
                           // The read reports nothing itself; the status it leaves is the report.
                           report(LastStatus);
                       }}),
    [](const ::testing::TestParamInfo<BeforeOpenCase>& named) { return named.param.name; });

}  // namespace
