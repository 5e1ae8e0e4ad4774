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
            invocation.configPath = scanner.Value();
            if (invocation.configPath.empty()) throw ServiceUsageError("--config needs a file");
        } else if (name == "--broker") {
            if (invocation.broker) throw ServiceUsageError("--broker is given twice");
            const std::string text(scanner.Value());
            invocation.broker = ParseHostAndPort(text);
            if (!invocation.broker) {
                throw ServiceUsageError("--broker: '" + EscapedText(text) +
                                        "' is not HOST:PORT (port 1 to 65535)");
            }
        } else {
            throw ServiceUsageError("unknown argument '" + EscapedText(word->whole) + "'");
        }
    }
    return invocation;
}

std::string ServiceUsageText() {
    return R"(Usage: kelvorad [--config FILE] [--broker HOST:PORT] [--check-config]

Holds the Kelvoras (USB 16c0:05dc) of this computer and connects them to an MQTT broker.

Options:
  --config FILE        the configuration (default /etc/kelvora/kelvorad.conf)
  --broker HOST:PORT   the broker to use instead of the configuration's [broker] host and port
  --check-config       check the configuration, print "kelvorad: FILE: ok" and exit
  --help               this text
  --version            the program's version

Exit codes: 0 stopped by SIGTERM or SIGINT; 1 cannot run (the configuration or a file it names
cannot be read); 2 a bad configuration or command line.
)";
}
