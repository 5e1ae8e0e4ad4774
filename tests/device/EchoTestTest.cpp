// SPDX-License-Identifier: MIT
// The echo run with a scripted clock and scripted test values.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "device/EchoTest.h"
#include "driver/OleError.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"
#include "tests/device/DeviceFixture.h"

using namespace kelvora::testing;

namespace {

// Values 0, 1, ..., 254, 0, ...; logs each seeding.
class CountingValues final : public TestValueSource {
  public:
    // Stores a reference, so the log must outlive this source.
    explicit CountingValues(std::vector<std::string>& log) : log_(log) {}
    void Seed() override {
        log_.emplace_back("seed");
        // Every run seeds again, so several runs within one test all start from the value 0.
        next_ = 0;
    }
    // The counter itself keeps growing and the remainder does the wrapping: draw 254 gives 254,
    // draw 255 gives 0 and draw 256 gives 1.
    int Next() override { return next_++ % (HighestTestValue + 1); }

  private:
    std::vector<std::string>& log_;
    int next_ = 0;
};

// Echo runs against the one device opened in SetUp. The host callbacks built in Run write to `log`
// and `reports`, and the fake records the requests in `script`, so a test can compare the three
// after the run.
class EchoRun : public DeviceFixture {
  protected:
    // Opening here and not in a constructor matters: a fatal assertion inside OpenOneTarget then
    // keeps the test body from running on a device that was not opened.
    void SetUp() override { OpenOneTarget(); }

    // A run whose tick counter reads `start` before the first cycle and `end` after the last.
    EchoResult Run(std::uint32_t start = 1000, std::uint32_t end = 1500) {
        std::vector<std::uint32_t> ticks{start, end};
        EchoHost host;
        host.ReportStatus = [this](StatusCode status) { reports.push_back(status); };
        // The entry carries the number of requests sent by then, which places the event processing
        // relative to the requests and not just relative to the other log entries.
        host.ProcessPendingEvents = [this] {
            log.emplace_back("events, requests so far " +
                             std::to_string(script.controlRequests.size()));
        };
        // The lambda owns its copy of the ticks and its read position, hence `mutable`. A third
        // reading makes at() throw std::out_of_range, so a run that read the clock in each cycle
        // could not go unnoticed.
        host.TickCount = [this, ticks, read = std::size_t{0}]() mutable {
            log.emplace_back("tick");
            return ticks.at(read++);
        };
        // The host gets a pointer to the fixture's member, which lives longer than the run.
        host.Values = &values;
        return RunEchoTest(host);
    }

    std::vector<std::string> log;
    // Must stay below `log`: members are built in order of declaration, and this one binds to the
    // log.
    CountingValues values{log};
    std::vector<StatusCode> reports;
};

TEST_F(EchoRun, ACorrectDeviceGetsAllThousandRequestsAndPasses) {
    // 5000 to 6999 is 1999 ms, one short of the second whole second.
    const EchoResult result = Run(5000, 5000 + 1999);
    EXPECT_TRUE(result.Passed);
    EXPECT_EQ(result.Seconds, 1u) << "1999 ms are 1 whole second";
    ASSERT_EQ(script.controlRequests.size(), 1000u);
    EXPECT_EQ(reports.size(), 1000u);
    // Comparing the whole vector checks order and number together: events are processed once
    // before the first request, the values are seeded once, and the clock is read twice.
    EXPECT_EQ(log, (std::vector<std::string>{"events, requests so far 0", "seed", "tick", "tick"}));
    for (std::size_t cycle = 0; cycle < script.controlRequests.size(); ++cycle) {
        const ControlRequest& sent = script.controlRequests[cycle];
        ASSERT_EQ(sent.request, RequestEcho);
        // The scripted values repeat after 255 requests: cycle 254 sends 254, cycle 255 sends 0,
        // and the last one, cycle 999, sends 999 - 765 = 234.
        ASSERT_EQ(sent.value, static_cast<LONG>(cycle % 255));
        ASSERT_EQ(sent.index, 0);
        ASSERT_EQ(sent.count, 2);
        ASSERT_EQ(sent.arrayElements, 2u);
    }
    EXPECT_EQ(EchoVerdictText(result), "Passed Ok!  1 Sek");
}

TEST_F(EchoRun, ElapsedTimeIsUnsignedAndTruncated) {
    struct Case {
        std::uint32_t start, end, seconds;
    };
    // The last two cases cross the 32-bit wrap. From 0xFFFFFF00 to 0x300 the unsigned difference
    // is 0x400, or 1024 ms, which gives 1 second; from 0xFFFFFFFF to 0x1869F it is 100000 ms,
    // which gives 100. Signed or widened arithmetic would break both.
    for (const Case& c : {Case{0, 999, 0}, Case{0, 1000, 1}, Case{10, 2009, 1},
                          Case{0xFFFFFF00u, 0x00000300u, 1}, Case{0xFFFFFFFFu, 0x0001869Fu, 100}}) {
        // Reports and log entries pile up over the five runs, so nothing but the seconds is
        // compared here.
        EXPECT_EQ(Run(c.start, c.end).Seconds, c.seconds) << c.start << " to " << c.end;
    }
}

TEST_F(EchoRun, OneWrongEchoFailsTheRunButAllCyclesRun) {
    script.answerControlIn = [](const ControlRequest& sent) {
        // The value 77 is answered with 78. It comes up at cycles 77, 332, 587 and 842, counted
        // from 0; the correct echoes after them must not turn the verdict back.
        const auto echoed = static_cast<std::uint8_t>(sent.value + (sent.value == 77 ? 1 : 0));
        return ControlAnswer{0, {echoed, 0xEE}, {}, {}};
    };
    const EchoResult result = Run();
    EXPECT_FALSE(result.Passed);
    EXPECT_EQ(script.controlRequests.size(), 1000u);
    EXPECT_EQ(EchoVerdictText(result), "Not Passed");
}

struct FailingRequests {
    const char* name;
    StatusCode status;
    // Also the number of requests that are answered correctly before the failures begin.
    std::size_t firstFailing;  // counted from 0
    std::size_t sent;          // requests the run sends
};

class EchoRunWithFailures : public EchoRun,
                            public ::testing::WithParamInterface<FailingRequests> {};

// A timeout ends the run after the request that met it, while other failure statuses let all 1000
// requests go out. Both kinds fail the run.
TEST_P(EchoRunWithFailures, RunsEveryCycleExceptPastTheFirstTimeout) {
    script.answerControlIn = [this](const ControlRequest& sent) {
        // The current request is already in the list when it is answered, so the size is its
        // number counted from 1. With firstFailing 499, the request that makes the size 500 is the
        // first to fail.
        if (script.controlRequests.size() > GetParam().firstFailing)
            return ControlAnswer{GetParam().status, {}, {}, {}};
        return ControlAnswer{0, {static_cast<std::uint8_t>(sent.value), 0}, {}, {}};
    };
    const EchoResult result = Run();
    EXPECT_FALSE(result.Passed);
    EXPECT_EQ(EchoVerdictText(result), "Not Passed");
    EXPECT_EQ(script.controlRequests.size(), GetParam().sent);
    // Fatal on purpose: back() and the iterator offset below need at least firstFailing + 1
    // reports.
    ASSERT_EQ(reports.size(), GetParam().sent) << "every request is reported";
    EXPECT_EQ(reports.back(), GetParam().status) << "the status bar keeps the failure's text";
    // The set folds equal statuses together, so one element means that each report from the first
    // failure on carried the same status.
    EXPECT_EQ(
        std::set<StatusCode>(reports.begin() + static_cast<std::ptrdiff_t>(GetParam().firstFailing),
                             reports.end()),
        std::set<StatusCode>{GetParam().status});
    // A failed request leaves the count: every cycle asks for two bytes.
    for (const ControlRequest& sent : script.controlRequests)
        EXPECT_EQ(sent.count, EchoByteCount);
    EXPECT_EQ(std::count(log.begin(), log.end(), "tick"), 2) << "the run is timed to its end";
}

// For a timeout, `sent` is firstFailing + 1, as in 499 and 500; for the other statuses it stays
// 1000, whether they begin at the first request or in the middle.
INSTANTIATE_TEST_SUITE_P(
    Statuses, EchoRunWithFailures,
    ::testing::Values(FailingRequests{"TimeoutAtTheFirst", UsbioStatusTimeout, 0, 1},
                      FailingRequests{"TimeoutInTheMiddle", UsbioStatusTimeout, 499, 500},
                      FailingRequests{"TimeoutAtTheLast", UsbioStatusTimeout, 999, 1000},
                      FailingRequests{"StallFromTheFirst", UsbioStatusRequestStalled, 0, 1000},
                      FailingRequests{"GoneInTheMiddle", UsbioStatusDeviceGone, 499, 1000},
                      FailingRequests{"UnknownFromTheFirst", 0xE0002FFF, 0, 1000}),
    [](const auto& failing) { return std::string(failing.param.name); });

TEST_F(EchoRun, ByteOneIsNotLookedAt) {
    // Byte one is the complement of the value and so never equals it; a comparison that included
    // it would fail in every cycle.
    script.answerControlIn = [](const ControlRequest& sent) {
        return ControlAnswer{
            0,
            {static_cast<std::uint8_t>(sent.value), static_cast<std::uint8_t>(~sent.value)},
            {},
            {}};
    };
    EXPECT_TRUE(Run().Passed);
}

TEST_F(EchoRun, ACountWrittenBackSizesTheNextCycle) {
    script.answerControlIn = [this](const ControlRequest& sent) {
        // True for the first request alone, since it is recorded before it is answered. Its answer
        // writes back 5, which the second request then asks for; the second answer holds one byte
        // and no count of its own, so the third request asks for 1.
        const bool first = script.controlRequests.size() == 1;
        return ControlAnswer{0,
                             {static_cast<std::uint8_t>(sent.value)},
                             first ? std::optional<LONG>(5) : std::nullopt,
                             {}};
    };
    EXPECT_TRUE(Run().Passed);
    EXPECT_EQ(script.controlRequests[1].count, 5);
    EXPECT_EQ(script.controlRequests[1].arrayElements, 5u);
    EXPECT_EQ(script.controlRequests[2].count, 1) << "one byte came back in the second cycle";
}

TEST_F(EchoRun, ACountOfZeroLeavesNoByteToCompareAndFails) {
    script.answerControlIn = [](const ControlRequest& sent) {
        ControlAnswer answer;
        // The first cycle still asks for two bytes and gets a correct echo. The count of 0 written
        // back with it makes later requests ask for nothing, and they get no byte.
        if (sent.count > 0) answer.bytes = {static_cast<std::uint8_t>(sent.value)};
        answer.countBack = 0;
        return answer;
    };
    const EchoResult result = Run();
    EXPECT_FALSE(result.Passed);
    EXPECT_EQ(script.controlRequests.size(), 1000u);
    EXPECT_EQ(script.controlRequests.back().count, 0);
    EXPECT_EQ(script.controlRequests.back().arrayElements, 0u);
}

TEST_F(EchoRun, AComFailureEndsTheRunWithoutAVerdict) {
    // This is a failure of the COM call itself and not a status in its answer: the request is
    // recorded, but the exception leaves the run before any status is reported.
    script.failures["ControlInRequest"] = {E_FAIL, "the component stopped"};
    EXPECT_THROW(Run(), EOleSysError);
    EXPECT_EQ(script.controlRequests.size(), 1u);
    EXPECT_TRUE(reports.empty());
}

TEST(ClockSeededValues, CoverZeroTo254AndNever255) {
    ClockSeededValues values;
    values.Seed();
    // One slot more than the valid values, so that index 255 exists and can be checked for zero.
    std::vector<int> seen(256, 0);
    for (int draw = 0; draw < 255 * 400; ++draw) {
        const int value = values.Next();
        // Both bounds are fatal assertions because the value becomes an index two lines further
        // down.
        ASSERT_GE(value, 0);
        ASSERT_LE(value, HighestTestValue);
        ++seen[static_cast<std::size_t>(value)];
    }
    EXPECT_EQ(seen[255], 0);
    for (int value = 0; value <= HighestTestValue; ++value) {
        // 102000 draws over 255 values average 400 each. An even spread deviates by about 20, so a
        // limit of 200 leaves ample room for chance.
        EXPECT_GT(seen[static_cast<std::size_t>(value)], 200)
            << "value " << value << " is under-drawn";
    }
}

TEST(ClockSeededValues, EachSeedingStartsANewSequence) {
    ClockSeededValues values;
    values.Seed();
    std::vector<int> first;
    std::vector<int> second;
    first.reserve(32);
    second.reserve(32);
    for (int i = 0; i < 32; ++i)
        first.push_back(values.Next());
    // Lets the clock move on between the seedings; a seed taken from an unchanged clock would
    // repeat the same 32 values.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    values.Seed();
    for (int i = 0; i < 32; ++i)
        second.push_back(values.Next());
    EXPECT_NE(first, second);
}

}  // namespace
