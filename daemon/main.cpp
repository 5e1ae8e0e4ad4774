// SPDX-License-Identifier: MIT
// kelvorad: the Kelvoras of this computer on an MQTT broker. The command line, the
// configuration and the files it names, COM for the thread and the component registered as the
// other programs do, then the service until SIGTERM, SIGINT or SIGQUIT.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

// Takes the program from its arguments to its exit code. main parses the command line, reads and
// parses the configuration, lays the --broker override over it, reads the password file and hands
// both to RunService, which keeps COM and the component set up around the service's life. Failures
// before that go to stderr through Say and return at once; exceptions from the service are logged
// and become an exit code.
constexpr int ExitStopped = 0;
constexpr int ExitCannotRun = 1;
constexpr int ExitBadConfiguration = 2;
// A configuration is a page of text; a larger file is no configuration.
constexpr std::streamsize LargestConfig = 1 << 20;
// Bounds the whole password file, line ends and later lines included.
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
    // One byte more than the limit is asked for, so that an oversized file shows itself: at a
    // limit of 4096, a file of 5000 bytes reads 4097 and is refused.
    std::string text(static_cast<std::size_t>(largest) + 1, '\0');
    file.read(text.data(), largest + 1);
    // A file shorter than the buffer sets eofbit and failbit, which is the usual case here; only
    // badbit means a read error.
    if (file.bad()) {
        failure = std::strerror(errno);
        return std::nullopt;
    }
    // Cuts off the zero bytes that the read did not fill.
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (static_cast<std::streamsize>(text.size()) > largest) {
        failure = "larger than " + std::to_string(largest) + " bytes";
        return std::nullopt;
    }
    return text;
}

std::string DefaultClientId() {
    std::array<char, 256> host{};
    // The last byte is held back and stays zero, so a truncated name still ends.
    if (gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
    std::string id = std::string(ServiceTopicLevel) + "-";
    // Characters are tested one at a time, and each one that IsClientId refuses becomes '-'.
    for (const char c : std::string(host.data()))
        id += IsClientId(std::string(1, c)) ? c : '-';
    constexpr std::size_t Longest = 64;
    // Without the min, resize would pad a short id with null characters up to 64.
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

constexpr char DefaultsApply[] = ": missing, the defaults apply";

// The default file may be missing (the defaults then apply); one named with --config not.
bool DefaultFileMissing(const ServiceInvocation& invocation) {
    struct stat status {};
    return !invocation.configGiven && stat(invocation.configPath.c_str(), &status) != 0 &&
           errno == ENOENT;
}

// The configuration the invocation names, with --broker applied; nothing when it cannot be
// used, said through `say` with the file and, for a bad line, the line.
std::optional<Config> LoadConfig(const ServiceInvocation& invocation,
                                 const std::function<void(const std::string&)>& say) {
    const std::string& path = invocation.configPath;
    Config config;
    if (!DefaultFileMissing(invocation)) {
        std::string failure;
        const auto text = ReadFile(path, LargestConfig, failure);
        if (!text) {
            say("cannot read " + path + ": " + failure);
            return std::nullopt;
        }
        try {
            config = ParseConfig(*text);
        } catch (const ConfigError& error) {
            say(path + ":" + std::to_string(error.Line()) + ": " + error.what());
            return std::nullopt;
        }
    }
    if (!invocation.brokers.empty()) config.broker.hosts = invocation.brokers;
    return config;
}

// The password, or nothing with `failure` set; a file that every user may read is used, with
// a warning.
std::optional<std::string> ReadPassword(const std::string& path, std::string& failure) {
    const auto read = ReadFile(path, LongestPassword, failure);
    if (!read) {
        failure = "cannot read the password file " + path + ": " + failure;
        return std::nullopt;
    }
    std::string password = read->substr(0, read->find_first_of("\r\n"));
    if (password.empty()) {
        failure = "the password file " + path + " holds no password";
        return std::nullopt;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && (status.st_mode & S_IROTH) != 0) {
        LogWarning("the password file " + path +
                   " can be read by every user of this computer: make it readable by the "
                   "service alone (chmod o-r)");
    }
    return password;
}

// The first of the files the connection reads (ca-file, cert-file, key-file) that cannot be
// opened, named with the reason; nothing when all open.
std::optional<std::string> UnreadableTlsFile(const BrokerSettings& broker) {
    const std::pair<const char*, const std::string*> files[] = {{"ca-file", &broker.caFile},
                                                                {"cert-file", &broker.certFile},
                                                                {"key-file", &broker.keyFile}};
    for (const auto& [key, path] : files) {
        if (path->empty()) continue;
        const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::string("cannot read the ") + key + " " + *path + ": " +
                   std::strerror(errno);
        close(fd);
    }
    return std::nullopt;
}

int RunService(const Config& config, const std::string& password,
               const ServiceInvocation& invocation) {
    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    // A registration that fails leaves the component missing, which the scan reports.
    DWORD componentCookie = 0;
    const bool componentRegistered = SUCCEEDED(RegisterUSBIOComponent(&componentCookie));
    int exitCode = ExitStopped;
    try {
        const std::string clientId =
            config.broker.clientId.empty() ? DefaultClientId() : config.broker.clientId;
        std::unique_ptr<Service> service;
        try {
            service = std::make_unique<Service>(config, clientId, password);
        } catch (const std::runtime_error& refused) {
            // The MQTT library refused a setting (a TLS file it cannot use): the configuration
            // cannot work until someone changes it.
            LogError(refused.what());
            exitCode = ExitBadConfiguration;
        }
        if (service) {
            service->OnReload([&invocation] {
                return LoadConfig(invocation, [](const std::string& line) {
                    LogError(line + "; the running configuration stays");
                });
            });
            const AutomationTopics automation(*service, config.automation, clientId,
                                              KELVORA_VERSION);
            LogInfo(std::string("kelvorad ") + KELVORA_VERSION + " as " + clientId + " on " +
                    BrokerListText(config.broker) + ", prefix " + config.service.prefix);
            exitCode = service->Run();
        }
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
    // The process holds the broker's password: no core dump, no other process of the same
    // user reading its memory.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        Say(std::string("cannot turn core dumps off: ") + std::strerror(errno));
    try {
        BlockServiceSignals();
    } catch (const std::runtime_error& failure) {
        Say(failure.what());
        return ExitCannotRun;
    }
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

    const bool defaults = DefaultFileMissing(invocation);
    const auto loaded = LoadConfig(invocation, Say);
    if (!loaded) return ExitBadConfiguration;
    const Config& config = *loaded;
    // Every file the run opens, opened now: a file that is missing fails here, named, and not
    // at the first connect.
    std::string failure;
    std::string password;
    if (const auto unreadable = UnreadableTlsFile(config.broker)) {
        Say(*unreadable);
        return ExitBadConfiguration;
    }
    if (!config.broker.passwordFile.empty()) {
        const auto read = ReadPassword(config.broker.passwordFile, failure);
        if (!read) {
            Say(failure);
            return ExitBadConfiguration;
        }
        password = *read;
    }
    if (invocation.checkConfig) {
        // What the run would use, where the file leaves it to the defaults too.
        std::fputs(("brokers, in the order tried: " + BrokerListText(config.broker) + "\n").c_str(),
                   stdout);
        Say(invocation.configPath + (defaults ? DefaultsApply : "") + ": ok");
        return ExitStopped;
    }
    SetLogLevel(config.service.logLevel);
    if (defaults) LogInfo(invocation.configPath + DefaultsApply);
    return RunService(config, password, invocation);
}
