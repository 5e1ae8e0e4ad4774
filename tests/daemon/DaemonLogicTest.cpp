// SPDX-License-Identifier: MIT
// kelvorad's own logic: the configuration, the payloads, the command line, the names and the
// JSON it writes, as tables of good and bad cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Json.h"
#include "daemon/Config.h"
#include "daemon/Payloads.h"
#include "daemon/ServiceCommandLine.h"
#include "device/DeviceConnection.h"

namespace {

// Checks the parsers and formatters of the service on plain text, with no broker or device
// involved. The configuration and command-line parsers report bad input by throwing, the first
// with a line number, while the payload parsers return a variant that holds either the parsed
// value or a PayloadError with its reason. Most tests walk a table and put the row's text in the
// trace, so that a failure names its row. The tables of bad files and payloads compare a fragment
// of the message, so the wording around it can change freely.
TEST(Config, AnEmptyFileGivesTheDefaults) {
    // A section header without keys is legal and changes nothing, just like blank lines and
    // comments.
    for (const char* text : {"", "\n", "# nothing\n\n   \n", "[broker]\n[service]\n"}) {
        SCOPED_TRACE(text);
        const Config config = ParseConfig(text);
        // Port 0 marks a host written without a port; the 1883 on the next line is kept apart from
        // it.
        EXPECT_EQ(config.broker.hosts, (std::vector<BrokerAddress>{{"localhost", 0}}));
        EXPECT_EQ(config.broker.port, 1883);
        EXPECT_EQ(config.broker.keepaliveSeconds, 30);
        EXPECT_FALSE(config.broker.tls);
        EXPECT_EQ(config.broker.reconnectMinMs, 500);
        EXPECT_EQ(config.broker.reconnectMaxMs, 30000);
        EXPECT_EQ(config.service.prefix, "kelvora");
        EXPECT_EQ(config.service.statusIntervalMs, 1000);
        EXPECT_EQ(config.service.logLevel, LogLevel::Info);
        // No safe state is set unless its key is given. Since 0 is an output value like the
        // others, as on-start = 0 in the full file shows, "not set" must stay distinct from it.
        EXPECT_FALSE(config.safeState.onStart);
        EXPECT_FALSE(config.safeState.onAttach);
        EXPECT_FALSE(config.safeState.onStop);
        EXPECT_FALSE(config.safeState.onBrokerLost);
        EXPECT_EQ(config.safeState.brokerLostAfterMs, 10000);
        EXPECT_TRUE(config.names.empty());
    }
}

TEST(Config, EveryKeyIsRead) {
    // Several values sit on the edge of their range: keepalive 5 and reconnect-min-ms 10 are the
    // lowest taken, reconnect-max-ms 3600000 the highest. A status interval of 0 is below its
    // range of 10 to 3600000 but legal, since it means off. The name kelvora-1-4 is accepted
    // because it stands for port path 1-4 itself; given to another port it would be refused.
    const Config config = ParseConfig(
        "# a full file\n"
        "[broker]\n"
        "host = broker.lab.example\n"
        "port = 8883\n"
        "client-id = bench-7.lab\n"
        "keepalive = 5\n"
        "username = bench\n"
        "password-file = /etc/kelvora/password\n"
        "tls = true\n"
        "ca-file = /etc/ssl/lab-ca.crt\n"
        "cert-file = /etc/kelvora/client.crt\n"
        "key-file = /etc/kelvora/client.key\n"
        "reconnect-min-ms = 10\n"
        "reconnect-max-ms = 3600000\n"
        "\n"
        "[service]\n"
        "  prefix = lab/benches_1  \n"
        "status-interval-ms = 0\n"
        "log-level = debug\n"
        "[safe-state]\n"
        "on-start = 0\n"
        "on-attach = 0xA5\n"
        "on-stop = 255\n"
        "on-broker-lost = 0X0f\n"
        "broker-lost-after-ms = 0\n"
        "[names]\n"
        "bench-a = 1-2.3\n"
        "B_2 = 3-1\n"
        "kelvora-1-4 = 1-4\n");
    // The host keeps port 0 although `port` is 8883: the parser stores both as written and does
    // not merge them here.
    EXPECT_EQ(config.broker.hosts, (std::vector<BrokerAddress>{{"broker.lab.example", 0}}));
    EXPECT_EQ(config.broker.port, 8883);
    EXPECT_EQ(config.broker.clientId, "bench-7.lab");
    EXPECT_EQ(config.broker.keepaliveSeconds, 5);
    EXPECT_EQ(config.broker.username, "bench");
    EXPECT_EQ(config.broker.passwordFile, "/etc/kelvora/password");
    EXPECT_TRUE(config.broker.tls);
    EXPECT_EQ(config.broker.caFile, "/etc/ssl/lab-ca.crt");
    EXPECT_EQ(config.broker.certFile, "/etc/kelvora/client.crt");
    EXPECT_EQ(config.broker.keyFile, "/etc/kelvora/client.key");
    EXPECT_EQ(config.broker.reconnectMinMs, 10);
    EXPECT_EQ(config.broker.reconnectMaxMs, 3600000);
    // Blanks around the key and the value are dropped, otherwise they would end up in the MQTT
    // topics.
    EXPECT_EQ(config.service.prefix, "lab/benches_1");
    EXPECT_EQ(config.service.statusIntervalMs, 0);
    EXPECT_EQ(config.service.logLevel, LogLevel::Debug);
    EXPECT_EQ(config.safeState.onStart, 0);
    // Output values may be decimal or hexadecimal, with 0x or 0X and digits in either case.
    EXPECT_EQ(config.safeState.onAttach, 0xA5);
    EXPECT_EQ(config.safeState.onStop, 255);
    EXPECT_EQ(config.safeState.onBrokerLost, 0x0F);
    EXPECT_EQ(config.safeState.brokerLostAfterMs, 0);
    // Stops the test here if the count is wrong, since the lines below index into the list. The
    // entries keep the order of the file.
    ASSERT_EQ(config.names.size(), 3U);
    EXPECT_EQ(config.names[0].name, "bench-a");
    EXPECT_EQ(config.names[0].portPath, "1-2.3");
    EXPECT_EQ(config.names[1].name, "B_2");
    EXPECT_EQ(config.names[2].portPath, "1-4");
}

// The line counts from 1 and includes section headers; the reason is a part of the expected
// message.
struct BadFile {
    std::string text;
    int line;
    std::string reason;
};

TEST(Config, EveryBadFileIsRefusedWithItsLineAndReason) {
    // A rule that spans two keys is reported at the key that breaks it: cert-file without key-file
    // at the cert-file line, a longest wait of 999 below a shortest of 1000 at the
    // reconnect-max-ms line. A duplicate is reported at its second appearance. A # starts a
    // comment only at the start of a line, so in `port = 1 # one` it belongs to the value. The NUL
    // row passes its length, 19, because a string built from the bare literal would end at the NUL
    // and leave the valid host `a`.
    const std::vector<BadFile> table{
        {"port = 1\n", 1, "'port' comes before any [section]"},
        {"[broker]\nport = 1\n[Broker]\n", 3, "unknown section [Broker]"},
        {"[broker]\n[broker]\n", 2, "section [broker] appears twice"},
        {"[broker\n", 1, "a section line ends with ']'"},
        {"[broker]\nhost\n", 2, "not a 'key = value' line"},
        {"[broker]\n= 5\n", 2, "a key is missing before '='"},
        {"[broker]\nport = 1 # one\n", 2, "port: '1 # one' is not a whole number from 1 to 65535"},
        {"[broker]\nhots = x\n", 2, "unknown key 'hots' in [broker]"},
        {"[broker]\nport = 1\nport = 2\n", 3, "'port' appears twice in [broker]"},
        {"[broker]\nport = 65536\n", 2, "from 1 to 65535"},
        {"[broker]\nport = +5\n", 2, "not a whole number"},
        {"[broker]\nport =\n", 2, "'' is not a whole number"},
        {"[broker]\nport = 0x10\n", 2, "not a whole number"},
        {"[broker]\nport = 99999999999999\n", 2, "not a whole number"},
        {"[broker]\nhost =\n", 2, "is not a host name or address"},
        {"[broker]\nhost = a b:x\n", 2, "'b:x' is not HOST:PORT"},
        {"[broker]\nhost = -x\n", 2, "is not a host name or address"},
        {"[broker]\nkeepalive = 4\n", 2, "from 5 to 3600"},
        {"[broker]\nclient-id = a/b\n", 2, "is not 1 to 64 letters"},
        {"[broker]\nclient-id = a+b\n", 2, "is not 1 to 64 letters"},
        {"[broker]\ntls = True\n", 2, "'True' is neither true nor false"},
        {"[broker]\ntls = 1\n", 2, "neither true nor false"},
        {"[broker]\ntls =\n", 2, "neither true nor false"},
        {"[broker]\npassword-file = /p\n", 2, "password-file needs a username"},
        {"[broker]\ntls = true\ncert-file = /c\n", 3, "cert-file needs a key-file"},
        {"[broker]\ntls = true\nkey-file = /k\n", 3, "key-file needs a cert-file"},
        {"[broker]\nca-file = /ca\n", 2, "ca-file needs tls = true"},
        {"[broker]\ntls = false\ncert-file = /c\nkey-file = /k\n", 3, "cert-file needs tls = true"},
        {"[broker]\nreconnect-min-ms = 9\n", 2, "from 10 to 3600000"},
        {"[broker]\nreconnect-min-ms = 1000\nreconnect-max-ms = 999\n", 3,
         "reconnect-max-ms is below reconnect-min-ms"},
        {"[service]\nprefix =\n", 2, "is not a topic prefix"},
        {"[service]\nprefix = a//b\n", 2, "is not a topic prefix"},
        {"[service]\nprefix = /a\n", 2, "is not a topic prefix"},
        {"[service]\nprefix = a/\n", 2, "is not a topic prefix"},
        {"[service]\nprefix = a/+/b\n", 2, "is not a topic prefix"},
        {"[service]\nprefix = a#\n", 2, "is not a topic prefix"},
        {"[service]\nstatus-interval-ms = 5\n", 2, "neither 0 (off) nor from 10 to 3600000"},
        {"[service]\nstatus-interval-ms = -1\n", 2, "not a whole number"},
        {"[service]\nlog-level = Info\n", 2, "is not one of error, warning, info, debug"},
        {"[safe-state]\non-start = off\n", 2, "is neither keep nor an output value"},
        {"[safe-state]\non-stop = 256\n", 2, "is neither keep nor an output value"},
        {"[safe-state]\non-stop = 0x100\n", 2, "is neither keep nor an output value"},
        {"[safe-state]\non-stop = 0x\n", 2, "is neither keep nor an output value"},
        {"[safe-state]\non-stop = -1\n", 2, "is neither keep nor an output value"},
        {"[safe-state]\non-attach = 0xg1\n", 2, "is neither keep nor an output value"},
        {"[safe-state]\nbroker-lost-after-ms = 86400001\n", 2, "from 0 to 86400000"},
        {"[names]\nbench a = 1-2\n", 2, "name 'bench a': not 1 to 64 letters"},
        {"[names]\nbench.a = 1-2\n", 2, "not 1 to 64 letters"},
        {"[names]\nbench-a = 1.2\n", 2, "is not a port path"},
        {"[names]\nbench-a = 1-\n", 2, "is not a port path"},
        {"[names]\nbench-a = 1-2..3\n", 2, "is not a port path"},
        {"[names]\nbench-a = -2\n", 2, "is not a port path"},
        {"[names]\nbench-a = 1-1.2.3.4.5.6.7.8\n", 2, "is not a port path"},
        {"[names]\nbench-a = 1-2\nbench-a = 1-3\n", 3, "'bench-a' appears twice in [names]"},
        {"[names]\nbench-a = 1-2\nbench-b = 1-2\n", 3, "port path 1-2 is named already (bench-a)"},
        {"[names]\nkelvorad = 1-2\n", 2, "taken by the service's own topics"},
        {"[names]\nkelvora-1-3 = 1-2\n", 2, "the name of the Kelvora at 1-3 when it has none"},
        {"[broker]\nhost = " + std::string(5000, 'a') + "\n", 2, "the line is too long"},
        {std::string("[broker]\nhost = a\0b\n", 19), 2, "NUL"},
    };
    for (const BadFile& bad : table) {
        // Cuts the row with the 5000-letter host down to a readable trace.
        SCOPED_TRACE(bad.text.substr(0, 80));
        try {
            ParseConfig(bad.text);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.Line(), bad.line);
            EXPECT_NE(std::string(error.what()).find(bad.reason), std::string::npos)
                << error.what();
        }
    }
}

TEST(Config, LinesEndingInCarriageReturnsAndTabsAreRead) {
    // The carriage return is dropped with the other blanks at the end of the line; left in place
    // it would make 1884 fail as a whole number.
    const Config config = ParseConfig("[broker]\r\n\tport\t=\t1884\r\n");
    EXPECT_EQ(config.broker.port, 1884);
}

TEST(Payloads, BitActions) {
    // std::get throws if the variant holds the error instead, so a refused payload fails the test
    // here too.
    EXPECT_EQ(std::get<BitAction>(ParseBitAction("ON")), BitAction::On);
    EXPECT_EQ(std::get<BitAction>(ParseBitAction("OFF")), BitAction::Off);
    EXPECT_EQ(std::get<BitAction>(ParseBitAction("TOGGLE")), BitAction::Toggle);
    // The match is exact: case counts, blanks and a final newline are not trimmed, and a JSON
    // object is not taken in place of the bare word.
    for (const char* bad : {"", "on", "On", " ON", "ON\n", "1", "true", R"({"state": "ON"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(std::holds_alternative<PayloadError>(ParseBitAction(bad)));
    }
}

TEST(Payloads, GoodObjects) {
    struct Good {
        std::string text;
        int value;
        int mask;
    };
    // Without a mask the change covers all eight bits, hence 255. A mask of 0 is accepted, and the
    // fields may come in any order.
    for (const Good& good : std::vector<Good>{{"{\"value\": 0}", 0, 255},
                                              {"{\"value\":255}", 255, 255},
                                              {" \t\r\n{ \"value\" : 7 , \"mask\" : 0 }\n", 7, 0},
                                              {R"({"mask": 3, "value": 1})", 1, 3}}) {
        SCOPED_TRACE(good.text);
        const auto parsed = ParseOutputChange(good.text);
        // Must be an ASSERT, because the std::get calls below would throw on an error value. The
        // reason is streamed only when the check fails, so reading the PayloadError here does no
        // harm on success.
        ASSERT_TRUE(std::holds_alternative<OutputChange>(parsed))
            << std::get<PayloadError>(parsed).reason;
        EXPECT_EQ(std::get<OutputChange>(parsed).value, good.value);
        EXPECT_EQ(std::get<OutputChange>(parsed).mask, good.mask);
    }
    // The highest bit and the longest time that are taken; one more of either is refused further
    // down.
    const auto pulse = std::get<Pulse>(ParsePulse(R"({"ms": 3600000, "bit": 7})"));
    EXPECT_EQ(pulse.bit, 7);
    EXPECT_EQ(pulse.ms, 3600000);
    EXPECT_EQ(std::get<EchoRun>(ParseEchoRun("{\"cycles\": 100000}")).cycles, 100000);
    EXPECT_EQ(std::get<EchoRun>(ParseEchoRun("{\"cycles\": 1}")).cycles, 1);
}

struct BadPayload {
    std::string text;
    std::string reason;
};

TEST(Payloads, BadObjectsSayWhy) {
    // Numbers must be plain digits: -0 and 1E1 are valid JSON and still refused, and 1234567890123
    // is refused instead of wrapping round in an int. The padded row is a good object followed by
    // 1100 blanks, which would be legal if it were shorter, so only the length limit can refuse
    // it. The last row passes its length, 13, to keep the NUL after the 12 bytes of the object;
    // the row before it starts with a UTF-8 byte order mark, which is not skipped.
    const std::vector<BadPayload> table{
        {"", "the payload is empty"},
        {"{\"value\": 1}" + std::string(1100, ' '), "longer than 1024 bytes"},
        {"{}", "field \"value\" is missing"},
        {"{\"mask\": 1}", "field \"value\" is missing"},
        {"{\"value\": 256}", "\"value\" is not a whole number from 0 to 255"},
        {"{\"value\": -0}", "\"value\" is not a whole number"},
        {"{\"value\": 01}", "\"value\" is not a whole number"},
        {"{\"value\": 1.5}", "\"value\" is not a whole number"},
        {"{\"value\": 1E1}", "\"value\" is not a whole number"},
        {"{\"value\": true}", "\"value\" is not a whole number"},
        {"{\"value\": null}", "\"value\" is not a whole number"},
        {R"({"value": "1"})", "\"value\" is not a whole number"},
        {"{\"value\": [1]}", "\"value\" is not a whole number"},
        {"{\"value\": 1234567890123}", "\"value\" is not a whole number"},
        {"{\"value\": 1,}", "not a plain JSON string"},
        {R"({"value": 1 "mask": 2})", "',' or '}' expected"},
        {"{\"value\" 1}", "':' is missing after \"value\""},
        {"{value: 1}", "not a plain JSON string"},
        {R"({"va\lue": 1})", "not a plain JSON string"},
        {R"({"value": 1, "Value": 2})", "unknown field \"Value\""},
        {R"({"value": 1, "value": 1})", "field \"value\" appears twice"},
        {"{\"value\": 1}}", "text after the JSON object"},
        {"{\"value\": 1} // comment", "text after the JSON object"},
        {"[{\"value\": 1}]", "not a JSON object"},
        {"{\"value\": 1", "',' or '}' expected"},
        {"{\"value", "not a plain JSON string"},
        {"\xEF\xBB\xBF{\"value\": 1}", "not a JSON object"},
        {std::string("{\"value\": 1}\0", 13), "text after the JSON object"},
    };
    for (const BadPayload& bad : table) {
        SCOPED_TRACE(bad.text.substr(0, 60));
        const auto parsed = ParseOutputChange(bad.text);
        // Stops at the first payload that is wrongly accepted, as the next line needs the error to
        // be there.
        ASSERT_TRUE(std::holds_alternative<PayloadError>(parsed));
        EXPECT_NE(std::get<PayloadError>(parsed).reason.find(bad.reason), std::string::npos)
            << std::get<PayloadError>(parsed).reason;
    }
    // Each command has its own set of fields: cycles is right for an echo run but unknown in a
    // pulse. Both fields of a pulse are required, unlike the mask of an output change.
    const std::vector<std::pair<std::string, std::string>> others{
        {R"({"bit": 8, "ms": 1})", "\"bit\" is not a whole number from 0 to 7"},
        {R"({"bit": 0, "ms": 3600001})", "\"ms\" is not a whole number from 1 to 3600000"},
        {"{\"bit\": 0}", "field \"ms\" is missing"},
        {"{\"ms\": 5}", "field \"bit\" is missing"},
        {R"({"bit": 0, "ms": 5, "cycles": 1})", "unknown field \"cycles\""},
    };
    for (const auto& [text, reason] : others) {
        SCOPED_TRACE(text);
        const auto parsed = ParsePulse(text);
        ASSERT_TRUE(std::holds_alternative<PayloadError>(parsed));
        EXPECT_NE(std::get<PayloadError>(parsed).reason.find(reason), std::string::npos);
    }
    // One below and one above the accepted range of 1 to 100000.
    EXPECT_TRUE(std::holds_alternative<PayloadError>(ParseEchoRun("{\"cycles\": 0}")));
    EXPECT_TRUE(std::holds_alternative<PayloadError>(ParseEchoRun("{\"cycles\": 100001}")));
}

TEST(ServiceCommandLine, GoodLines) {
    // With no arguments the broker list stays empty, so a caller can tell that the configuration's
    // hosts were not overridden.
    const ServiceInvocation none = ParseServiceCommandLine({});
    EXPECT_EQ(none.configPath, "/etc/kelvora/kelvorad.conf");
    EXPECT_TRUE(none.brokers.empty());
    // An option takes its value after '=' or as the next argument, and both forms may be mixed on
    // one line.
    const ServiceInvocation all = ParseServiceCommandLine(
        {"--config=/tmp/k.conf", "--broker", "127.0.0.1:1884", "--check-config"});
    EXPECT_EQ(all.configPath, "/tmp/k.conf");
    EXPECT_EQ(all.brokers, (std::vector<BrokerAddress>{{"127.0.0.1", 1884}}));
    EXPECT_TRUE(all.checkConfig);
    const ServiceInvocation ipv6 = ParseServiceCommandLine({"--broker=[::1]:8883"});
    EXPECT_EQ(ipv6.brokers, (std::vector<BrokerAddress>{{"::1", 8883}}));
    EXPECT_TRUE(ParseServiceCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseServiceCommandLine({"--version"}).version);
}

TEST(ServiceCommandLine, BadLines) {
    // Options may not be repeated, have no short form, and stray words are refused. --check-config
    // is a switch and takes no value. In ::1:1883 the port cannot be told from the address without
    // brackets, and `a b:1` fails because its first host has no port.
    const std::vector<std::vector<std::string>> table{
        {"--config"},
        {"--config", ""},
        {"--broker", "host"},
        {"--broker", "h:0"},
        {"--broker", "h:65536"},
        {"--broker", "::1:1883"},
        {"--broker", ":1883"},
        {"--broker=a b:1"},
        {"--check-config=yes"},
        {"status"},
        {"--config", "a", "--config", "b"},
        {"-c", "x"},
    };
    for (const auto& arguments : table) {
        // The first row has a single argument, so the second is read only after the size check.
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        EXPECT_THROW(ParseServiceCommandLine(arguments), ServiceUsageError);
    }
}

TEST(Names, PortPathsAndTheNamesTheyGive) {
    // The path is the number, a dash and the chain of ports joined by dots. The default name puts
    // "kelvora-" before it and may contain dots, which a name in [names] may not.
    EXPECT_EQ(PortPathOf(1, "2.3"), "1-2.3");
    EXPECT_EQ(DefaultDeviceName("1-2.3"), "kelvora-1-2.3");
    // The longest chain taken has seven ports after the dash; eight are refused below. Each number
    // has at most three digits, so 255-255 passes and 1234-1 does not.
    for (const char* good : {"1-1", "1-2.3", "12-1.2.3.4.5.6.7", "255-255"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(IsPortPath(good));
    }
    for (const char* bad : {"", "1", "1-", "-1", "1-.2", "1-2.", "a-1", "1-2.x", "1-2-3",
                            "1-1.2.3.4.5.6.7.8", "1234-1", "1-1234", " 1-2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsPortPath(bad));
    }
}

TEST(Json, StringsAreQuotedAndEscaped) {
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("say \"no\" \\ now\n\t"), "\"say \\\"no\\\" \\\\ now\\u000a\\u0009\"");
}

}  // namespace
