// SPDX-License-Identifier: MIT
#pragma once
// kelvorad's command line: kelvorad [--config FILE] [--broker HOST:PORT] [--check-config]
// [--help] [--version].

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ArgumentScanner.h"
#include "daemon/Config.h"

struct ServiceInvocation {
    std::string configPath = DefaultConfigPath;
    std::optional<std::pair<std::string, int>> broker;
    bool checkConfig = false;
    bool help = false;
    bool version = false;
};

using ServiceUsageError = CommandLineError;

// `arguments` excludes the program's name. Raises ServiceUsageError.
ServiceInvocation ParseServiceCommandLine(const std::vector<std::string>& arguments);

std::string ServiceUsageText();
