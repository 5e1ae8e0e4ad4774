// SPDX-License-Identifier: MIT
#pragma once
// A label that fits itself to its text, keeping its left and top edges where the form put them:
// when it shows, and whenever its text or font changes while it shows. A hidden label keeps its
// size until it shows, as nobody sees it: measuring its text would make its font ready for
// nothing, which for the echo verdict's larger font costs the window's start-up a second font.

#include <QLabel>

class QShowEvent;

class TAutoSizeLabel : public QLabel {
    Q_OBJECT

  public:
    explicit TAutoSizeLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText so that every caption change, the form's own included, refits.
    void setText(const QString& text);

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void FitToTextOnceShown();
    void FitToText();

    bool fitPending_ = false;
};
