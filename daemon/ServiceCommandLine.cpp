// SPDX-License-Identifier: MIT
#include "daemon/ServiceCommandLine.h"

#include "common/Json.h"

ServiceInvocation ParseServiceCommandLine(const std::vector<std::string>& arguments) {
    ServiceInvocation invocation;
    bool configGiven = false;
    ArgumentScanner scanner(arguments);
    while (const auto word = scanner.Next()) {
        const std::string_view name = word->option ? word->name : std::string_view();
        if (name == "--help" || name == "-h") {
            scanner.NoValue();
            invocation.help = true;
        } else if (name == "--version") {
            scanner.NoValue();
            invocation.version = true;
        } else if (name == "--check-config") {
            scanner.NoValue();
            invocation.checkConfig = true;
        } else if (name == "--config") {
            if (configGiven) throw ServiceUsageError("--config is given twice");
            configGiven = true;
            invocation.configGiven = true;
            invocation.configPath = scanner.Value();
            if (invocation.configPath.empty()) throw ServiceUsageError("--config needs a file");
        } else if (name == "--broker") {
            if (!invocation.brokers.empty()) throw ServiceUsageError("--broker is given twice");
            try {
                invocation.brokers =
                    ParseBrokerList(std::string(scanner.Value()), "--broker", true);
            } catch (const ConfigError& error) {
                throw ServiceUsageError(error.what());
            }
        } else {
            throw ServiceUsageError("unknown argument '" + EscapedText(word->whole) + "'");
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
