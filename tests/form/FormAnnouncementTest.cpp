// SPDX-License-Identifier: MIT
// What the form tells assistive technology through its view: a status text repeated during an
// echo test once a run, every other status and every verdict each time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceConnection.h"
#include "form/FormView.h"
#include "form/KelvoraForm.h"
#include "tests/support/FakeComponent.h"

using namespace kelvora::testing;

namespace {

// Clicks the form's buttons against a fake component and records which texts the view was asked to
// announce. The fake answers each control request with a status, the form passes that status to
// the view with an announce flag, and the view keeps only the flagged texts but counts them all.
// Button1Click has to come first, since the echo runs need its open to have succeeded. DriverLink
// and LastStatus are shared with the form and outlive it.
constexpr StatusCode Stalled = 0xE0002003;

// A view that keeps what the form announced.
class AnnouncingView final : public TFormView {
  public:
    void ShowCommands() override {}
    void ShowStatus(const std::string& text, const std::string& /*detail*/,
                    bool announce) override {
        // Counted whether announced or not, so a status shown silently can be told from one that
        // was never shown.
        ++statusShown;
        if (announce) statusAnnounced.push_back(text);
    }
    void ShowOutputs(const std::string& /*value*/,
                     const std::array<bool, 8>& /*bitsHighFirst*/) override {}
    void ShowEchoResult(const std::string& text) override { resultsAnnounced.push_back(text); }
    int BitNumber() override { return 3; }
    void ProcessPendingMessages() override {}
    void ShowErrorDialog(const std::string& /*message*/) override {}

    int statusShown = 0;
    std::vector<std::string> statusAnnounced;
    std::vector<std::string> resultsAnnounced;
};

struct AnnouncementCase {
    const char* name;
    // A plain function pointer, so the lambdas in the cases cannot capture anything.
    bool (*stalled)(int cycle);  // cycles from 1
    int runs;
    std::vector<std::string> statusAnnounced;
    std::vector<std::string> resultsAnnounced;
};

class EchoAnnouncementTest : public ::testing::TestWithParam<AnnouncementCase> {
  protected:
    EchoAnnouncementTest() {
        // Both are globals, so without this a test would start with what the one before it left.
        DriverLink = nullptr;
        LastStatus = 0;
    }
    ComInitialised com_;
    FakeComponentScript script_;
};

TEST_P(EchoAnnouncementTest, ARepeatedStatusOnceARunAndEveryVerdict) {
    script_.devices = {FakeDevice{}};
    int cycle = 0;
    // The cycle is captured by reference and raised before it is used: the first request of a run
    // is cycle 1, and the loop below can restart the count.
    script_.answerControlIn = [&](const ControlRequest& request) {
        ++cycle;
        ControlAnswer answer;
        if (GetParam().stalled(cycle)) answer.status = Stalled;
        // Filled in for a stalled cycle too, so the status is all that differs between the two
        // kinds of answer.
        answer.bytes = {static_cast<std::uint8_t>(request.value), 0};
        return answer;
    };
    FakeComponentRegistration registration(script_);
    AnnouncingView view;
    TKelvoraForm form(view);
    // A clock that stands still makes the elapsed time 0, which the expected "Passed Ok!  0 Sek"
    // depends on.
    form.EchoTickCount = [] { return 0U; };
    form.Button1Click();
    ASSERT_EQ(LastStatus, 0u);
    // Drops what the open showed and announced, leaving the echo runs alone to be counted.
    view.statusAnnounced.clear();
    view.statusShown = 0;

    for (int run = 0; run < GetParam().runs; ++run) {
        // Without the restart a second run would begin at cycle 1001, and a case that stalls at a
        // fixed cycle would miss it.
        cycle = 0;
        form.Button5Click();
    }

    // Every cycle's status is shown; only what is new is announced.
    EXPECT_EQ(view.statusShown, 1000 * GetParam().runs);
    EXPECT_EQ(view.statusAnnounced, GetParam().statusAnnounced);
    EXPECT_EQ(view.resultsAnnounced, GetParam().resultsAnnounced);
}

const std::string Success = DefaultStatusText(0);
const std::string Stall = DefaultStatusText(Stalled);

// With stalls at 700 and 701, cycle 1 announces success, 700 the stall, 701 nothing and 702
// success again: three announcements for 1000 statuses shown. Two passing runs announce success
// twice, because a new run does not count the last one's text as a repeat.
INSTANTIATE_TEST_SUITE_P(
    Runs, EchoAnnouncementTest,
    ::testing::Values(
        AnnouncementCase{
            "Passing", [](int) { return false; }, 1, {Success}, {"Worked", "Passed Ok!  0 Sek"}},
        AnnouncementCase{"TwoPassingRuns",
                         [](int) { return false; },
                         2,
                         {Success, Success},
                         {"Worked", "Passed Ok!  0 Sek", "Worked", "Passed Ok!  0 Sek"}},
        AnnouncementCase{"StalledTwiceInARow",
                         [](int cycle) { return cycle == 700 || cycle == 701; },
                         1,
                         {Success, Stall, Success},
                         {"Worked", "Not Passed"}},
        AnnouncementCase{
            "EveryCycleStalled", [](int) { return true; }, 1, {Stall}, {"Worked", "Not Passed"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FormAnnouncement, ACommandRepeatedOutsideAnEchoTestIsAnnouncedEachTime) {
    DriverLink = nullptr;
    ComInitialised com;
    FakeComponentScript script;
    script.devices = {FakeDevice{}};
    FakeComponentRegistration registration(script);
    AnnouncingView view;
    TKelvoraForm form(view);
    form.Button1Click();
    form.Button3Click();
    form.Button3Click();
    // One success is from the open and two are from the repeated command, all with the same text.
    EXPECT_EQ(view.statusAnnounced, std::vector<std::string>({Success, Success, Success}));
}

}  // namespace
