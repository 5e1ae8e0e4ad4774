// SPDX-License-Identifier: MIT
#include "cli/CommandLine.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/Json.h"
#include "device/DeviceConnection.h"

namespace {

// One row ties a command to its word on the command line. The table is read in both directions, by
// CommandNamed while parsing and by CommandName for output, so a new device command needs a single
// row here.
struct NamedCommand {
    Command command;
    std::string_view name;
};

// Help and Version have no row because they are flags, found before the scan; a bare word "help"
// is therefore refused as an unknown command.
constexpr NamedCommand DeviceCommands[] = {
    {Command::List, "list"},   {Command::Status, "status"}, {Command::Set, "set"},
    {Command::Reset, "reset"}, {Command::Write, "write"},   {Command::EchoTest, "echo-test"},
};

// The match is exact and case-sensitive: "Set" gives nothing, which ParseCommandLine turns into a
// UsageError.
std::optional<Command> CommandNamed(std::string_view name) {
    for (const NamedCommand& named : DeviceCommands) {
        if (named.name == name) return named.command;
    }
    return std::nullopt;
}

// The cast checks nothing itself. Callers pass a number already asked for within bounds, the
// largest being 1,000,000, which fits an int.
int Whole(std::uint64_t number) {
    return static_cast<int>(number);
}

}  // namespace

// Gathers the words first and judges them against each other afterwards, so options and command
// may come in either order: "--cycles 5 echo-test" means the same as "echo-test --cycles 5".
// Refusals made here are thrown as UsageError.
Invocation ParseCommandLine(const std::vector<std::string>& arguments) {
    const auto given = [&](std::string_view flag) {
        return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
    };
    // The search covers every argument before anything is scanned, so "--bogus --help" still gives
    // the help, and --help wins over --version.
    if (given("--help") || given("-h")) return Invocation{.command = Command::Help};
    if (given("--version")) return Invocation{.command = Command::Version};

    Invocation invocation;
    std::optional<std::string> commandName;
    std::vector<std::string> operands;
    bool cyclesGiven = false;
    bool deviceGiven = false;
    ArgumentScanner scanner(arguments);
    while (const auto word = scanner.Next()) {
        if (!word->option) {
            if (!commandName) {
                // Only the first plain word is the command. Later ones are kept uncounted, since
                // how many are allowed depends on the command.
                commandName = std::string(word->name);
            } else {
                operands.emplace_back(word->name);
            }
        } else if (word->name == "--json") {
            scanner.NoValue();
            invocation.json = true;
        } else if (word->name == "--device") {
            // A repeated option overwrites the earlier value. The separate flag is needed because
            // 1 is also the default and could not show that the option was given.
            invocation.device = Whole(scanner.NumberValue(1, HighestDeviceNumber));
            deviceGiven = true;
        } else if (word->name == "--path") {
            invocation.path = scanner.Value("a port path");
            if (!IsPortPath(invocation.path)) {
                throw UsageError("--path: '" + EscapedText(invocation.path) +
                                 "' is not a port path (bus-port.port..., as 1-2.3)");
            }
        } else if (word->name == "--cycles") {
            invocation.cycles = Whole(scanner.NumberValue(1, MostEchoCycles));
            cyclesGiven = true;
        } else {
            throw UsageError("unknown option '" + EscapedText(word->whole) + "'");
        }
    }

    if (deviceGiven && !invocation.path.empty())
        throw UsageError("--device and --path each choose the device: give one");
    if (!commandName) throw UsageError("no command given");
    const auto command = CommandNamed(*commandName);
    if (!command) throw UsageError("unknown command '" + EscapedText(*commandName) + "'");
    invocation.command = *command;
    // Checked by the flag, not the value, so "status --cycles 1000" is refused although 1000 is
    // the default.
    if (cyclesGiven && invocation.command != Command::EchoTest)
        throw UsageError("--cycles belongs to echo-test");

    const bool takesOperand = invocation.command == Command::Set ||
                              invocation.command == Command::Reset ||
                              invocation.command == Command::Write;
    // Serves as the count and as the index of the first surplus operand: "set 3 4" wants 1 and
    // names operands[1], "4"; "status 3" wants 0 and names "3".
    const std::size_t wanted = takesOperand ? 1 : 0;
    if (operands.size() > wanted) {
        throw UsageError(*commandName + ": unexpected argument '" + EscapedText(operands[wanted]) +
                         "'");
    }
    if (operands.size() < wanted) {
        throw UsageError(*commandName + (invocation.command == Command::Write
                                             ? " needs a value from 0 to 255"
                                             : " needs a bit number from 0 to 7"));
    }
    if (invocation.command == Command::Write) {
        // Only write asks for the decimal or hexadecimal base, so 0x1F becomes 31.
        invocation.value = Whole(
            NumberOrRefusal("write", operands[0], 0, HighestOutputValue, NumberBase::DecimalOrHex));
    } else if (takesOperand) {
        // The command's own word goes into a refusal, so set and reset share this line and still
        // name themselves.
        invocation.bit = Whole(NumberOrRefusal(*commandName, operands[0], 0, HighestBitNumber));
    }
    return invocation;
}

std::string_view CommandName(Command command) {
    for (const NamedCommand& named : DeviceCommands) {
        if (named.command == command) return named.name;
    }
    // Reached only by the two commands without a row in the table.
    return command == Command::Help ? "--help" : "--version";
}

std::string UsageText() {
    // The ranges, the default and the exit codes are typed out in this text, not built from the
    // constants, so a change to those constants must be repeated here.
    return R"(Usage: kelvoractl [--device N | --path PATH] [--json] COMMAND [ARGUMENT]

Operates a Kelvora (USB 16c0:05dc) through the same driver component as the window.

Commands:
  list                   every USB device the component lists: index, vendor:product, the
                         match number of each Kelvora, where it sits (bus and port path) and
                         each Kelvora's name (kelvora-BUS-PORTS, as the service names it)
  status                 the output byte in decimal and its eight bits, most significant first
  set BIT                switch output BIT (0 to 7) on
  reset BIT              switch output BIT (0 to 7) off
  write VALUE            make the outputs VALUE (0 to 255, decimal or 0x hexadecimal),
                         changing only the bits that differ; prints the new byte
  echo-test [--cycles N] N echo requests (1 to 1000000, default 1000) with test values 0 to 254;
                         the verdict and each request's round-trip time

Options:
  --device N             the Nth Kelvora in the list (default 1, the one the window opens)
  --path PATH            the Kelvora plugged in at PATH (bus-port.port..., as 1-2.3), which
                         stays the same when it is re-plugged into the same port
  --json                 one JSON object on standard output, also on a failure: the
                         result's members, or the command's, with "error" (the message on
                         standard error) and "code" (the status code, when there is one)
  --help                 this text
  --version              the program's version

Exit codes: 0 success; 1 the device failed (or an echo test failed); 2 bad command line;
3 the USB driver component could not start; 4 no matching device; 5 the output could not be
written; 130 or 143 an echo test stopped by SIGINT or SIGTERM (the summary so far is printed).
)";
}
