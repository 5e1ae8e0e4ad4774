// SPDX-License-Identifier: MIT
#pragma once
// A number field with up and down arrows that takes any text. Its value is the whole number in
// its text, or its minimum when the text holds none; a number outside the range stays as typed
// until the field loses the focus, and the arrows and the Up and Down keys step within the range.

#include <optional>

#include <QLineEdit>
#include <QString>

class QToolButton;

// The whole number that `text` holds (decimal, optional sign, spaces around it), if any.
std::optional<int> WholeNumberIn(const QString& text);

class TSpinEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(int Value READ Value WRITE SetValue)

  public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return minValue_; }
    void SetMinValue(int value) { minValue_ = value; }
    int MaxValue() const { return maxValue_; }
    void SetMaxValue(int value) { maxValue_ = value; }
    int Increment() const { return increment_; }
    void SetIncrement(int value) { increment_ = value; }

    // Read from the text each time: what the user typed counts, even before the field is left.
    int Value() const;
    // Shows `value` brought into the range.
    void SetValue(int value);
    // Moves the value by `steps` increments, within the range.
    void StepBy(int steps);

    QToolButton* UpButton() const { return upButton_; }
    QToolButton* DownButton() const { return downButton_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    long long InRange(long long value) const;
    void PlaceArrows();

    int minValue_ = 0;
    int maxValue_ = 0;
    int increment_ = 1;
    QToolButton* upButton_;
    QToolButton* downButton_;
};
