// SPDX-License-Identifier: MIT
#include "cli/Commands.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <cerrno>

#include "cli/EchoStopWatch.h"
#include "cli/EchoSummary.h"
#include "cli/ExitCodes.h"
#include "cli/FailureOut.h"
#include "cli/StopSignals.h"
#include "cli/TextFormat.h"
#include "common/Json.h"
#include "common/Numbers.h"
#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "device/OutputText.h"
#include "driver/OleError.h"

namespace {

// The commands report nothing while they run: a command's status is tested once it returns
// (LastStatus), and a failure is then written with its text.
void KeepStatus(StatusCode /*status*/) {}

// Asks the component through DriverLink, so it is of use only where the link has been connected.
std::string StatusTextOf(StatusCode status) {
    BStr text;
    DriverLink->StatusText(status, text.ReleaseAndGetAddressOf());
    return text.Narrow();
}

// The component's full text, which ends with the code; else its short text and the code.
std::string Explained(StatusCode status) {
    // A false return means there is no full text to use, and the code is then appended here
    // because the short text is not relied on to contain it.
    BStr detail;
    if (DriverLink->StatusDetail(status, detail.ReleaseAndGetAddressOf())) return detail.Narrow();
    return StatusTextOf(status) + " (" + StatusCodeText(status) + ")";
}

// The open's dialog for a missing component is the window's, with its advice for another
// system; kelvoractl says what went wrong instead (ReportComponentMissing).
void DropTheDialogText(const std::string& /*message*/) {}

// The reason, which the open drops: a second attempt to connect shows it.
int ReportComponentMissing(FailureOut& err) {
    TextOut message;
    message << "the USB driver component could not start: ";
    // The attempt is expected to throw, and the exception carries the reason. Should it succeed
    // this time, no reason is left to quote, and the fixed sentence stands in for it.
    try {
        DriverLink->Connect();
        message << "it could not be reached at the open";
    } catch (const EOleSysError& failure) {
        std::string reason = failure.what();
        // The reason is followed by a bracket and a full stop of the message's own, so its final
        // one is dropped to keep a single sentence.
        if (reason.ends_with('.')) reason.pop_back();
        message << reason << " (component error "
                << StatusCodeText(static_cast<std::uint32_t>(failure.ErrorCode())) << ")";
    }
    message << ". Status code " << StatusCodeText(StatusComponentMissing) << ".";
    err.Report(message.Text(), StatusComponentMissing);
    return ExitComponentMissing;
}

// The missing component is handled first because Explained would have to ask that same component
// for its text. Of the other statuses, no devices and device not found share the exit code for no
// matching device; the rest count as device failures.
int ReportOpenFailure(StatusCode opened, FailureOut& err) {
    if (opened == StatusComponentMissing) return ReportComponentMissing(err);
    err.Report(Explained(opened), opened);
    return opened == StatusNoDevices || opened == StatusDeviceNotFound ? ExitNoDevice
                                                                       : ExitDeviceFailure;
}

// The failed request of `command`, with its status (an answer without the status byte is a
// short answer).
int ReportRequestFailure(const std::string& command, FailureOut& err) {
    // Reads LastStatus rather than taking a status, so it must be called before another request
    // changes it.
    err.Report(command + ": " + Explained(LastStatus), LastStatus);
    return ExitDeviceFailure;
}

// Leaves the invocation's device attached through DriverLink; the exit code of a failure.
std::optional<int> OpenDevice(const Invocation& invocation, TComponentOwner& links,
                              FailureOut& err) {
    // Filled by the callback while the open walks the list. matchesSeen keeps the last match
    // number reported, while failedThere is overwritten by each device seen, including with 0, so
    // it tells about the last one only.
    int matchesSeen = 0;
    StatusCode failedThere = 0;
    const OpenHost host{links, DropTheDialogText, invocation.path.empty() ? invocation.device : 1,
                        [&](const ListedDevice& seen) {
                            if (seen.Match != 0) matchesSeen = seen.Match;
                            failedThere = seen.Status;
                        },
                        invocation.path};
    LastStatus = OpenTargetDevice(host);
    // An empty result means success; a value is the exit code, with the failure already reported.
    if (LastStatus == 0) return std::nullopt;
    // At a port path, the device there says why; or there is no Kelvora there at all.
    if (!invocation.path.empty() && LastStatus == StatusDeviceNotFound) {
        // A device was seen but could not be read, so its own status explains more than "not
        // found" does.
        if (failedThere != 0) return ReportOpenFailure(failedThere, err);
        err.Report("--path " + invocation.path + ": no Kelvora is plugged in there. Status code " +
                       StatusCodeText(LastStatus) + ".",
                   LastStatus);
        return ExitNoDevice;
    }
    // The component's text would say that no Kelvora was found: there are some, only fewer.
    if (LastStatus == StatusDeviceNotFound && matchesSeen > 0) {
        // With two Kelvoras attached, "--device 3" reports "only 2 Kelvoras listed", using the
        // count gathered during the walk.
        TextOut message;
        message << "--device " << invocation.device << ": only " << matchesSeen
                << (matchesSeen == 1 ? " Kelvora" : " Kelvoras") << " listed. Status code "
                << StatusCodeText(LastStatus) << ".";
        err.Report(message.Text(), LastStatus);
        return ExitNoDevice;
    }
    return ReportOpenFailure(LastStatus, err);
}

// Starts the JSON object with the members that the single-device commands share; the caller adds
// its result after them.
JsonObject CommandJson(const char* command, const Invocation& invocation) {
    JsonObject json;
    json.Add("command", command).Add("device", invocation.device);
    return json;
}

// Shared by status and write. Only write has a previous byte to pass, and only the JSON form shows
// it.
void PrintByte(const char* command, const Invocation& invocation, std::uint8_t value,
               std::optional<std::uint8_t> previous, TextOut& out) {
    if (!invocation.json) {
        out << static_cast<int>(value) << " " << BitsHighFirst(value) << "\n";
        return;
    }
    JsonObject json = CommandJson(command, invocation);
    if (previous) json.Add("previous", static_cast<int>(*previous));
    json.Add("value", static_cast<int>(value)).Add("bits", BitsHighFirst(value));
    out << json.Text() << "\n";
}

int Status(const Invocation& invocation, TextOut& out, FailureOut& err) {
    // An empty value means that the read failed; LastStatus then holds the reason that
    // ReportRequestFailure picks up.
    const auto value = GetOutputStatus(KeepStatus);
    if (!value) return ReportRequestFailure("status", err);
    PrintByte("status", invocation, *value, std::nullopt, out);
    return ExitSuccess;
}

int SetOrReset(const Invocation& invocation, TextOut& out, FailureOut& err) {
    const bool set = invocation.command == Command::Set;
    const char* command = set ? "set" : "reset";
    if (set) {
        SetOutputBit(invocation.bit, KeepStatus);
    } else {
        ResetOutputBit(invocation.bit, KeepStatus);
    }
    // Both branches leave their outcome in LastStatus, so one test serves set and reset.
    if (LastStatus != 0) return ReportRequestFailure(command, err);
    // In plain mode success prints nothing, and the exit code alone tells it.
    if (invocation.json)
        out << CommandJson(command, invocation).Add("bit", invocation.bit).Text() << "\n";
    return ExitSuccess;
}

int Write(const Invocation& invocation, TextOut& out, FailureOut& err) {
    constexpr std::uint8_t AllBits = 0xFF;
    // The mask puts all eight bits under the write, so the result is the whole byte and not a
    // change to some of its bits.
    const OutputsWritten written =
        WriteOutputs(static_cast<std::uint8_t>(invocation.value), AllBits, KeepStatus);
    // No previous byte means that the outputs could not be read to begin with. This is tested
    // before FailedBit, which names a bit only when it is 0 or more.
    if (!written.Previous) return ReportRequestFailure("write", err);
    if (written.FailedBit >= 0)
        return ReportRequestFailure("write: bit " + std::to_string(written.FailedBit), err);
    const auto previous = written.Previous;
    // The byte shown is the one asked for; the outputs are not read again here.
    PrintByte("write", invocation, static_cast<std::uint8_t>(invocation.value), previous, out);
    return ExitSuccess;
}

const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

int StopExitCode(int signal) {
    // Any signal other than SIGTERM is treated as an interrupt, so SIGTERM exits with 143 and
    // SIGINT with 130.
    return signal == SIGTERM ? ExitTerminated : ExitInterrupted;
}

// `stoppedBy`: the signal that stopped the run, or 0. `failure`: why it failed, for --json.
void PrintEchoSummary(const Invocation& invocation, const EchoSummary& summary, double seconds,
                      int stoppedBy, const FailureOut& failure, TextOut& out) {
    // Taken once, ahead of the split, so that the JSON and the plain text show the same figures.
    const RoundTripSpread spread = summary.Spread();
    if (invocation.json) {
        JsonObject roundTrip;
        roundTrip.Add("median", spread.medianMs, 3)
            .Add("p99", spread.percentile99Ms, 3)
            .Add("max", spread.maximumMs, 3);
        JsonObject json = CommandJson("echo-test", invocation);
        // Cycle 0 stands for no failing cycle and is handed on as an empty value, so the member is
        // present in both cases.
        const auto firstFailing = summary.FirstFailingCycle();
        json.Add("passed", summary.Passed())
            .Add("cycles", summary.Asked())
            .Add("run", summary.Run())
            .Add("good", summary.Good())
            .Add("wrong", summary.Wrong())
            .Add("missing", summary.Missing())
            .Add("failed", summary.Failed())
            .Add("first_failing_cycle",
                 firstFailing ? std::optional<std::int64_t>(firstFailing) : std::nullopt)
            .Add("seconds", seconds, 3)
            .Add("round_trip_ms", roundTrip);
        if (stoppedBy != 0) json.Add("stopped_by", SignalName(stoppedBy));
        // The error members come from the failure as it stands now, so whoever calls this must
        // have reported the failure first.
        json.AddMembers(failure.JsonMembers());
        out << json.Text() << "\n";
        return;
    }
    // The stop is tested before the verdict, so a run cut short is described as stopped, with its
    // counts so far, even if each cycle it ran was good.
    if (stoppedBy != 0) {
        out << "stopped by " << SignalName(stoppedBy) << " after " << summary.Run() << " of "
            << summary.Asked() << " cycles in " << Decimal(seconds, 2) << " s: " << summary.Good()
            << " good, " << summary.Wrong() << " wrong, " << summary.Missing() << " missing, "
            << summary.Failed() << " failed\n";
    } else if (summary.Passed()) {
        out << "passed " << summary.Good() << " of " << summary.Asked() << " in "
            << Decimal(seconds, 2) << " s\n";
    } else {
        out << "failed in " << Decimal(seconds, 2) << " s after " << summary.Run() << " of "
            << summary.Asked() << " cycles: " << summary.Wrong() << " wrong, " << summary.Missing()
            << " missing, " << summary.Failed() << " failed; first failing cycle "
            << summary.FirstFailingCycle() << "\n";
    }
    out << "round trip: median " << Decimal(spread.medianMs, 3) << " ms, 99th percentile "
        << Decimal(spread.percentile99Ms, 3) << " ms, max " << Decimal(spread.maximumMs, 3)
        << " ms\n";
}

// Uses the steady clock, so setting the system time during a run does not distort the duration.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes `text` whole to standard output, past interruptions; what cannot be written is lost
// with the process that ends next.
void WriteStandardOutput(const std::string& text) {
    std::size_t done = 0;
    // One write may take only part of the text. Each pass continues from `done`: if 100 of 300
    // bytes went out, the next starts at offset 100 with 200 left.
    while (done < text.size()) {
#ifdef _WIN32
        // Windows' write takes an unsigned int count: a piece at a time.
        const auto written = ::write(
            STDOUT_FILENO, text.data() + done,
            static_cast<unsigned>(std::min<std::size_t>(text.size() - done, std::size_t{1} << 20)));
#else
        const auto written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
#endif
        // Must stand before the next test, which would otherwise take an interrupted write for a
        // final failure. A result of 0 also ends the loop there, as repeating it might never
        // finish.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

// Runs the test with three helpers: the summary counts the cycles, the watch handles stop signals
// around each request, and RunEchoTest drives both through the host's callbacks. It can end in two
// ways, by returning an exit code or by the watch's handler ending the process.
int EchoTestCommand(const Invocation& invocation, TextOut& out, FailureOut& err) {
    // Declared before the watch, whose handler refers to it: locals are destroyed in reverse
    // order, so the summary and the start time outlive the watch.
    EchoSummary summary(invocation.cycles);
    const auto start = std::chrono::steady_clock::now();
    // A signal while a request waits on the device: the summary so far, and the process ends
    // with the signal's code instead of waiting out the request (EchoStopWatch).
    EchoStopWatch stopWatch([&](int signal) {
        // The handler builds its own text and writes it straight to the descriptor, because _exit
        // runs no destructors and flushes no buffers. It leaves `out` alone and passes an empty
        // failure, so the JSON carries no error from here.
        TextOut stopped;
        PrintEchoSummary(invocation, summary, SecondsSince(start), signal, FailureOut(), stopped);
        WriteStandardOutput(stopped.Text());
        ::_exit(StopExitCode(signal));
    });
    EchoHost host;
    host.ReportStatus = KeepStatus;
    // There is no window whose events would need handling between cycles.
    host.ProcessPendingEvents = [] {};
    host.Cycles = invocation.cycles;
    host.CycleDone = [&](const EchoCycle& cycle) {
        // The update is handed to the watch instead of being made directly, because the watch's
        // handler reads the same summary.
        stopWatch.AfterRequest([&] { summary.Add(cycle); });
    };
    // Asked by the echo test through the host; a true answer stops the run in the ordinary way,
    // with the summary printed below.
    host.StopRequested = [&stopWatch] { return stopWatch.BeforeRequest(); };
    const EchoResult result = RunEchoTest(host);
    // Measured before any failure is explained, so fetching the component's text does not add to
    // the run's time.
    const double seconds = SecondsSince(start);
    // A signal counts only if the run was really stopped. One that arrives too late to stop it
    // leaves the normal verdict and exit code.
    const int stoppedBy = result.Stopped ? StopSignals::Received() : 0;
    int exitCode = ExitSuccess;
    // Stopping takes precedence over failing: cycles that failed before the signal still show in
    // the counts, but no error is reported for them.
    if (stoppedBy != 0) {
        exitCode = StopExitCode(stoppedBy);
    } else if (!result.Passed || !summary.Passed()) {
        exitCode = ExitDeviceFailure;
        // A status means that a request itself failed, and the component can explain it. Without
        // one, the failure lies in wrong or missing answers, for which the counts are the only
        // explanation.
        if (summary.FirstFailedStatus() != 0) {
            err.Report("echo-test: cycle " + std::to_string(summary.FirstFailingCycle()) + ": " +
                           Explained(summary.FirstFailedStatus()),
                       summary.FirstFailedStatus());
        } else {
            err.Report("echo-test failed: " + std::to_string(summary.Wrong()) + " wrong, " +
                       std::to_string(summary.Missing()) + " missing");
        }
    }
    // Comes after the reports above, since the JSON form copies its error members from `err`.
    PrintEchoSummary(invocation, summary, seconds, stoppedBy, err, out);
    return exitCode;
}

// One listed device as List assembles it: the walk supplies `device`, and the other members are
// filled in afterwards. An empty `bus` means that the location is unknown, and `portPath` then
// says nothing.
struct DeviceLine {
    ListedDevice device;
    std::optional<LONG> bus;
    std::string portPath;
    // The IDs it is listed with, for a device the walk could not read (access denied, say).
    std::optional<DeviceIds> listedIds;
};

// The IDs to show: those read from the device, else those it is listed with.
std::optional<DeviceIds> ShownIds(const DeviceLine& line) {
    // IDs read from the device count only when its status is 0. The result is empty if neither
    // source has any.
    if (line.device.Status == 0) return line.device.Ids;
    return line.listedIds;
}

// Prints one line per device in plain mode, or gathers the devices into a single object for JSON.
// Texts for unreadable devices are fetched from the component here, so the link must still be
// connected.
void PrintListing(const Invocation& invocation, const std::vector<DeviceLine>& lines,
                  const FailureOut& failure, TextOut& out) {
    std::vector<JsonObject> devices;
    int matches = 0;
    for (const DeviceLine& line : lines) {
        const ListedDevice& device = line.device;
        const bool readable = device.Status == 0;
        const std::optional<DeviceIds> ids = ShownIds(line);
        // Match numbers count upwards and 0 marks a device that is no match, so the last number
        // other than 0 is the total: 0, 1, 0, 2 gives 2.
        if (device.Match != 0) matches = device.Match;
        if (invocation.json) {
            JsonObject json;
            json.Add("index", static_cast<std::int64_t>(device.Index));
            if (ids) {
                json.Add("vendor", UsbIdText(ids->VendorId))
                    .Add("product", UsbIdText(ids->ProductId));
            }
            json.Add("match",
                     device.Match ? std::optional<std::int64_t>(device.Match) : std::nullopt);
            // The location members appear together or not at all. The name is built from the path,
            // so it needs a known location as well as a match.
            if (line.bus) {
                const std::string path = PortPathOf(*line.bus, line.portPath);
                json.Add("bus", static_cast<std::int64_t>(*line.bus))
                    .Add("port_path", line.portPath)
                    .Add("path", path);
                if (device.Match != 0) json.Add("name", DefaultDeviceName(path));
            }
            if (!readable) {
                json.Add("status", StatusCodeText(device.Status))
                    .Add("status_text", StatusTextOf(device.Status));
            }
            devices.push_back(std::move(json));
            // The JSON form writes nothing per device; the object is written whole after the loop.
            continue;
        }
        out << device.Index << " ";
        if (ids) {
            out << UsbIdText(ids->VendorId) << ":" << UsbIdText(ids->ProductId);
        } else {
            out << "unreadable";
        }
        // The parts are optional and independent. The second Kelvora, on bus 1 at port 2.3, gets "
        // match 2 bus 1 port 2.3"; a device that does not match gets neither match nor name.
        if (device.Match != 0) out << " match " << device.Match;
        if (line.bus) out << " bus " << *line.bus << " port " << line.portPath;
        if (line.bus && device.Match != 0)
            out << " name " << DefaultDeviceName(PortPathOf(*line.bus, line.portPath));
        if (!readable) out << ": " << Explained(device.Status);
        out << "\n";
    }
    // Written even when no device was gathered, so a reader always gets an object, then with an
    // empty list and 0 matches.
    if (invocation.json) {
        JsonObject json;
        json.Add("command", "list")
            .Add("devices", devices)
            .Add("matches", matches)
            .AddMembers(failure.JsonMembers());
        out << json.Text() << "\n";
    }
}

// Works in two steps: the walk collects what each device says about itself, then the component is
// asked for each one's location and, where needed, its listed IDs. No device is chosen, so the
// command also works when no Kelvora is attached.
int List(const Invocation& invocation, TComponentOwner& links, TextOut& out, FailureOut& err) {
    std::vector<DeviceLine> lines;
    const OpenHost host{links, DropTheDialogText, 1, [&lines](const ListedDevice& seen) {
                            lines.push_back({seen, {}, {}, {}});
                        }};
    LastStatus = WalkListedDevices(host);
    // Must return before the loop and the listing, as both make calls on the component.
    if (LastStatus == StatusComponentMissing) return ReportComponentMissing(err);
    for (DeviceLine& line : lines) {
        LONG bus = 0;
        BStr portPath;
        StatusCode located = 0;
        // The call reports in two ways, by its return value and through `located`. Both must be
        // good before the bus and port are used; otherwise the line is printed without a location.
        if (DriverLink->DeviceLocation(line.device.Index, &bus, portPath.ReleaseAndGetAddressOf(),
                                       &located) &&
            located == 0) {
            line.bus = bus;
            line.portPath = portPath.Narrow();
        }
        LONG vendor = 0;
        LONG product = 0;
        StatusCode listed = 0;
        // Asked only for a device that could not be read, since ShownIds prefers the IDs read from
        // the device itself.
        if (line.device.Status != 0 &&
            DriverLink->ListedIds(line.device.Index, &vendor, &product, &listed) && listed == 0) {
            line.listedIds =
                DeviceIds{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
        }
    }
    // A failed walk does not suppress the listing: what was gathered is still printed. The failure
    // is reported first so that the JSON can include it.
    const int exitCode = LastStatus != 0 ? ReportOpenFailure(LastStatus, err) : ExitSuccess;
    PrintListing(invocation, lines, err, out);
    return exitCode;
}

}  // namespace

// Builds the object for a failure that has no result to go with it. Help and Version, which is
// also what an untouched Invocation holds, name no device command, so only the failure's own
// members are written.
std::string FailureJson(const Invocation& invocation, const FailureOut& failure) {
    JsonObject json;
    if (invocation.command != Command::Help && invocation.command != Command::Version) {
        json.Add("command", CommandName(invocation.command)).Add("device", invocation.device);
    }
    return json.AddMembers(failure.JsonMembers()).Text() + "\n";
}

int RunDeviceCommand(const Invocation& invocation, TComponentOwner& links, TextOut& out,
                     FailureOut& err) {
    // Listing comes before the open, which would fail without a matching device and hide the list
    // that helps to find out why.
    if (invocation.command == Command::List) return List(invocation, links, out, err);
    // From here on the commands rely on the device that OpenDevice left attached. A failure has
    // already been reported, so its exit code is simply passed on.
    if (const auto failed = OpenDevice(invocation, links, err)) return *failed;
    switch (invocation.command) {
        case Command::Status:
            return Status(invocation, out, err);
        case Command::Set:
        case Command::Reset:
            return SetOrReset(invocation, out, err);
        case Command::Write:
            return Write(invocation, out, err);
        case Command::EchoTest:
            return EchoTestCommand(invocation, out, err);
        // The cases are spelled out without a default, so a compiler that checks switches over
        // enums can point out a new command that is not handled.
        case Command::List:
        case Command::Help:
        case Command::Version:
            break;
    }
    err.Report("not a device command");
    return ExitUsage;
}

int RunDeviceCommand(const Invocation& invocation, TComponentOwner& links, TextOut& out,
                     TextOut& err) {
    FailureOut failure;
    // `failure` is a FailureOut, so this picks the overload above and does not call itself.
    const int exitCode = RunDeviceCommand(invocation, links, out, failure);
    // The error lines are handed over once the command has returned, whatever its exit code, not
    // while it runs.
    err << failure.Lines();
    return exitCode;
}
