// SPDX-License-Identifier: MIT
// The open button and the close of the window, over the scripted fake component.

#include <QGroupBox>

#include "app/ApplicationTitle.h"
#include "tests/app/WindowFixture.h"

namespace {

using kelvora::testing::ComFailure;
using kelvora::testing::DescriptorWithIds;
using kelvora::testing::FakeDevice;

// Presses the open button and closes the window over the scripted component, then compares the
// dialogs, the panel, LastStatus, DriverLink and the recorded calls. Failing opens come in three
// kinds: a status other than 0 goes to the panel, a COM failure after connecting goes to the
// default report, and a component that cannot be reached brings its own dialog followed by that
// report. Devices and registration must be set up before the press, which acts on them. The close
// tests follow which link is detached and when links are released.
FakeDevice DeviceWithIds(std::uint16_t vendor, std::uint16_t product) {
    FakeDevice device;
    device.descriptor = DescriptorWithIds(vendor, product);
    return device;
}

const QString ComponentMissingText = "USBIOCOM not registered! Use \"regsvr32 usbiocom.dll\"";

class OpenTest : public WindowFixture {};

TEST_F(OpenTest, SuccessShowsTheCommandsAndTheTextForStatusZero) {
    script_.devices = {FakeDevice{}};
    Register();
    TForm1& window = Window();

    EXPECT_TRUE(ClickAnswering(window.Button1).empty());

    EXPECT_EQ(LastStatus, 0u);
    EXPECT_TRUE(window.GroupBox1->isVisible());
    for (QWidget* shown : std::initializer_list<QWidget*>{
             window.Button2, window.Button3, window.Button4, window.SpinEdit1, window.Button5}) {
        EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
    }
    // These widgets hold results, so they stay hidden until the command that fills them has run.
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             window.CheckBox1, window.CheckBox2, window.CheckBox3, window.CheckBox4,
             window.CheckBox5, window.CheckBox6, window.CheckBox7, window.CheckBox8, window.Label1,
             window.Label2}) {
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    }
    EXPECT_EQ(window.SpinEdit1->text(), "0");
    EXPECT_EQ(PanelText(), "text of 0x00000000");
    // The report (short text, then the full one) ends the open, on the new link.
    ASSERT_GE(script_.calls.size(), 2u);
    // The size is unsigned, so without the assertion above, size() - 2 could wrap to a huge index.
    EXPECT_EQ(script_.calls[script_.calls.size() - 2], "#1 StatusText(0x00000000)");
    EXPECT_EQ(script_.calls.back(), "#1 StatusDetail(0x00000000)");
}

// An open that reaches the component but ends in a status other than 0. The result serves twice,
// as the expected LastStatus and as the number in the panel's text.
struct FailedOpen {
    const char* name;
    std::vector<FakeDevice> devices;
    StatusCode result;
};

class FailedOpenTest : public OpenTest, public ::testing::WithParamInterface<FailedOpen> {};

TEST_P(FailedOpenTest, ShowsTheResultsTextAndKeepsTheCommandsHidden) {
    script_.devices = GetParam().devices;
    Register();
    TForm1& window = Window();

    EXPECT_TRUE(ClickAnswering(window.Button1).empty());

    EXPECT_EQ(LastStatus, GetParam().result);
    EXPECT_FALSE(window.GroupBox1->isVisible());
    // The text takes 10 characters, 8 hex digits and the terminating null, 19 bytes in all, so 32
    // are enough.
    char expected[32];
    std::snprintf(expected, sizeof expected, "text of 0x%08X", GetParam().result);
    EXPECT_EQ(PanelText(), expected);
}

TEST_P(FailedOpenTest, AfterASuccessLeavesTheCommandsShown) {
    script_.devices = {FakeDevice{}};
    Register();
    TForm1& window = Window();
    Click(window.Button1);
    ASSERT_TRUE(window.GroupBox1->isVisible());

    // Only the devices change; the component stays registered, so the second open fails by its
    // result and not by a missing component.
    script_.devices = GetParam().devices;
    EXPECT_TRUE(ClickAnswering(window.Button1).empty());

    EXPECT_EQ(LastStatus, GetParam().result);
    // A failed open hides nothing again: what the first open showed remains.
    EXPECT_TRUE(window.GroupBox1->isVisible());
    char expected[32];
    std::snprintf(expected, sizeof expected, "text of 0x%08X", GetParam().result);
    EXPECT_EQ(PanelText(), expected);
}

INSTANTIATE_TEST_SUITE_P(Results, FailedOpenTest,
                         ::testing::Values(FailedOpen{"NoDevices", {}, StatusNoDevices},
                                           FailedOpen{"NoMatchingDevice",
                                                      {DeviceWithIds(0x16C0, 0x05DD),
                                                       DeviceWithIds(0x1234, 0x05DC)},
                                                      StatusDeviceNotFound}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(OpenTest, ComFailureAfterConnectingIsReportedAndChangesNothing) {
    script_.devices = {FakeDevice{}};
    Register();
    TForm1& window = Window();
    Click(window.Button1);
    script_.failures["ListDevices"] = ComFailure{E_FAIL, "The bus went away"};
    // The first open left 0 here, which could not be told from a newly written 0. A value of the
    // test's own shows that the failing open does not assign the status at all.
    LastStatus = 0x1234;

    const auto seen = ClickAnswering(window.Button1);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, ApplicationTitle());
    EXPECT_EQ(seen[0].text, "The bus went away.");
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(seen[0].closedByForce);
    EXPECT_EQ(LastStatus, 0x1234u);
    EXPECT_TRUE(window.GroupBox1->isVisible());
    // Still the text of the first open.
    EXPECT_EQ(PanelText(), "text of 0x00000000");
    EXPECT_TRUE(window.isVisible());
}

// The two ways in which a component is missing: not registered at all, or registered without the
// interface that the program asks for. They differ only in the text of the second dialog.
struct MissingComponent {
    const char* name;
    bool registered;
    QString comFailureText;
};

class MissingComponentTest : public OpenTest,
                             public ::testing::WithParamInterface<MissingComponent> {
  protected:
    void SetUp() override {
        // The unregistered case does nothing here, so the open finds no component.
        if (GetParam().registered) Register(Offer::WithoutInterface);
    }

    // ASSERT_EQ needs a void function and leaves only this helper, so a wrong number of dialogs
    // fails the test without reading past the list, and the caller goes on.
    static void ExpectTheTwoMessages(const std::vector<SeenDialog>& seen) {
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].title, "Error");
        EXPECT_EQ(seen[0].text, ComponentMissingText);
        EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
        EXPECT_EQ(seen[0].buttons, QStringList{"OK"});
        // The only button is both default and escape, so Enter and Esc both close the dialog.
        EXPECT_EQ(seen[0].defaultButton, "OK");
        EXPECT_EQ(seen[0].escapeButton, "OK");
        // The horizontal and vertical distances are added up, which leaves room for rounding: one
        // pixel off each way passes, two and one do not.
        EXPECT_LE((seen[0].centre - seen[0].screenCentre).manhattanLength(), 2)
            << "centre " << seen[0].centre.x() << "," << seen[0].centre.y();
        EXPECT_EQ(seen[1].title, ApplicationTitle());
        EXPECT_EQ(seen[1].text, GetParam().comFailureText);
        EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
        EXPECT_EQ(seen[1].buttons, QStringList{"OK"});
        for (const auto& dialog : seen)
            EXPECT_FALSE(dialog.closedByForce);
    }
};

TEST_P(MissingComponentTest, ShowsTheDialogThenTheDefaultReportOnEveryPress) {
    TForm1& window = Window();
    // With the window active Qt would place a dialog over it; this one belongs to the screen.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The second press must bring both dialogs again, so a failed open may not be remembered as
    // done.
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        ExpectTheTwoMessages(ClickAnswering(window.Button1));
        // The status texts come from the component, so without one the panel stays empty.
        EXPECT_EQ(PanelText(), "");
        EXPECT_FALSE(window.GroupBox1->isVisible());
        EXPECT_EQ(LastStatus, StatusComponentMissing);
        // A link object exists even though connecting failed; the assertion guards the call on the
        // next line.
        ASSERT_NE(DriverLink, nullptr);
        EXPECT_FALSE(DriverLink->IsConnected());
        EXPECT_TRUE(window.isVisible());
    }
}

TEST_P(MissingComponentTest, AfterASuccessKeepsTheStatusTextAndTheCommands) {
    // The component is there for the first open only.
    Unregister();
    script_.devices = {FakeDevice{}};
    Register();
    TForm1& window = Window();
    Click(window.Button1);
    ASSERT_EQ(PanelText(), "text of 0x00000000");
    Unregister();
    // Brings back the cause under test: the component without its interface, or none at all.
    if (GetParam().registered) Register(Offer::WithoutInterface);

    ExpectTheTwoMessages(ClickAnswering(window.Button1));

    EXPECT_EQ(PanelText(), "text of 0x00000000");
    EXPECT_TRUE(window.GroupBox1->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, MissingComponentTest,
    ::testing::Values(MissingComponent{"NotRegistered", false, "Class not registered."},
                      MissingComponent{"WithoutInterface", true, "No such interface supported."}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

class CloseTest : public WindowFixture {
  protected:
    // Closes the window as the user does; returns the dialogs that the close showed.
    std::vector<SeenDialog> CloseWindow() {
        // Must exist before close(), because a failing detach opens its modal report while the
        // close is still running.
        ModalDialogAnswerer answerer;
        EXPECT_TRUE(Window().close());
        return answerer.Seen();
    }
};

TEST_F(CloseTest, BeforeAnyOpenMakesNoDeviceCall) {
    Register();
    Window();
    EXPECT_TRUE(CloseWindow().empty());
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(script_.instancesMade, 0);
    EXPECT_TRUE(script_.calls.empty());
}

TEST_F(CloseTest, AfterAnOpenThatNeverReachedTheComponentTriesNoConnection) {
    Register(Offer::WithoutInterface);
    ClickAnswering(Window().Button1);
    // The failed open may have made instances of its own, so the count is compared with this one
    // and not with 0.
    const int instancesBefore = script_.instancesMade;
    script_.calls.clear();

    EXPECT_TRUE(CloseWindow().empty());

    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(script_.instancesMade, instancesBefore);
    EXPECT_TRUE(script_.calls.empty());
}

TEST_F(CloseTest, AfterASuccessDetachesOnceOnTheLink) {
    OpenOneDevice();
    EXPECT_TRUE(CloseWindow().empty());
    // The whole list is compared, so a second detach or any other device call would fail the test
    // too.
    EXPECT_EQ(script_.calls, std::vector<std::string>{"#1 DetachDevice"});
    EXPECT_FALSE(Window().isVisible());
}

TEST_F(CloseTest, AfterAnOpenThatFoundNoDeviceStillDetaches) {
    Register();
    Click(Window().Button1);
    // Confirms that the open connected and only found no device. The connection alone is enough
    // for the close to detach.
    ASSERT_EQ(LastStatus, StatusNoDevices);
    script_.calls.clear();
    EXPECT_TRUE(CloseWindow().empty());
    EXPECT_EQ(script_.calls, std::vector<std::string>{"#1 DetachDevice"});
}

TEST_F(CloseTest, AfterTwoOpensDetachesOnlyTheCurrentLink) {
    OpenOneDevice();
    // The first link still holds the device; the second attaches it again through the fake.
    Click(Window().Button1);
    ASSERT_EQ(LastStatus, 0u);
    script_.calls.clear();

    EXPECT_TRUE(CloseWindow().empty());

    // The number before the name is the instance: the link of the second open is detached, and the
    // first gets no call.
    EXPECT_EQ(script_.calls, std::vector<std::string>{"#2 DetachDevice"});
}

TEST_F(CloseTest, AFailingDetachIsReportedAndTheWindowClosesAnyway) {
    OpenOneDevice();
    script_.failures["DetachDevice"] = ComFailure{E_FAIL, "Device gone"};

    const auto seen = CloseWindow();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Device gone.");
    EXPECT_EQ(seen[0].title, ApplicationTitle());
    // The report does not hold the window open: the failure is shown and the close still goes
    // through.
    EXPECT_FALSE(Window().isVisible());
}

TEST_F(CloseTest, TheWindowOwnsEveryLinkUntilItIsDestroyed) {
    OpenOneDevice();
    Click(Window().Button1);
    EXPECT_EQ(script_.instancesAlive, 2);  // the earlier link is not released by the new open
    CloseWindow();
    EXPECT_EQ(script_.instancesAlive, 2);  // nor by the close

    // Links go only with the window, so each further open adds one that lives until here.
    DestroyWindow();

    EXPECT_EQ(script_.instancesAlive, 0);
    // Each event sink that was connected has been disconnected again.
    EXPECT_EQ(script_.sinksUnadvised, script_.sinksAdvised);
    // Both pointers are cleared, so nothing is left pointing at destroyed objects.
    EXPECT_EQ(DriverLink, nullptr);
    EXPECT_EQ(Form1, nullptr);
    // Destroying a link disconnects it without a device call.
    EXPECT_EQ(script_.CallsOf("DetachDevice"), std::vector<std::string>{"#2 DetachDevice"});
}

}  // namespace
