// SPDX-License-Identifier: MIT
// The window as it starts: its place, size, captions, fonts, what shows and the tab order.

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QResizeEvent>

#include "app/AutoSizeLabel.h"
#include "app/SpinEdit.h"
#include "tests/app/WindowFixture.h"

namespace {

class WindowStartTest : public WindowFixture {};

TEST_F(WindowStartTest, StartsAsFormOneAtItsPlaceWithItsClientArea) {
    TForm1& window = Window();
    EXPECT_EQ(Form1, &window);
    EXPECT_EQ(window.windowTitle(), "Form1");
    EXPECT_EQ(window.pos(), QPoint(192, 114));
    EXPECT_EQ(window.size(), QSize(408, 225));
    EXPECT_EQ(window.palette().color(QPalette::Window), window.palette().color(QPalette::Button));
    EXPECT_EQ(window.font().family(), "MS Sans Serif");
    EXPECT_EQ(window.font().pointSize(), 8);
    EXPECT_EQ(window.Label2->font().family(), "MS Sans Serif");
    EXPECT_EQ(window.Label2->font().pointSize(), 14);
    EXPECT_EQ(window.Button1->font().pointSize(), 8);
}

TEST_F(WindowStartTest, FormOneIsSetBeforeTheControlsAreMade) {
    // Watches the window being built: when its first control arrives, Form1 must name it.
    struct Probe : QObject {
        bool sawControl = false;
        bool formOneWasSet = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded && !sawControl &&
                qobject_cast<TForm1*>(watched)) {
                sawControl = true;
                formOneWasSet = Form1 == watched;
            }
            return false;
        }
    };
    Form1 = nullptr;
    Probe probe;
    qApp->installEventFilter(&probe);
    TForm1 window;
    qApp->removeEventFilter(&probe);
    EXPECT_TRUE(probe.sawControl);
    EXPECT_TRUE(probe.formOneWasSet);
    EXPECT_EQ(Form1, &window);
}

struct ControlAtStart {
    const char* name;
    const char* parent;
    QRect geometry;
    const char* caption;  // nullptr: none to compare
    bool ownVisible;
};

const ControlAtStart ControlsAtStart[] = {
    {"Button1", "TForm1", {8, 8, 105, 25}, "Open Kelvora", true},
    {"StatusBar1", "TForm1", {0, 206, 408, 19}, nullptr, true},
    {"GroupBox1", "TForm1", {7, 40, 393, 161}, "GroupBox1", false},
    {"Button2", "GroupBox1", {8, 24, 75, 25}, "Get Status", true},
    {"CheckBox1", "GroupBox1", {208, 32, 17, 17}, "", false},
    {"CheckBox2", "GroupBox1", {192, 32, 17, 17}, "", false},
    {"CheckBox3", "GroupBox1", {176, 32, 17, 17}, "", false},
    {"CheckBox5", "GroupBox1", {144, 32, 17, 17}, "", false},
    {"CheckBox6", "GroupBox1", {128, 32, 17, 17}, "", false},
    {"CheckBox7", "GroupBox1", {112, 32, 17, 17}, "", false},
    {"CheckBox8", "GroupBox1", {96, 32, 17, 17}, "", false},
    {"CheckBox4", "GroupBox1", {160, 32, 17, 17}, "", false},
    {"Button3", "GroupBox1", {8, 72, 75, 25}, "Setbit", true},
    {"Button4", "GroupBox1", {136, 72, 75, 25}, "Resetbit", true},
    {"SpinEdit1", "GroupBox1", {88, 72, 41, 25}, "0", true},
    {"Button5", "GroupBox1", {8, 112, 129, 25}, "Test 1000 cykles", true},
};

QString CaptionOf(const QWidget* control) {
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (auto* box = qobject_cast<const QGroupBox*>(control)) return box->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    return {};
}

TEST_F(WindowStartTest, EveryControlHasItsParentPlaceCaptionAndOwnVisibility) {
    TForm1& window = Window();
    for (const auto& expected : ControlsAtStart) {
        SCOPED_TRACE(expected.name);
        const auto* control = window.findChild<QWidget*>(expected.name);
        ASSERT_NE(control, nullptr);
        ASSERT_NE(control->parentWidget(), nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), expected.parent);
        EXPECT_EQ(control->geometry(), expected.geometry);
        if (expected.caption) {
            EXPECT_EQ(CaptionOf(control), expected.caption);
        }
        EXPECT_EQ(!control->isHidden(), expected.ownVisible);
    }
}

TEST_F(WindowStartTest, ShowsOnlyTheOpenButtonAndAnEmptyStatusBar) {
    TForm1& window = Window();
    QStringList shown;
    for (const auto* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isVisible()) shown << control->objectName();
    }
    shown.sort();
    EXPECT_EQ(shown, QStringList({"Button1", "StatusBar1"}));
    EXPECT_FALSE(window.Button2->isVisible());
    EXPECT_FALSE(window.SpinEdit1->isVisible());
    EXPECT_TRUE(window.StatusBar1->PanelText().isEmpty());
    EXPECT_EQ(window.SpinEdit1->Value(), 0);
}

TEST_F(WindowStartTest, LabelsKeepTheirCornerAndFitTheirText) {
    TForm1& window = Window();
    for (TAutoSizeLabel* label : {window.Label1, window.Label2}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QPoint corner = label->pos();
        EXPECT_EQ(label->size(), label->sizeHint());
        const int shortWidth = label->width();
        label->setText("Passed Ok!  12345 Sek");
        EXPECT_EQ(label->pos(), corner);
        EXPECT_EQ(label->size(), label->sizeHint());
        EXPECT_GT(label->width(), shortWidth);
    }
    EXPECT_EQ(window.Label1->pos(), QPoint(232, 32));
    EXPECT_EQ(window.Label2->pos(), QPoint(144, 112));
    // The larger font makes the larger label for the same text.
    window.Label1->setText("Worked");
    window.Label2->setText("Worked");
    EXPECT_GT(window.Label2->height(), window.Label1->height());
}

TEST_F(WindowStartTest, TabOrderFollowsTheFormWithTheStatusBarNoStop) {
    TForm1& window = Window();
    const QStringList expected = {"Button1",   "Button2",   "CheckBox1", "CheckBox2", "CheckBox3",
                                  "CheckBox5", "CheckBox6", "CheckBox7", "CheckBox8", "CheckBox4",
                                  "Button3",   "Button4",   "SpinEdit1", "Button5"};
    QStringList chain;
    QWidget* step = window.Button1;
    do {
        if (expected.contains(step->objectName()) && !chain.contains(step->objectName())) {
            chain << step->objectName();
        }
        step = step->nextInFocusChain();
    } while (step != window.Button1);
    EXPECT_EQ(chain, expected);
    EXPECT_EQ(window.StatusBar1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window.GroupBox1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window.Label1->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowStartTest, StatusBarFollowsTheWindowsBottomAndItsPanelTheBarsWidth) {
    TForm1& window = Window();
    const QLabel* panel = window.StatusBar1->Panel();
    const int panelWidthBefore = panel->width();
    EXPECT_GT(panelWidthBefore, 150);  // the stored width of 150 does not hold the last panel

    window.resize(600, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.StatusBar1->geometry(), QRect(0, 281, 600, 19));
    EXPECT_EQ(panel->width(), panelWidthBefore + 192);
    EXPECT_EQ(window.Button1->geometry(), QRect(8, 8, 105, 25));
    EXPECT_EQ(window.GroupBox1->geometry(), QRect(7, 40, 393, 161));
}

TEST(ProgramIcon, IsOnePictureOf32By32In16Colours) {
    const QImage icon(":/MAINICON");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_LE(icon.colorCount(), 16);
    EXPECT_GT(icon.colorCount(), 2);
}

}  // namespace
