// SPDX-License-Identifier: MIT
#include "app/PanelStatusBar.h"

#include <QEvent>

#include "app/LabelAccessibility.h"

TPanelStatusBar::TPanelStatusBar(QWidget* parent) : QStatusBar(parent), panel_(new QLabel(this)) {
    panel_->setObjectName(QStringLiteral("Panel0"));
    MarkResultLabel(*panel_);
    // A status text is shown on one line, cut at the bar's end; it never wraps nor reads markup.
    panel_->setTextFormat(Qt::PlainText);
    panel_->setWordWrap(false);
    panel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The stretch makes the panel take every pixel the bar has.
    addWidget(panel_, 1);
    if (parent) parent->installEventFilter(this);
}

QString TPanelStatusBar::PanelText() const {
    return panel_->text();
}

void TPanelStatusBar::SetPanelText(const QString& text, bool announce) {
    if (!announce) {
        panel_->setText(text);
        return;
    }
    SetLabelTextAnnounced(*panel_, text);
}

void TPanelStatusBar::SetPanelDetail(const QString& detail) {
    panel_->setToolTip(detail);
    panel_->setAccessibleDescription(detail);
}

QString TPanelStatusBar::PanelDetail() const {
    return panel_->accessibleDescription();
}

bool TPanelStatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) AlignToParentBottom();
    return QStatusBar::eventFilter(watched, event);
}

void TPanelStatusBar::AlignToParentBottom() {
    const auto* holder = parentWidget();
    setGeometry(0, holder->height() - height(), holder->width(), height());
}
