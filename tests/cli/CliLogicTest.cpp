// SPDX-License-Identifier: MIT
// kelvoractl's own logic: what a command line asks for and what an echo run adds up to.

#include <gtest/gtest.h>

#include <chrono>

#include "cli/CommandLine.h"
#include "cli/EchoSummary.h"

namespace {

// Tests the command line parser and the echo statistics on hand-made input, so no device or
// component is needed. Good lines are compared field by field with the Invocation they should
// give, and bad ones with the exact text of the UsageError they raise. The summary tests feed
// EchoCycle records with chosen statuses, echoed bytes and times, then read the counts, the
// verdict and the spread.
struct GoodLine {
    std::vector<std::string> arguments;
    Command command;
    int bit = 0;
    int value = 0;
    int cycles = DefaultEchoCycles;
    int device = 1;
    bool json = false;
};

TEST(CommandLine, WhatEachGoodLineAsksFor) {
    // Fields left out of a row keep their defaults and are still compared, so {"list"} also checks
    // that the device is 1 and that JSON is off. Options may stand before or after the command,
    // with their value as the next argument or after '='. Leading zeros are accepted, and
    // hexadecimal takes either case in prefix and digits.
    const std::vector<GoodLine> table{
        {{"list"}, Command::List},
        {{"status", "--json"}, Command::Status, 0, 0, DefaultEchoCycles, 1, true},
        {{"--device", "2", "set", "0"}, Command::Set, 0, 0, DefaultEchoCycles, 2},
        {{"set", "7", "--device=3"}, Command::Set, 7, 0, DefaultEchoCycles, 3},
        {{"reset", "007"}, Command::Reset, 7},
        {{"write", "0"}, Command::Write, 0, 0},
        {{"write", "255"}, Command::Write, 0, 255},
        {{"write", "0xA5"}, Command::Write, 0, 0xA5},
        {{"write", "0XfF"}, Command::Write, 0, 255},
        {{"echo-test"}, Command::EchoTest},
        {{"echo-test", "--cycles", "1"}, Command::EchoTest, 0, 0, 1},
        {{"--json", "echo-test", "--cycles=1000000"}, Command::EchoTest, 0, 0, 1'000'000, 1, true},
        {{"set", "x", "--help"}, Command::Help},
        {{"--version", "frobnicate"}, Command::Version},
    };
    for (const GoodLine& line : table) {
        std::string shown;
        for (const std::string& argument : line.arguments)
            shown += "'" + argument + "' ";
        SCOPED_TRACE(shown);
        const Invocation invocation = ParseCommandLine(line.arguments);
        EXPECT_EQ(invocation.command, line.command);
        // Help and version win even beside arguments that would otherwise be refused, such as bit
        // "x", so the remaining fields are not compared.
        if (line.command == Command::Help || line.command == Command::Version) continue;
        EXPECT_EQ(invocation.bit, line.bit);
        EXPECT_EQ(invocation.value, line.value);
        EXPECT_EQ(invocation.cycles, line.cycles);
        EXPECT_EQ(invocation.device, line.device);
        EXPECT_EQ(invocation.json, line.json);
    }
}

TEST(CommandLine, ARefusalSaysWhatWasWrongInOneLine) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> table{
        {{"set", "8"}, "set: '8' is not a whole number from 0 to 7"},
        {{"write", "0x100"},
         "write: '0x100' is not a whole number from 0 to 255 (decimal or 0x hexadecimal)"},
        {{"write", "0x"},
         "write: '0x' is not a whole number from 0 to 255 (decimal or 0x hexadecimal)"},
        {{"echo-test", "--cycles", "0"}, "--cycles: '0' is not a whole number from 1 to 1000000"},
        {{"--device=", "status"}, "--device: '' is not a whole number from 1 to 1000"},
        {{"--json=yes", "status"}, "--json takes no value"},
        {{"\x1b[31mred"}, "unknown command '\\u001b[31mred'"},
        {{"set", "-1\n"}, "set: '-1\\u000a' is not a whole number from 0 to 7"},
        {{"set"}, "set needs a bit number from 0 to 7"},
        {{"status", "now"}, "status: unexpected argument 'now'"},
        {{"--device"}, "--device needs a number"},
        {{"--loud", "status"}, "unknown option '--loud'"},
        {{"stat"}, "unknown command 'stat'"},
        {{}, "no command given"},
    };
    for (const auto& [arguments, message] : table) {
        SCOPED_TRACE(message);
        try {
            ParseCommandLine(arguments);
            // Reached only when the parser did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// The default test value is 9, so an echoed 9 is right, 8 is wrong, and nullopt means that no byte
// came back.
EchoCycle Cycle(int number, StatusCode status, std::optional<std::uint8_t> echoed,
                std::chrono::microseconds roundTrip, int testValue = 9) {
    return EchoCycle{number, testValue, status, echoed, roundTrip};
}

TEST(EchoSummary, SortsTheCyclesIntoGoodWrongMissingAndFailed) {
    using std::chrono::microseconds;
    EchoSummary summary(6);
    summary.Add(Cycle(1, 0, 9, microseconds(500)));
    summary.Add(Cycle(2, 0, 8, microseconds(500)));             // wrong
    summary.Add(Cycle(3, 0, std::nullopt, microseconds(500)));  // no answer byte
    summary.Add(Cycle(4, 0xE0002003, std::nullopt, microseconds(500)));
    summary.Add(Cycle(5, 0xE0002002, std::nullopt, microseconds(500)));
    EXPECT_EQ(summary.Run(), 5);
    EXPECT_EQ(summary.Good(), 1);
    EXPECT_EQ(summary.Wrong(), 1);
    EXPECT_EQ(summary.Missing(), 1);
    EXPECT_EQ(summary.Failed(), 2);
    // The two firsts differ: cycle 2 fails through its wrong byte although its status is 0, while
    // the first status other than 0 comes with cycle 4.
    EXPECT_EQ(summary.FirstFailingCycle(), 2);
    EXPECT_EQ(summary.FirstFailedStatus(), 0xE0002003u);
    EXPECT_FALSE(summary.Passed());
}

TEST(EchoSummary, PassesOnlyWhenEveryCycleAskedForCameBackRight) {
    EchoSummary complete(2);
    EchoSummary stoppedEarly(3);
    for (EchoSummary* summary : {&complete, &stoppedEarly}) {
        summary->Add(Cycle(1, 0, 9, std::chrono::microseconds(1)));
        summary->Add(Cycle(2, 0, 9, std::chrono::microseconds(1)));
    }
    EXPECT_TRUE(complete.Passed());
    // Cycles are numbered from 1, so 0 stands for no failure.
    EXPECT_EQ(complete.FirstFailingCycle(), 0);
    EXPECT_FALSE(stoppedEarly.Passed()) << "a run cut short has not passed";
}

TEST(EchoSummary, RoundTripSpreadIsTheNearestRank) {
    EchoSummary summary(200);
    // 1 ms to 200 ms, added out of order.
    for (int ms = 200; ms >= 1; --ms)
        summary.Add(Cycle(201 - ms, 0, 9, std::chrono::milliseconds(ms)));
    const RoundTripSpread spread = summary.Spread();
    // With 200 times the median is the 100th, 100 ms, and not 100.5, the mean of the middle two.
    // The 99th percentile is number 0.99 * 200 = 198.
    EXPECT_DOUBLE_EQ(spread.medianMs, 100.0);
    EXPECT_DOUBLE_EQ(spread.percentile99Ms, 198.0);
    EXPECT_DOUBLE_EQ(spread.maximumMs, 200.0);

    EchoSummary one(1);
    one.Add(Cycle(1, 0, 9, std::chrono::microseconds(250)));
    // With one time every rank falls on it: 250 microseconds, or 0.25 ms.
    EXPECT_DOUBLE_EQ(one.Spread().medianMs, 0.25);
    EXPECT_DOUBLE_EQ(one.Spread().percentile99Ms, 0.25);
    EXPECT_DOUBLE_EQ(EchoSummary(5).Spread().maximumMs, 0.0) << "no cycle run";
}

}  // namespace
