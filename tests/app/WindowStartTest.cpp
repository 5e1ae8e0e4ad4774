// SPDX-License-Identifier: MIT
// The window as it starts: its place, size, captions, fonts, what shows and the tab order.

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QResizeEvent>
#include <QXmlStreamReader>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/AutoSizeLabel.h"
#include "app/SpinEdit.h"
#include "tests/app/WindowFixture.h"

namespace {

// Checks the main window as it stands before any device is opened, and how its labels, tab order
// and status bar behave. The expected places, captions and visibility are read from the form
// description by ControlsOfTheForm and compared with the live widgets, whose captions CaptionOf
// fetches. Most tests take the window from the fixture, which builds and shows it on first use.
// The test of Form1 builds its own, because its event filter must be in place before construction
// begins.
class WindowStartTest : public WindowFixture {};

TEST_F(WindowStartTest, StartsAsFormOneAtItsPlaceWithItsClientArea) {
    TForm1& window = Window();
    EXPECT_EQ(Form1, &window);
    EXPECT_EQ(window.windowTitle(), "Form1");
    EXPECT_EQ(window.pos(), QPoint(192, 114));
    EXPECT_EQ(window.size(), QSize(408, 225));
    EXPECT_EQ(window.palette().color(QPalette::Window), window.palette().color(QPalette::Button));
    // QFont::family() gives the family that was asked for, not the one the system found, so this
    // holds on a machine without the font.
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
        // Installed on the application, the filter sees ChildAdded as it is sent to the parent,
        // while the window is still under construction. The cast succeeds once TForm1's own
        // constructor is running, and sawControl keeps the verdict to the first child. Returning
        // false lets the event go on to its receiver.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded && !sawControl &&
                qobject_cast<TForm1*>(watched)) {
                sawControl = true;
                formOneWasSet = Form1 == watched;
            }
            return false;
        }
    };
    // Cleared so that a pointer left by an earlier window cannot pass for this one's.
    Form1 = nullptr;
    Probe probe;
    qApp->installEventFilter(&probe);
    TForm1 window;
    qApp->removeEventFilter(&probe);
    EXPECT_TRUE(probe.sawControl);
    EXPECT_TRUE(probe.formOneWasSet);
    EXPECT_EQ(Form1, &window);
}

// A control as the form description (the .ui file the window is built from) places it.
struct FormControl {
    QString className;
    QString name;
    // Name of the widget that directly encloses this one in the form; the geometry is relative to
    // it.
    QString parent;
    QRect geometry;
    std::optional<QString> caption;  // its text, title or value, when the form gives one
    // Stays true unless the form has a visible property that says otherwise.
    bool ownVisible = true;
};

// Reads the form description at test time, so that the form's geometry is written in one place.
std::vector<FormControl> ControlsOfTheForm() {
    QFile file(QStringLiteral(KELVORA_FORM_DESCRIPTION));
    if (!file.open(QIODevice::ReadOnly)) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so the failure is recorded and an empty list returned.
        ADD_FAILURE() << "cannot read " << KELVORA_FORM_DESCRIPTION;
        return {};
    }
    QXmlStreamReader xml(&file);
    std::vector<FormControl> controls;
    std::vector<QString> open;  // the widgets around the current element, outermost first
    // Runs in step with open: the place in controls of each open widget, or SIZE_MAX for the
    // outermost one, the window, which gets no entry. Both are pushed and popped together, so
    // after a nested widget ends, the back is its parent again.
    std::vector<std::size_t> openIndex;
    QString property;
    // Gathers x, y, width and height, which arrive as separate elements, and is stored after each;
    // the control has its full place once the last is read. It is not reset between widgets, so a
    // geometry must give all four.
    QRect rect;
    while (!xml.atEnd()) {
        xml.readNext();
        const auto element = xml.name();
        if (xml.isStartElement() && element == u"widget") {
            const QString name = xml.attributes().value(QLatin1String("name")).toString();
            if (!open.empty()) {
                FormControl control;
                control.className = xml.attributes().value(QLatin1String("class")).toString();
                control.name = name;
                control.parent = open.back();
                controls.push_back(control);
            }
            open.push_back(name);
            // The window is pushed first, so its size is 1 and it gets SIZE_MAX. The first control
            // inside makes the size 2 and gets index 0.
            openIndex.push_back(open.size() > 1 ? controls.size() - 1 : SIZE_MAX);
        } else if (xml.isEndElement() && element == u"widget") {
            open.pop_back();
            openIndex.pop_back();
        } else if (xml.isStartElement() && element == u"property") {
            // Remembered because the value comes in a later element, which does not repeat the
            // property's name.
            property = xml.attributes().value(QLatin1String("name")).toString();
        } else if (xml.isStartElement() && !openIndex.empty() && openIndex.back() != SIZE_MAX) {
            FormControl& control = controls[openIndex.back()];
            const bool known = element == u"x" || element == u"y" || element == u"width" ||
                               element == u"height" || element == u"string" || element == u"bool" ||
                               element == u"number";
            // Must come before readElementText, which raises an error on an element with children.
            // Skipping a container such as rect lets the loop go on to the elements inside it.
            if (!known) continue;
            const QString text = xml.readElementText();
            if (property == u"geometry") {
                // moveLeft and moveTop shift the rectangle and keep its size, whereas setLeft
                // would change the width. For x 8 and width 105 the left edge is 8 and the width
                // 105, whichever comes first.
                if (element == u"x") rect.moveLeft(text.toInt());
                if (element == u"y") rect.moveTop(text.toInt());
                if (element == u"width") rect.setWidth(text.toInt());
                if (element == u"height") rect.setHeight(text.toInt());
                control.geometry = rect;
            } else if (property == u"text" || property == u"title" || property == u"Value") {
                control.caption = text;
            } else if (property == u"visible") {
                control.ownVisible = text == u"true";
            }
        }
    }
    // atEnd() is also true after an error, so malformed XML ends the loop and is reported here.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return controls;
}

// Push buttons and check boxes both go through QAbstractButton. A widget of another kind gives an
// empty string, which matches a form entry without a caption.
QString CaptionOf(const QWidget* control) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (const auto* box = qobject_cast<const QGroupBox*>(control)) return box->title();
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    return {};
}

TEST_F(WindowStartTest, EveryControlHasItsParentPlaceCaptionAndOwnVisibilityFromTheForm) {
    TForm1& window = Window();
    const std::vector<FormControl> controls = ControlsOfTheForm();
    // Every control the program declares, and nothing lost on the way from the file.
    ASSERT_EQ(controls.size(), 18u);
    for (const FormControl& expected : controls) {
        SCOPED_TRACE(expected.name.toStdString());
        // Searches at any depth, so controls inside the group box are found too; the parent check
        // below then pins down where they sit.
        const auto* control = window.findChild<QWidget*>(expected.name);
        ASSERT_NE(control, nullptr);
        ASSERT_NE(control->parentWidget(), nullptr);
        EXPECT_EQ(control->parentWidget()->objectName().toStdString(),
                  expected.parent.toStdString());
        ASSERT_TRUE(expected.geometry.isValid()) << "the form gives every control a place";
        if (expected.className == u"TAutoSizeLabel") {
            // A self-sizing label keeps the form's corner and takes the size of its text.
            EXPECT_EQ(control->pos(), expected.geometry.topLeft());
        } else {
            EXPECT_EQ(control->geometry(), expected.geometry);
        }
        EXPECT_EQ(CaptionOf(control).toStdString(),
                  expected.caption.value_or(QString()).toStdString());
        // isHidden() tells the control's own setting. isVisible() would be false for everything
        // inside the hidden group box, whatever the form says of the control.
        EXPECT_EQ(!control->isHidden(), expected.ownVisible);
    }
}

TEST_F(WindowStartTest, ShowsOnlyTheOpenButtonAndAnEmptyStatusBar) {
    TForm1& window = Window();
    QStringList shown;
    for (const auto* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isVisible()) shown << control->objectName();
    }
    // Sorted so that the comparison does not depend on the order in which the children were made.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"Button1", "StatusBar1"}));
    EXPECT_FALSE(window.Button2->isVisible());
    EXPECT_FALSE(window.SpinEdit1->isVisible());
    EXPECT_TRUE(window.StatusBar1->PanelText().isEmpty());
    EXPECT_EQ(window.SpinEdit1->Value(), 0);
}

TEST_F(WindowStartTest, LabelsKeepTheirCornerAndFitTheirTextWhenShown) {
    TForm1& window = Window();
    // The group box starts hidden, and a label inside it cannot become visible before the box
    // does.
    window.GroupBox1->setVisible(true);
    for (TAutoSizeLabel* label : {window.Label1, window.Label2}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QPoint corner = label->pos();
        // The commands give a label its text while it is hidden, then show it.
        label->setText("Worked");
        label->setVisible(true);
        EXPECT_EQ(label->pos(), corner);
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
    // A label shown by its own setting, hidden with the group box: it fits when the box shows.
    window.GroupBox1->setVisible(false);
    // The text changes while the box is hidden, so the label must have the new size by the time it
    // shows, not the one it had for "Worked".
    window.Label1->setText("255");
    window.GroupBox1->setVisible(true);
    EXPECT_EQ(window.Label1->size(), window.Label1->sizeHint());
    EXPECT_LT(window.Label1->width(), window.Label2->width());
}

TEST_F(WindowStartTest, TabOrderFollowsTheFormWithTheStatusBarNoStop) {
    TForm1& window = Window();
    const QStringList expected = {"Button1",   "Button2",   "CheckBox1", "CheckBox2", "CheckBox3",
                                  "CheckBox5", "CheckBox6", "CheckBox7", "CheckBox8", "CheckBox4",
                                  "Button3",   "Button4",   "SpinEdit1", "Button5"};
    QStringList chain;
    QWidget* step = window.Button1;
    // The focus chain is a ring that also holds widgets which take no focus, so the walk keeps the
    // names it expects and ends when it is back at Button1. A missing or misplaced control makes
    // the lists differ.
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
    // Lets pending layout and resize events run before the geometry is read.
    QCoreApplication::processEvents();
    // The bar keeps its height of 19, so its top is 300 - 19 = 281. The window grew from 408 to
    // 600, and the panel takes all of those 192 pixels. Button1 and GroupBox1 must not move.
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
    // colorCount() is 0 for an image without a colour table, so this bound rejects a true-colour
    // picture, which the upper bound alone would let through, as well as a two-colour one.
    EXPECT_GT(icon.colorCount(), 2);
}

}  // namespace
