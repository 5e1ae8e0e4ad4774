// SPDX-License-Identifier: MIT
#pragma once
// kelvorad's command line: kelvorad [--config FILE] [--broker "HOST:PORT ..."] [--check-config]
// [--help] [--version].

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

class ServiceUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `arguments` excludes the program's name. Raises ServiceUsageError.
ServiceInvocation ParseServiceCommandLine(const std::vector<std::string>& arguments);

std::string ServiceUsageText();
