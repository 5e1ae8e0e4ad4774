// SPDX-License-Identifier: MIT
// The bit-number field: any text goes in, the value is read from the text, numbers out of range
// are corrected when the field is left, and stepping stays within the range.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QTest>
#include <QToolButton>

#include "app/SpinEdit.h"

namespace {

// Checks TSpinEdit with the range 0 to 7: how its text is read, what losing the focus does to the
// text, and how keys and arrow buttons step it. The fixture holds the field but is no gtest class
// itself; the suites below inherit it beside TestWithParam, so each case starts with a fresh field
// showing 0. Text goes in through setText, which lets a number out of range stand until the focus
// goes or a step is made.
class SpinEditFixture {
  protected:
    SpinEditFixture() {
        spin_.SetMinValue(0);
        spin_.SetMaxValue(7);
        spin_.SetIncrement(1);
        spin_.SetValue(0);
    }

    // Hands the event straight to the field, which is never shown here, so no window system has to
    // give or take real focus. sendEvent returns after the handler has run, so the text can be
    // checked at once.
    void LoseFocus(Qt::FocusReason reason) {
        QFocusEvent focusOut(QEvent::FocusOut, reason);
        QApplication::sendEvent(&spin_, &focusOut);
    }

    TSpinEdit spin_;
};

struct ValueCase {
    QString text;
    int value;
};

class SpinEditValue : public SpinEditFixture, public ::testing::TestWithParam<ValueCase> {};

// Value() does not clamp: "9" reads as 9 and "-3" as -3 although the range is 0 to 7. Text that is
// no whole number, or one too large for an int such as "99999999999", reads as the minimum, 0.
TEST_P(SpinEditValue, IsTheWholeNumberInTheTextElseTheMinimum) {
    spin_.setText(GetParam().text);
    EXPECT_EQ(spin_.Value(), GetParam().value);
    EXPECT_EQ(spin_.text(), GetParam().text);  // reading does not correct
}

INSTANTIATE_TEST_SUITE_P(Texts, SpinEditValue,
                         ::testing::Values(ValueCase{"0", 0}, ValueCase{"3", 3}, ValueCase{"7", 7},
                                           ValueCase{"9", 9}, ValueCase{"-3", -3},
                                           ValueCase{"+2", 2}, ValueCase{" 4 ", 4},
                                           ValueCase{"", 0}, ValueCase{"abc", 0},
                                           ValueCase{"3.5", 0}, ValueCase{"0x5", 0},
                                           ValueCase{"5a", 0}, ValueCase{"99999999999", 0},
                                           ValueCase{"2147483647", 2147483647}));

struct FocusLossCase {
    QString typed;
    QString afterwards;
};

class SpinEditFocusLoss : public SpinEditFixture, public ::testing::TestWithParam<FocusLossCase> {};

// Text that is no number stays as typed: "abc" is still "abc" afterwards, although Value() reads
// it as 0.
TEST_P(SpinEditFocusLoss, CorrectsANumberOutOfRangeToTheNearerBound) {
    spin_.setText(GetParam().typed);
    LoseFocus(Qt::TabFocusReason);
    EXPECT_EQ(spin_.text(), GetParam().afterwards);
}

// Runs on the same cases but expects the typed text back, so "9" stays "9" while a popup has the
// focus.
TEST_P(SpinEditFocusLoss, LeavesTheTextAloneForAMenuThatPopsUp) {
    spin_.setText(GetParam().typed);
    LoseFocus(Qt::PopupFocusReason);
    EXPECT_EQ(spin_.text(), GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(Texts, SpinEditFocusLoss,
                         ::testing::Values(FocusLossCase{"9", "7"}, FocusLossCase{"12345", "7"},
                                           FocusLossCase{"-3", "0"}, FocusLossCase{"5", "5"},
                                           FocusLossCase{"0", "0"}, FocusLossCase{"7", "7"},
                                           FocusLossCase{"abc", "abc"}, FocusLossCase{"", ""}));

enum class Stepper { Key, Arrow };

struct StepCase {
    QString text;
    int direction;  // +1 up, -1 down
    QString afterwards;
};

class SpinEditStep : public SpinEditFixture,
                     public ::testing::TestWithParam<std::tuple<Stepper, StepCase>> {};

// The step is taken first and the result clamped afterwards: "9" down is 8, shown as 7, where
// clamping first would give 6. "abc" counts as 0, so up gives 1. Stepping up from 2147483647 must
// end at 7 without overflowing int.
TEST_P(SpinEditStep, MovesByOneWithinTheRange) {
    const auto& [stepper, step] = GetParam();
    spin_.setText(step.text);
    if (stepper == Stepper::Key) {
        QTest::keyClick(&spin_, step.direction > 0 ? Qt::Key_Up : Qt::Key_Down);
    } else {
        (step.direction > 0 ? spin_.UpButton() : spin_.DownButton())->click();
    }
    EXPECT_EQ(spin_.text(), step.afterwards);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SpinEditStep,
    ::testing::Combine(::testing::Values(Stepper::Key, Stepper::Arrow),
                       ::testing::Values(StepCase{"0", +1, "1"}, StepCase{"3", +1, "4"},
                                         StepCase{"3", -1, "2"}, StepCase{"7", +1, "7"},
                                         StepCase{"0", -1, "0"}, StepCase{"abc", +1, "1"},
                                         StepCase{"", -1, "0"}, StepCase{"9", -1, "7"},
                                         StepCase{"9", +1, "7"}, StepCase{"-3", +1, "0"},
                                         StepCase{"2147483647", +1, "7"})));

TEST(SpinEdit, TakesAnyTextThatIsTyped) {
    TSpinEdit spin;
    spin.SetMaxValue(7);
    spin.clear();
    // Key events pass through the field's own input handling, which setText would bypass, so a
    // filter on typed characters would show up here.
    QTest::keyClicks(&spin, "x9 y");
    EXPECT_EQ(spin.text(), "x9 y");
    EXPECT_EQ(spin.Value(), 0);
}

TEST(SpinEdit, SetValueShowsTheValueInRange) {
    TSpinEdit spin;
    spin.SetMaxValue(7);
    spin.SetValue(5);
    EXPECT_EQ(spin.text(), "5");
    // Unlike setText, SetValue clamps at once: 8 becomes 7 and -1 becomes 0. The lower bound is
    // the field's default minimum, since the test sets just the maximum.
    spin.SetValue(8);
    EXPECT_EQ(spin.text(), "7");
    spin.SetValue(-1);
    EXPECT_EQ(spin.text(), "0");
}

}  // namespace
