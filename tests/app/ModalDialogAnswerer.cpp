// SPDX-License-Identifier: MIT
#include "tests/app/ModalDialogAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>

// Looks for an active modal widget every 10 ms. This works while a click is held up in a dialog,
// because the dialog's own event loop keeps the timer running. A new dialog is recorded and
// answered; one that stays is closed by force after the deadline.
ModalDialogAnswerer::ModalDialogAnswerer(std::chrono::milliseconds deadline) : deadline_(deadline) {
    poll_.setInterval(std::chrono::milliseconds(10));
    connect(&poll_, &QTimer::timeout, this, &ModalDialogAnswerer::Poll);
    poll_.start();
}

void ModalDialogAnswerer::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (modal == current_) {
        // Answered already and still there: give it until the deadline, then close it by force.
        if (shownFor_.elapsed() < deadline_.count()) return;
        // The last entry belongs to this dialog, as each newly met one is appended in the same
        // poll that makes it current.
        seen_.back().closedByForce = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        return;
    }
    // Remembered before the answer, so that the next poll does not record and press again. The
    // QPointer becomes null once the dialog is destroyed.
    current_ = modal;
    shownFor_.start();

    SeenDialog seen;
    seen.title = modal->windowTitle();
    seen.centre = modal->frameGeometry().center();
    if (const QScreen* screen = modal->screen()) {
        seen.screenCentre = screen->availableGeometry().center();
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        seen_.push_back(seen);
        modal->close();
        return;
    }
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons())
        seen.buttons << button->text();
    if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
    if (box->escapeButton()) seen.escapeButton = box->escapeButton()->text();
    // Stored before the press, since the click may open a further dialog whose entry must come
    // later.
    seen_.push_back(seen);

    // The user presses the default button, or the only one there is.
    QAbstractButton* answer = box->defaultButton();
    if (!answer && !box->buttons().isEmpty()) answer = box->buttons().first();
    if (answer) {
        answer->click();
    } else {
        box->reject();
    }
}
