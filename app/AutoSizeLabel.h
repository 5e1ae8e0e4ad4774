// SPDX-License-Identifier: MIT
#pragma once
// A label that fits itself to its text whenever the text or the font changes, keeping its left
// and top edges where the form put them.

#include <QLabel>

class TAutoSizeLabel : public QLabel {
    Q_OBJECT

  public:
    explicit TAutoSizeLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText so that every caption change, the form's own included, refits.
    void setText(const QString& text);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FitToText();
};
