// SPDX-License-Identifier: MIT
#pragma once
// kelvoractl's command line: the command, its argument and the options, checked in full before
// anything reaches a device.

#include <string>
#include <string_view>
#include <vector>

#include "common/ArgumentScanner.h"

enum class Command { List, Status, Set, Reset, Write, EchoTest, Help, Version };

inline constexpr int HighestBitNumber = 7;
inline constexpr int HighestOutputValue = 255;
inline constexpr int DefaultEchoCycles = 1000;
inline constexpr int MostEchoCycles = 1'000'000;
// Far more identical devices than one computer has ports for.
inline constexpr int HighestDeviceNumber = 1000;

struct Invocation {
    Command command = Command::Help;
    int bit = 0;    // set, reset
    int value = 0;  // write
    int cycles = DefaultEchoCycles;
    // Which device with the Kelvora's IDs, counted from 1 in the component's order.
    int device = 1;
    // Or the one plugged in at this port path ("1-2.3"), when not empty.
    std::string path = {};
    bool json = false;
};

// A command line that kelvoractl refuses; the message is one line without the program's name.
using UsageError = CommandLineError;

// `arguments` excludes the program's name. --help and --version win over everything else.
Invocation ParseCommandLine(const std::vector<std::string>& arguments);

// "status", "echo-test", ...: the command's name on the command line.
std::string_view CommandName(Command command);

std::string UsageText();
