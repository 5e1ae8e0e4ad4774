// SPDX-License-Identifier: MIT
#include "virtual-device/LauncherOptions.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/Json.h"

namespace kelvora::vdev {

namespace {

// Turns the launcher's argument list into a LauncherOptions, throwing UsageError at the first
// problem found here. One pass over the words fills the fields through the small parsers and
// lambdas, which check each value by itself. Rules that involve several options wait until the
// loop is over, because options may come in any order. Those later steps have an order of their
// own: help ends the work early, the default device is filled in next to last, and the checks that
// look for a target device come after it.
constexpr unsigned long kMaxDelayMs = 3'600'000;

// Parses one half of a device id. The range alone would let extra leading zeros through: "0001a"
// is only 26 but has five digits, so the length is tested too. `whole` is the complete option
// value, so that the message quotes what was typed and not just the bad half.
std::uint16_t ParseHexWord(std::string_view text, std::string_view whole) {
    constexpr std::size_t kMostDigits = 4;
    const auto value = ReadWholeNumber(text, 0, 0xFFFF, NumberBase::HexDigits);
    if (!value || text.size() > kMostDigits) {
        throw UsageError("--device: '" + EscapedText(whole) +
                         "' is not a device id VVVV:PPPP (hexadecimal)");
    }
    return static_cast<std::uint16_t>(*value);
}

// Splits at the first colon: "16c0:05dc" gives the halves "16c0" and "05dc", which become 5824 and
// 1500. Any further colon stays in the product half and is left for ParseHexWord to judge.
DeviceId ParseDeviceId(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw UsageError("--device: '" + EscapedText(text) +
                         "' is not a device id VVVV:PPPP (hexadecimal)");
    }
    return DeviceId{ParseHexWord(text.substr(0, colon), text),
                    ParseHexWord(text.substr(colon + 1), text)};
}

// Compares with a default-constructed Faults instead of testing members one by one, so no list of
// fault options has to be kept up to date here.
bool AnyFault(const Faults& faults) {
    return faults != Faults{};
}

// A file option given once, with a name.
void SetFileOnce(std::optional<std::string>& file, std::string_view option,
                 std::string_view value) {
    if (value.empty()) {
        throw UsageError(std::string(option) + " needs a file name");
    }
    // A repeat is refused even when both names are equal. Number options behave differently: there
    // the last value given replaces the earlier one.
    if (file) {
        throw UsageError(std::string(option) + " is given twice ('" + EscapedText(*file) +
                         "' and '" + EscapedText(value) + "')");
    }
    file = std::string(value);
}

}  // namespace

LauncherOptions ParseLauncherOptions(const std::vector<std::string>& arguments) {
    LauncherOptions options;
    ArgumentScanner scanner(arguments, true);
    // These limits match the types the values are stored in or sent as, so the narrowing casts in
    // the loop below cannot lose digits.
    constexpr auto kMaxUnsigned = std::numeric_limits<unsigned>::max();
    constexpr unsigned long kMaxLength = std::numeric_limits<std::uint16_t>::max();
    const auto number = [&scanner](std::uint64_t highest) {
        return scanner.NumberValue(0, highest, NumberBase::DecimalOrHex);
    };
    // For options that are a plain switch: NoValue runs first, so the field is set only once the
    // scanner has accepted the option without a value.
    const auto flag = [&scanner](bool& set) {
        scanner.NoValue();
        set = true;
    };
    while (const auto word = scanner.Next()) {
        const std::string_view name = word->name;
        // An operand before "--" falls to the end: no option has its name.
        if (name == "--help" || name == "-h") {
            flag(options.help);
        } else if (name == "--device") {
            // Each occurrence appends, duplicates included: the same id given twice makes two
            // devices, and their order here is the bus order.
            options.devices.push_back(ParseDeviceId(scanner.Value()));
        } else if (name == "--unplug-after") {
            options.targetFaults.unplugAfter = static_cast<unsigned>(number(kMaxUnsigned));
        } else if (name == "--unplug-at-descriptor-read") {
            flag(options.targetFaults.unplugAtDescriptorRead);
        } else if (name == "--stall") {
            // A vendor request code is one byte, hence the limit of 255. Codes from repeated
            // options add up instead of replacing each other.
            options.targetFaults.stalledRequests.insert(static_cast<std::uint8_t>(number(255)));
        } else if (name == "--wrong-echo-at") {
            const auto n = static_cast<unsigned>(number(kMaxUnsigned));
            // Zero is refused because the first echo request has number 1, so a 0 would name no
            // request.
            if (n == 0) {
                throw UsageError("--wrong-echo-at: echo requests count from 1");
            }
            options.targetFaults.wrongEchoAt = n;
        } else if (name == "--descriptor-length") {
            options.targetFaults.descriptorLength = number(kMaxLength);
        } else if (name == "--answer-length") {
            options.targetFaults.answerLength = number(kMaxLength);
        } else if (name == "--delay-ms") {
            options.targetFaults.delayMs = static_cast<unsigned>(number(kMaxDelayMs));
        } else if (name == "--silent-after") {
            options.targetFaults.silentAfter = static_cast<unsigned>(number(kMaxUnsigned));
        } else if (name == "--deny-access") {
            flag(options.denyAccess);
        } else if (name == "--usbfs-server") {
            flag(options.usbfsServer);
        } else if (name == "--report") {
            SetFileOnce(options.reportFile, name, scanner.Value());
        } else if (name == "--log") {
            SetFileOnce(options.logFile, name, scanner.Value());
        } else if (name == "--control") {
            SetFileOnce(options.controlFile, name, scanner.Value());
        } else if (name == "--replug-after") {
            // Shares its limit with --delay-ms: 3,600,000 milliseconds, which is one hour.
            options.replugAfterMs = static_cast<unsigned>(number(kMaxDelayMs));
        } else {
            throw UsageError("unknown option '" + EscapedText(word->whole) + "'");
        }
    }
    // Help wins over everything below, so "--help" alone needs neither a separator nor a command.
    // The loop has already read every option by now, so "--help --bogus" still fails as an unknown
    // option.
    if (options.help) {
        return options;
    }
    // Tested before the command is fetched, so that a forgotten "--" and an empty command after it
    // get different messages.
    if (!scanner.SeparatorSeen()) {
        throw UsageError("missing '--' before the command to run");
    }
    options.command = scanner.Rest();
    if (options.command.empty()) {
        throw UsageError("missing the command to run after '--'");
    }
    // Has to come before the two checks below. With "--stall 5 -- cmd" the list is still empty
    // here, and without the default the fault check would refuse a command line that is valid.
    if (options.devices.empty()) {
        options.devices.push_back(kTargetDevice);
    }
    // One matching device anywhere in the list is enough. "--device 1234:5678 --stall 5 -- cmd" is
    // refused, since the fault would have no device to act on.
    if (AnyFault(options.targetFaults) && std::find(options.devices.begin(), options.devices.end(),
                                                    kTargetDevice) == options.devices.end()) {
        throw UsageError("fault options apply to a 16c0:05dc device, and --device names none");
    }
    // Needs a check of its own because denyAccess is a member of LauncherOptions, not of Faults,
    // so AnyFault does not see it.
    if (options.denyAccess && std::find(options.devices.begin(), options.devices.end(),
                                        kTargetDevice) == options.devices.end()) {
        throw UsageError("--deny-access denies 16c0:05dc devices, and --device names none");
    }
    // An optional without a value never equals 0U, so this fires only when both options were
    // given, each as 0. Either of them as 0 on its own passes.
    if (options.targetFaults.silentAfter == 0U && options.targetFaults.unplugAfter == 0U) {
        throw UsageError(
            "--silent-after 0 and --unplug-after 0 contradict each other: a device that answers "
            "nothing never reaches its first vendor request");
    }
    return options;
}

// The text starts right after the opening parenthesis, so no blank line precedes it, and it ends
// with a line break. It is kept by hand: nothing ties it to the names compared in
// ParseLauncherOptions, so an option added or changed there needs its entry edited here.
std::string LauncherUsage() {
    return R"(Usage: kelvora-virtual-device [OPTIONS] -- COMMAND [ARGS...]

Plugs virtual devices into a umockdev testbed, runs COMMAND so that libusb in it finds them
(UMOCKDEV_DIR and LD_PRELOAD set), serves them until COMMAND ends, and exits with its exit code
(128 + signal number when it died by a signal).

Options:
  --device VVVV:PPPP       add a device with these hexadecimal ids; repeatable, in bus order
                           (default: one device 16c0:05dc)
  --unplug-after N         the target device vanishes after N vendor requests
  --unplug-at-descriptor-read
                           the target device vanishes when its device descriptor is asked for
  --stall REQUEST          the target device stalls this vendor request code; repeatable
  --wrong-echo-at N        the Nth echo request (from 1) answers a wrong byte 0
  --descriptor-length L    the device descriptor is delivered cut to L bytes
  --answer-length L        each vendor request answers L bytes (never more than asked for)
  --delay-ms MS            the target device waits MS milliseconds before each answer
  --silent-after N         the target device answers N control requests (the device
                           descriptor read of an open counts), then stops answering: every
                           later request times out
  --deny-access            COMMAND may not open any 16c0:05dc device: the open fails with
                           EACCES, as for a user without the udev rule; listing still works
  --usbfs-server           answer the devices' usbfs requests in the launcher, through
                           umockdev's socket, instead of inside each process of COMMAND (the
                           path umockdev itself supports; about a millisecond a request)
  --report FILE            write the devices' final outputs and received requests as JSON
  --log FILE               append every control request to FILE as it arrives, one JSON object
                           a line with the device's position ("device": 0, ...), for watchers
  --control PATH           make a named pipe at PATH (which must not exist; removed at the end)
                           and carry out its lines while COMMAND runs: 'unplug N', 'plug N'
                           (again, as after a power-up), 'silent N' (answers nothing), 'answer N';
                           N is the device's place in --device order, from 1
  --replug-after MS        a device that vanished (a fault or 'unplug N') is plugged in again
                           MS milliseconds later
  --help                   show this text
The fault options apply to the target device: the first 16c0:05dc one. The testbed stays until
COMMAND and every process it started in the background have ended.
)";
}

}  // namespace kelvora::vdev
