// SPDX-License-Identifier: MIT
// The component calls of the window's and kelvoractl's work, recorded through the scripted
// component and compared with the sequence kept in component-calls.expected. Changes to the
// device layer made for other callers must leave these calls exactly as they are.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "tests/support/FakeComponent.h"

using namespace kelvora::testing;

namespace {

// The same values on every run, so that the echo requests are the same.
class CountingValues final : public TestValueSource {
  public:
    void Seed() override { next_ = 0; }
    int Next() override { return next_++ * 37 % (HighestTestValue + 1); }

  private:
    int next_ = 0;
};

std::vector<FakeDevice> Bench() {
    FakeDevice other;
    other.descriptor = DescriptorWithIds(0x046D, 0xC077);
    return {other, FakeDevice{}, FakeDevice{}};
}

void Section(FakeComponentScript& script, const std::string& title) {
    script.calls.push_back("== " + title);
}

// What the window's handlers call: the open with the window's host, Get Status, Setbit,
// Resetbit, the echo test with its 1000 cycles, and the close.
void WindowSession(FakeComponentScript& script) {
    TComponentOwner links;
    const StatusReport report = [](StatusCode) {};
    Section(script, "window: open");
    LastStatus = OpenTargetDevice(OpenHost{links, [](const std::string&) {}});
    Section(script, "window: get status");
    GetOutputStatus(report);
    Section(script, "window: set bit 3");
    SetOutputBit(3, report);
    Section(script, "window: reset bit 3");
    ResetOutputBit(3, report);
    Section(script, "window: echo test");
    CountingValues values;
    EchoHost host;
    host.ReportStatus = report;
    host.ProcessPendingEvents = [] {};
    host.TickCount = [] { return 0U; };
    host.Values = &values;
    RunEchoTest(host);
    Section(script, "window: close");
    if (DriverLink && DriverLink->IsConnected()) DriverLink->DetachDevice();
    DriverLink = nullptr;
}

void KelvoractlCall(FakeComponentScript& script, const std::vector<std::string>& arguments) {
    std::string line = "kelvoractl";
    for (const auto& argument : arguments)
        line += " " + argument;
    Section(script, line);
    TComponentOwner links;
    TextOut out;
    TextOut err;
    RunDeviceCommand(ParseCommandLine(arguments), links, out, err);
    if (DriverLink && DriverLink->IsConnected()) DriverLink->DetachDevice();
    DriverLink = nullptr;
}

std::string Recorded() {
    FakeComponentScript script;
    script.devices = Bench();
    // Get Status answers 0x85; the echo answers its value.
    script.answerControlIn = [](const ControlRequest& request) {
        ControlAnswer answer;
        answer.bytes = {static_cast<std::uint8_t>(
                            request.request == RequestGetStatus ? 0x85 : request.value & 0xFF),
                        0};
        answer.bytes.resize(static_cast<std::size_t>(std::min<LONG>(request.count, 2)));
        return answer;
    };
    ComInitialised com;
    {
        FakeComponentRegistration registration(script);
        WindowSession(script);
        for (const auto& arguments :
             std::vector<std::vector<std::string>>{{"list"},
                                                   {"--json", "list"},
                                                   {"status"},
                                                   {"--device", "2", "set", "4"},
                                                   {"reset", "4"},
                                                   {"write", "0x0f"},
                                                   {"echo-test", "--cycles", "3"},
                                                   {"--device", "3", "status"}}) {
            KelvoractlCall(script, arguments);
        }
    }
    // kelvoractl's echo values come from the clock: the echo requests' values are left out.
    const std::string echo = " ControlInRequest(" + std::to_string(RequestEcho) + ",";
    std::string text;
    for (std::string call : script.calls) {
        if (const auto at = call.find(echo); at != std::string::npos) {
            const auto valueStart = at + echo.size();
            call.replace(valueStart, call.find(',', valueStart) - valueStart, "*");
        }
        text += call + "\n";
    }
    return text;
}

TEST(ComponentCalls, TheWindowsAndKelvoractlsCallsStayAsTheyWere) {
    const std::string recorded = Recorded();
    std::ifstream file(KELVORA_EXPECTED_CALLS);
    ASSERT_TRUE(file) << "cannot read " << KELVORA_EXPECTED_CALLS;
    std::stringstream expected;
    expected << file.rdbuf();
    // The sequence is long: compare line by line, so that a failure names the first change.
    std::istringstream got(recorded);
    std::istringstream want(expected.str());
    std::string gotLine;
    std::string wantLine;
    int line = 0;
    while (true) {
        ++line;
        const bool moreGot = static_cast<bool>(std::getline(got, gotLine));
        const bool moreWant = static_cast<bool>(std::getline(want, wantLine));
        if (!moreGot && !moreWant) break;
        ASSERT_EQ(moreGot ? gotLine : "<end>", moreWant ? wantLine : "<end>") << "line " << line;
    }
    EXPECT_GT(line, 1000);  // the echo test's 1000 requests are among them
}

}  // namespace

// Writes the sequence, to make the expected file anew: ComponentCallsTest --write FILE.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write") {
        std::ofstream(argv[2]) << Recorded();
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
