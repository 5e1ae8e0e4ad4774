// SPDX-License-Identifier: MIT
// The status panel: every short text of the component is whole in it at the window's size and
// font, and the full text is its tooltip and accessible description.

#include <QFontMetrics>

#include "platform/usbiocom/UsbioStatus.h"
#include "tests/app/WindowFixture.h"

namespace {

// Checks how status texts reach the status bar's panel, with the scripted component supplying
// them. A test fills in script_, opens a device, calls ReportStatus or clicks a button, and then
// reads the panel's text, tooltip and accessible description. The first test measures the short
// texts against the panel's width; the others follow the full text, including a component that
// does not offer it and one whose call for it fails.
class StatusPanelTest : public WindowFixture {};

TEST_F(StatusPanelTest, EveryShortTextOfTheComponentIsWholeInThePanel) {
    OpenOneDevice();
    TForm1& window = Window();
    // The room in the panel follows from the window's width, so the measurements below count for
    // this width alone.
    ASSERT_EQ(window.width(), 408) << "the window's client width";
    const QLabel* panel = window.StatusBar1->Panel();
    std::vector<std::pair<std::string, std::string>> shown;
    // The finding goes in with the status because the text is chosen from both; the key just names
    // the text in a failure message.
    for (const ExplainedStatus& explained : ExplainedStatuses())
        shown.emplace_back(explained.key, StatusTextFor(explained.status, explained.finding));
    shown.emplace_back("unknown", StatusTextFor(0xFFFFFFFF));
    for (const auto& [key, shortText] : shown) {
        const std::string& text = shortText;  // a lambda cannot capture a structured binding
        // The script returns the text under test whatever the status, so ReportStatus(0) can show
        // them one after another without a device state that would lead to each.
        script_.statusText = [&text](StatusCode) { return text; };
        window.ReportStatus(0);
        ASSERT_EQ(PanelText(), text);
        const int needed = QFontMetrics(panel->font()).horizontalAdvance(panel->text());
        // contentsRect leaves out the frame and margins, so this is the width the text can really
        // use.
        const int room = panel->contentsRect().width();
        EXPECT_LE(needed, room) << key << " \"" << text << "\" needs " << needed
                                << " px, the panel has " << room;
    }
}

TEST_F(StatusPanelTest, FullTextIsThePanelsTooltipAndAccessibleDescription) {
    // Answers with the component's own detail function, so the test compares the panel with the
    // real full texts. It is set before the device is opened, so the open's status gets such a
    // text too.
    script_.statusDetail = [](StatusCode status) {
        return StatusDetailFor(status, OpenFinding::NoMatch);
    };
    OpenOneDevice();
    TForm1& window = Window();
    const QLabel* panel = window.StatusBar1->Panel();
    // A status shown again keeps its full text.
    for (const StatusCode status : {UsbioStatusSuccess, UsbioStatusTimeout, StatusCode{0x12345678},
                                    UsbioStatusTimeout, UsbioStatusTimeout}) {
        // The list goes from timeout to another status and back, then repeats timeout directly, so
        // a full text lost on an unchanged status would be noticed.
        window.ReportStatus(status);
        const std::string full = StatusDetailFor(status);
        EXPECT_EQ(panel->toolTip().toStdString(), full);
        EXPECT_EQ(panel->accessibleDescription().toStdString(), full);
        EXPECT_EQ(PanelText(), kelvora::testing::DefaultStatusText(status)) << "the short text";
    }
}

TEST_F(StatusPanelTest, ComponentWithoutTheDetailGivesTheShortTextThere) {
    // Set before OpenOneDevice registers the component and the window connects to it.
    script_.offerStatusDetail = false;
    OpenOneDevice();
    TForm1& window = Window();
    window.ReportStatus(UsbioStatusTimeout);
    const QLabel* panel = window.StatusBar1->Panel();
    EXPECT_EQ(panel->toolTip().toStdString(),
              kelvora::testing::DefaultStatusText(UsbioStatusTimeout));
    EXPECT_EQ(panel->accessibleDescription(), panel->toolTip());
}

TEST_F(StatusPanelTest, AFailingFullTextGivesTheShortTextAndLeavesTheCommandsResult) {
    OpenOneDevice();
    // Set after the open, so that the failure falls on the reports below and not on the open
    // itself.
    script_.failures["StatusDetail"] = {E_FAIL, "the detail failed"};
    // Status 0 with 165 as the first byte. 165 is binary 10100101, and the label and check box
    // below must show it although the detail call fails.
    script_.answerControlIn = [](const kelvora::testing::ControlRequest&) {
        return kelvora::testing::ControlAnswer{0, {165, 0}, {}, {}};
    };
    TForm1& window = Window();
    // Leaves the timeout text in the tooltip, so the success text expected after the click cannot
    // be a leftover from the open.
    window.ReportStatus(UsbioStatusTimeout);  // a short text that differs from the open's

    // An empty list means that no modal dialog appeared: the failed detail call must not surface
    // as an error of the command.
    EXPECT_TRUE(ClickAnswering(window.Button2).empty()) << "no default error report";

    EXPECT_EQ(PanelText(), kelvora::testing::DefaultStatusText(0));
    EXPECT_EQ(window.StatusBar1->Panel()->toolTip().toStdString(),
              kelvora::testing::DefaultStatusText(0));
    EXPECT_EQ(window.Label1->text(), "165");
    EXPECT_TRUE(window.CheckBox8->isChecked());
    EXPECT_TRUE(window.Label1->isVisible());
}

}  // namespace
