// SPDX-License-Identifier: MIT
#include "app/AutoSizeLabel.h"

#include <QEvent>
#include <QShowEvent>

#include "app/LabelAccessibility.h"

TAutoSizeLabel::TAutoSizeLabel(QWidget* parent) : QLabel(parent) {
    // The window's self-sizing labels are its result labels.
    MarkResultLabel(*this);
}

void TAutoSizeLabel::setText(const QString& text) {
    SetLabelTextAnnounced(*this, text);
    FitToTextOnceShown();
}

void TAutoSizeLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) FitToTextOnceShown();
}

void TAutoSizeLabel::showEvent(QShowEvent* event) {
    // Before the first paint: it shows at its new size.
    if (fitPending_) FitToText();
    QLabel::showEvent(event);
}

void TAutoSizeLabel::FitToTextOnceShown() {
    // Hidden also while the group box around it is: it gets a show event when that one shows.
    if (isVisible())
        FitToText();
    else
        fitPending_ = true;
}

void TAutoSizeLabel::FitToText() {
    fitPending_ = false;
    // resize() keeps the top-left corner, which adjustSize() does not promise for every widget.
    resize(sizeHint());
}
