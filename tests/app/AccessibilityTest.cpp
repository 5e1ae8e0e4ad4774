// SPDX-License-Identifier: MIT
// What assistive technology reads of the window, and the keys that press its buttons.

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QToolButton>

#include "app/AutoSizeLabel.h"
#include "app/PanelStatusBar.h"
#include "app/SpinEdit.h"
#include "device/DeviceCommands.h"
#include "tests/app/WindowFixture.h"

namespace {

// Reads the window through Qt's accessibility interfaces, as a screen reader would, and compares
// the names, descriptions, text and states found there with what the widgets show. The helpers
// query the interface of a widget, and the fixture supplies the window and script_, the fake
// device. Tests that need a device call OpenOneDevice() before they act on the window; those that
// script answers set answerControlIn before that. The key tests then look in script_ for the
// requests and new instances that a key press caused.
QAccessibleInterface* AccessibleOf(QObject* control) {
    return QAccessible::queryAccessibleInterface(control);
}

// The control must have an accessible interface, because the query's result is used at once.
QString AccessibleName(QObject* control) {
    return AccessibleOf(control)->text(QAccessible::Name);
}

// The text that a label shows, as its text interface gives it.
QString AccessibleText(QObject* label) {
    QAccessibleTextInterface* text = AccessibleOf(label)->textInterface();
    // The marker matches no expected text, so a label without a text interface fails its
    // comparison readably instead of crashing the run.
    if (!text) return QStringLiteral("<no text interface>");
    // The end offset is exclusive, so 0 to characterCount() covers the whole text.
    return text->text(0, text->characterCount());
}

class AccessibilityTest : public WindowFixture {};

TEST_F(AccessibilityTest, EveryControlHasANameAndADescription) {
    TForm1& window = Window();
    // The search is recursive and by type, so nested widgets and ones added later are checked
    // without a change here. It does not return the window itself, which is therefore appended.
    QList<QWidget*> controls = window.findChildren<QWidget*>();
    controls << &window;
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className() +
                     (" " + control->objectName()).toStdString());
        QAccessibleInterface* accessible = AccessibleOf(control);
        // Fatal, unlike the checks below it, because they dereference the pointer.
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
        EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());
    }
}

TEST_F(AccessibilityTest, NamesSayWhatEachControlIs) {
    TForm1& window = Window();
    // The boxes count from 1 and the bits from 0: CheckBox8 stands for bit 7 and CheckBox1 for bit
    // 0.
    const std::pair<QWidget*, QString> expected[] = {
        {window.CheckBox8, "Output bit 7"},
        {window.CheckBox7, "Output bit 6"},
        {window.CheckBox6, "Output bit 5"},
        {window.CheckBox5, "Output bit 4"},
        {window.CheckBox4, "Output bit 3"},
        {window.CheckBox3, "Output bit 2"},
        {window.CheckBox2, "Output bit 1"},
        {window.CheckBox1, "Output bit 0"},
        {window.SpinEdit1, "Bit number (0 to 7)"},
        {window.Label1, "Output value"},
        {window.Label2, "Echo test result"},
        {window.StatusBar1->Panel(), "Status"},
        {window.Button1, "Open Kelvora"},
        {window.Button2, "Get Status"},
        {window.Button3, "Setbit"},
        {window.Button4, "Resetbit"},
        {window.Button5, "Test 1000 cykles"},
    };
    for (const auto& [control, name] : expected) {
        EXPECT_EQ(AccessibleName(control), name) << control->objectName().toStdString();
    }
    // The names are for assistive technology only: what the window shows stays as it was.
    EXPECT_EQ(window.Label1->text(), "Label1");
    EXPECT_TRUE(window.CheckBox8->text().isEmpty());
    EXPECT_EQ(window.GroupBox1->title(), "GroupBox1");
}

TEST_F(AccessibilityTest, CommandButtonsSayWhatTheyDoInTheirTooltips) {
    TForm1& window = Window();
    QStringList tips;
    for (QPushButton* button :
         {window.Button1, window.Button2, window.Button3, window.Button4, window.Button5}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->toolTip().isEmpty());
        EXPECT_NE(button->toolTip(), button->text());
        // Ties the description to the tooltip, so the two cannot drift apart.
        EXPECT_EQ(AccessibleOf(button)->text(QAccessible::Description), button->toolTip());
        tips << button->toolTip();
    }
    // Two equal tooltips would shrink the list below five, so each button needs its own wording.
    tips.removeDuplicates();
    EXPECT_EQ(tips.size(), 5);
}

TEST_F(AccessibilityTest, LabelsAndTheStatusPanelGiveWhatTheyShowAsText) {
    script_.answerControlIn = [](const kelvora::testing::ControlRequest& request) {
        kelvora::testing::ControlAnswer answer;
        // Get Status is answered with 36, which Label1 must show later. Any other request gets
        // back the low byte of its value and then 0, so value 5 returns 5, 0; the echo test run
        // below passes on these answers.
        answer.bytes = {request.request == RequestGetStatus
                            ? std::uint8_t{36}
                            : static_cast<std::uint8_t>(request.value),
                        0};
        return answer;
    };
    OpenOneDevice();
    TForm1& window = Window();
    EXPECT_EQ(AccessibleText(window.StatusBar1->Panel()), "text of 0x00000000");

    Click(window.Button2);
    Click(window.Button5);

    EXPECT_EQ(AccessibleText(window.Label1), "36");
    EXPECT_EQ(AccessibleText(window.Label2), window.Label2->text());
    // Only the start of the result is fixed here; the full text is compared with the label's own.
    EXPECT_TRUE(window.Label2->text().startsWith("Passed Ok!  "))
        << window.Label2->text().toStdString();
    EXPECT_EQ(AccessibleName(window.Label1), "Output value");
    for (QWidget* label : {static_cast<QWidget*>(window.Label1),
                           static_cast<QWidget*>(window.StatusBar1->Panel())}) {
        QAccessibleInterface* accessible = AccessibleOf(label);
        EXPECT_EQ(accessible->role(), QAccessible::StaticText);
        EXPECT_TRUE(accessible->state().readOnly);
    }
}

TEST_F(AccessibilityTest, StatusPanelTellsWhetherItsTextIsCutOff) {
    TForm1& window = Window();
    QLabel* panel = window.StatusBar1->Panel();
    // characterRect() answers in screen coordinates, so the panel's rectangle is mapped to the
    // screen before the two are compared.
    const QRect onScreen(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    QAccessibleTextInterface* text = AccessibleOf(panel)->textInterface();
    ASSERT_NE(text, nullptr);
    struct Case {
        QString shown;
        // Whether the last character lies inside the panel; the 120 wide letters must run past its
        // edge.
        bool whole;
    };
    for (const Case& c :
         {Case{"Success.", true}, Case{"No device open. Open the device first.", true},
          Case{QString(120, QLatin1Char('W')), false}}) {
        SCOPED_TRACE(c.shown.toStdString());
        window.StatusBar1->SetPanelText(c.shown);
        const QRect first = text->characterRect(0);
        const QRect last = text->characterRect(text->characterCount() - 1);
        // Even a text that is cut off starts at the panel's left edge, so its beginning stays
        // visible.
        EXPECT_EQ(first.left(), onScreen.left());
        EXPECT_TRUE(onScreen.contains(first));
        EXPECT_EQ(onScreen.contains(last), c.whole)
            << last.x() << " in " << onScreen.x() << "+" << onScreen.width();
        EXPECT_LT(first.right(), last.left());
        // Valid offsets end at characterCount() - 1: "Success." has characters 0 to 7, and offset
        // 8 must give an empty rectangle.
        EXPECT_TRUE(text->characterRect(text->characterCount()).isEmpty());
    }
}

TEST_F(AccessibilityTest, CheckBoxesTellTheirBitsState) {
    script_.answerControlIn = [](const kelvora::testing::ControlRequest&) {
        kelvora::testing::ControlAnswer answer;
        // Bits 7 and 2 are set, so after Get Status exactly CheckBox8 and CheckBox3 must report
        // checked.
        answer.bytes = {0b1000'0100, 0};
        return answer;
    };
    OpenOneDevice();
    TForm1& window = Window();
    Click(window.Button2);
    const std::pair<QCheckBox*, bool> expected[] = {
        {window.CheckBox8, true},  {window.CheckBox7, false}, {window.CheckBox6, false},
        {window.CheckBox5, false}, {window.CheckBox4, false}, {window.CheckBox3, true},
        {window.CheckBox2, false}, {window.CheckBox1, false}};
    for (const auto& [box, checked] : expected) {
        EXPECT_EQ(AccessibleOf(box)->state().checked, checked) << box->objectName().toStdString();
    }
}

// A key that presses the focused command, and what the device must then have been sent.
struct KeyCase {
    // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    // The button's object name, by which findChild() looks it up.
    const char* button;
    Qt::Key key;
    LONG request;  // -1: the open, which sends no request to this fake
};

class KeyPressTest : public AccessibilityTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyPressTest, ReturnAndEnterPressTheFocusedButton) {
    OpenOneDevice();
    TForm1& window = Window();
    // Counted after the first open, so that a difference can come only from the key press.
    const int instancesBefore = script_.instancesMade;
    auto* button = window.findChild<QPushButton*>(GetParam().button);
    ASSERT_NE(button, nullptr);
    // A widget has the keyboard focus only while its window is active, so this comes before
    // setFocus().
    window.activateWindow();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());

    QTest::keyClick(button, GetParam().key);

    if (GetParam().request < 0) {
        EXPECT_EQ(script_.instancesMade, instancesBefore + 1) << "a new open makes a new link";
        EXPECT_TRUE(script_.controlRequests.empty());
    } else {
        ASSERT_FALSE(script_.controlRequests.empty());
        // Only the first request is compared, since a command such as the echo test may send many.
        EXPECT_EQ(script_.controlRequests.front().request, GetParam().request);
        // A command other than the open must use the existing link and make no new one.
        EXPECT_EQ(script_.instancesMade, instancesBefore);
    }
    EXPECT_EQ(PanelText(), "text of 0x00000000");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPressTest,
    ::testing::Values(KeyCase{"OpenWithReturn", "Button1", Qt::Key_Return, -1},
                      KeyCase{"OpenWithEnter", "Button1", Qt::Key_Enter, -1},
                      KeyCase{"GetStatusWithReturn", "Button2", Qt::Key_Return, RequestGetStatus},
                      KeyCase{"GetStatusWithEnter", "Button2", Qt::Key_Enter, RequestGetStatus},
                      KeyCase{"SetbitWithReturn", "Button3", Qt::Key_Return, RequestSetBit},
                      KeyCase{"ResetbitWithEnter", "Button4", Qt::Key_Enter, RequestResetBit},
                      KeyCase{"EchoTestWithReturn", "Button5", Qt::Key_Return, RequestEcho}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AccessibilityTest, ReturnInTheBitNumberPressesNoButton) {
    OpenOneDevice();
    TForm1& window = Window();
    window.activateWindow();
    window.SpinEdit1->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(window.SpinEdit1->hasFocus());

    QTest::keyClick(window.SpinEdit1, Qt::Key_Return);
    QTest::keyClick(window.SpinEdit1, Qt::Key_Enter);

    // An empty request list alone would not rule out Button1, since the open sends no request; the
    // call record is checked too.
    EXPECT_TRUE(script_.controlRequests.empty());
    EXPECT_TRUE(script_.calls.empty());
}

}  // namespace
