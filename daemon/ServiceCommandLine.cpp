// SPDX-License-Identifier: MIT
#include "daemon/ServiceCommandLine.h"

ServiceInvocation ParseServiceCommandLine(const std::vector<std::string>& arguments) {
    ServiceInvocation invocation;
    bool configGiven = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        const auto equals = argument.find('=');
        const std::string name = argument.starts_with("--") ? argument.substr(0, equals) : argument;
        const bool inline_ = argument.starts_with("--") && equals != std::string::npos;
        const auto value = [&]() -> std::string {
            if (inline_) return argument.substr(equals + 1);
            if (at + 1 >= arguments.size()) throw ServiceUsageError(name + " needs a value");
            return arguments[++at];
        };
        const auto flag = [&] {
            if (inline_) throw ServiceUsageError(name + " takes no value");
            return true;
        };
        if (name == "--help" || name == "-h") {
            invocation.help = flag();
        } else if (name == "--version") {
            invocation.version = flag();
        } else if (name == "--check-config") {
            invocation.checkConfig = flag();
        } else if (name == "--config") {
            if (configGiven) throw ServiceUsageError("--config is given twice");
            configGiven = true;
            invocation.configGiven = true;
            invocation.configPath = value();
            if (invocation.configPath.empty()) throw ServiceUsageError("--config needs a file");
        } else if (name == "--broker") {
            if (!invocation.brokers.empty()) throw ServiceUsageError("--broker is given twice");
            try {
                invocation.brokers = ParseBrokerList(value(), "--broker", true);
            } catch (const ConfigError& error) {
                throw ServiceUsageError(error.what());
            }
        } else {
            throw ServiceUsageError("unknown argument '" + argument + "'");
        }
    }
    return invocation;
}

std::string ServiceUsageText() {
    return R"(Usage: kelvorad [--config FILE] [--broker "HOST:PORT ..."] [--check-config]

Holds the Kelvoras (USB 16c0:05dc) of this computer and connects them to an MQTT broker.

Options:
  --config FILE        the configuration (default /etc/kelvora/kelvorad.conf, which may be
                       missing: then the defaults apply)
  --broker HOST:PORT   the broker to use instead of the configuration's [broker] host and port;
                       several, separated by spaces, are tried in order as host's list is
  --check-config       check the configuration and open every file it names, print the
                       brokers it would use and "kelvorad: FILE: ok", and exit
  --help               this text
  --version            the program's version

Signals: SIGTERM, SIGINT and SIGQUIT stop it cleanly; SIGHUP reads the configuration again.

Exit codes: 0 stopped by a signal; 1 cannot run (no signals, no memory); 2 a configuration
that cannot work (a bad line, a file it names that cannot be read, a setting the MQTT library
refuses) or a bad command line.
)";
}
