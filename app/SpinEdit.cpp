// SPDX-License-Identifier: MIT
#include "app/SpinEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QToolButton>

#include "form/WholeNumber.h"

namespace {
constexpr int ArrowWidth = 15;

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType direction) {
    auto* arrow = new QToolButton(parent);
    arrow->setArrowType(direction);
    arrow->setAutoRepeat(true);
    // The arrows serve the field; the focus stays in its text.
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setCursor(Qt::ArrowCursor);
    return arrow;
}
}  // namespace

std::optional<int> WholeNumberIn(const QString& text) {
    return WholeNumberIn(std::string_view(text.toStdString()));
}

TSpinEdit::TSpinEdit(QWidget* parent)
    : QLineEdit(parent),
      upButton_(MakeArrow(this, Qt::UpArrow)),
      downButton_(MakeArrow(this, Qt::DownArrow)) {
    upButton_->setObjectName(QStringLiteral("UpButton"));
    downButton_->setObjectName(QStringLiteral("DownButton"));
    setTextMargins(0, 0, ArrowWidth, 0);
    connect(upButton_, &QToolButton::clicked, this, [this] {
        setFocus(Qt::OtherFocusReason);
        StepBy(1);
    });
    connect(downButton_, &QToolButton::clicked, this, [this] {
        setFocus(Qt::OtherFocusReason);
        StepBy(-1);
    });
    SetValue(0);
}

int TSpinEdit::Value() const {
    return WholeNumberIn(text()).value_or(minValue_);
}

long long TSpinEdit::InRange(long long value) const {
    if (value < minValue_) return minValue_;
    if (value > maxValue_) return maxValue_;
    return value;
}

void TSpinEdit::SetValue(int value) {
    setText(QString::number(InRange(value)));
}

void TSpinEdit::StepBy(int steps) {
    // In 64 bits: a typed number at the edge of int must not overflow on its way into the range.
    const long long stepped = static_cast<long long>(Value()) +
                              static_cast<long long>(steps) * static_cast<long long>(increment_);
    setText(QString::number(InRange(stepped)));
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        StepBy(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    // A menu popping up or another program taking over does not leave the field: only a move of
    // the focus to another control of the window corrects the number.
    const bool leftForAnotherControl =
        event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
    if (leftForAnotherControl) {
        // Only a number is corrected; a text that is no number stays, its value is the minimum.
        if (const auto typed = WholeNumberIn(text()); typed && InRange(*typed) != *typed) {
            SetValue(*typed);
        }
    }
    QLineEdit::focusOutEvent(event);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceArrows();
}

void TSpinEdit::PlaceArrows() {
    const int upperHeight = height() / 2;
    upButton_->setGeometry(width() - ArrowWidth, 0, ArrowWidth, upperHeight);
    downButton_->setGeometry(width() - ArrowWidth, upperHeight, ArrowWidth, height() - upperHeight);
}
