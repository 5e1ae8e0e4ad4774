// SPDX-License-Identifier: MIT
#pragma once
// kelvorad's command line: kelvorad [--config FILE] [--broker "HOST:PORT ..."] [--check-config]
// [--help] [--version].

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ArgumentScanner.h"
#include "daemon/Config.h"

struct ServiceInvocation {
    std::string configPath = DefaultConfigPath;
    // The brokers instead of [broker] host and port, in order; empty: the configuration's.
    std::vector<BrokerAddress> brokers;
    // --config was given: the file must exist. Without it a missing default file means the
    // defaults.
    bool configGiven = false;
    bool checkConfig = false;
    bool help = false;
    bool version = false;
};

using ServiceUsageError = CommandLineError;

// `arguments` excludes the program's name. Raises ServiceUsageError.
ServiceInvocation ParseServiceCommandLine(const std::vector<std::string>& arguments);

std::string ServiceUsageText();
