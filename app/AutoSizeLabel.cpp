// SPDX-License-Identifier: MIT
#include "app/AutoSizeLabel.h"

#include <QEvent>

TAutoSizeLabel::TAutoSizeLabel(QWidget* parent) : QLabel(parent) {}

void TAutoSizeLabel::setText(const QString& text) {
    QLabel::setText(text);
    FitToText();
}

void TAutoSizeLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) FitToText();
}

void TAutoSizeLabel::FitToText() {
    // resize() keeps the top-left corner, which adjustSize() does not promise for every widget.
    resize(sizeHint());
}
