// SPDX-License-Identifier: MIT
// kelvorad: the Kelvoras of this computer on an MQTT broker. The command line, the
// configuration, COM for the thread and the component registered as the other programs do,
// then the service until SIGTERM.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/AutomationTopics.h"
#include "daemon/Config.h"
#include "daemon/Log.h"
#include "daemon/Service.h"
#include "daemon/ServiceCommandLine.h"
#include "driver/OleError.h"
#include "platform/com/Com.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

namespace {

constexpr int ExitStopped = 0;
constexpr int ExitCannotRun = 1;
constexpr int ExitBadConfiguration = 2;
// A configuration is a page of text; a larger file is no configuration.
constexpr std::streamsize LargestConfig = 1 << 20;
constexpr std::size_t LongestPassword = 4096;

void Say(const std::string& line) {
    std::fputs(("kelvorad: " + line + "\n").c_str(), stderr);
}

// The whole file, or nothing with `failure` set.
std::optional<std::string> ReadFile(const std::string& path, std::streamsize largest,
                                    std::string& failure) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        failure = std::strerror(errno);
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(largest) + 1, '\0');
    file.read(text.data(), largest + 1);
    if (file.bad()) {
        failure = std::strerror(errno);
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (static_cast<std::streamsize>(text.size()) > largest) {
        failure = "larger than " + std::to_string(largest) + " bytes";
        return std::nullopt;
    }
    return text;
}

std::string DefaultClientId() {
    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
    std::string id = std::string(ServiceTopicLevel) + "-";
    for (const char c : std::string(host.data()))
        id += IsClientId(std::string(1, c)) ? c : '-';
    constexpr std::size_t Longest = 64;
    id.resize(std::min(id.size(), Longest));
    return id;
}

// HOST:PORT of each broker, in the order they are tried.
std::string BrokerListText(const BrokerSettings& broker) {
    std::string text;
    for (const BrokerAddress& address : BrokerList(broker))
        text += (text.empty() ? "" : " ") + BrokerAddressText(address);
    return text;
}

int RunService(const Config& config, const std::string& password) {
    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    // A registration that fails leaves the component missing, which the scan reports.
    DWORD componentCookie = 0;
    const bool componentRegistered = SUCCEEDED(RegisterUSBIOComponent(&componentCookie));
    int exitCode = ExitStopped;
    try {
        const std::string clientId =
            config.broker.clientId.empty() ? DefaultClientId() : config.broker.clientId;
        Service service(config, clientId, password);
        const AutomationTopics automation(service, config.automation, clientId, KELVORA_VERSION);
        LogInfo(std::string("kelvorad ") + KELVORA_VERSION + " as " + clientId + " on " +
                BrokerListText(config.broker) + ", prefix " + config.service.prefix);
        exitCode = service.Run();
    } catch (const std::bad_alloc&) {
        LogError("out of memory");
        exitCode = ExitCannotRun;
    } catch (const std::exception& failure) {
        LogError(failure.what());
        exitCode = ExitCannotRun;
    }
    if (componentRegistered) RevokeUSBIOComponent(componentCookie);
    if (comInitialised) CoUninitialize();
    return exitCode;
}

}  // namespace

int main(int argc, char* argv[]) {
    ServiceInvocation invocation;
    try {
        invocation = ParseServiceCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ServiceUsageError& error) {
        Say(std::string(error.what()) + " (see kelvorad --help)");
        return ExitBadConfiguration;
    }
    if (invocation.help) {
        std::fputs(ServiceUsageText().c_str(), stdout);
        return ExitStopped;
    }
    if (invocation.version) {
        std::fputs((std::string("kelvorad ") + KELVORA_VERSION + "\n").c_str(), stdout);
        return ExitStopped;
    }

    const std::string& path = invocation.configPath;
    std::string failure;
    const auto text = ReadFile(path, LargestConfig, failure);
    if (!text) {
        Say("cannot read " + path + ": " + failure);
        return ExitCannotRun;
    }
    Config config;
    try {
        config = ParseConfig(*text);
    } catch (const ConfigError& error) {
        Say(path + ":" + std::to_string(error.Line()) + ": " + error.what());
        return ExitBadConfiguration;
    }
    if (!invocation.brokers.empty()) config.broker.hosts = invocation.brokers;
    if (invocation.checkConfig) {
        // What the run would use, where the file leaves it to the defaults too.
        std::fputs(("brokers, in the order tried: " + BrokerListText(config.broker) + "\n").c_str(),
                   stdout);
        Say(path + ": ok");
        return ExitStopped;
    }
    SetLogLevel(config.service.logLevel);

    std::string password;
    if (!config.broker.passwordFile.empty()) {
        const auto read = ReadFile(config.broker.passwordFile, LongestPassword, failure);
        if (!read) {
            Say("cannot read the password file " + config.broker.passwordFile + ": " + failure);
            return ExitCannotRun;
        }
        password = read->substr(0, read->find_first_of("\r\n"));
        if (password.empty()) {
            Say("the password file " + config.broker.passwordFile + " holds no password");
            return ExitCannotRun;
        }
    }
    return RunService(config, password);
}
