// SPDX-License-Identifier: MIT
#pragma once
// Answers the modal dialogs that a click opens, as the user would, and keeps what each showed.
// Arm it before the click: the click returns only once every dialog it opened is closed. A
// dialog that cannot be answered is closed by force at the deadline and marked, so that a broken
// test fails instead of hanging.

#include <chrono>
#include <vector>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

struct SeenDialog {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    QPoint centre;        // of the dialog with its frame
    QPoint screenCentre;  // of the screen's available area
    bool closedByForce = false;
};

class ModalDialogAnswerer : public QObject {
  public:
    explicit ModalDialogAnswerer(std::chrono::milliseconds deadline = std::chrono::seconds(20));

    const std::vector<SeenDialog>& Seen() const { return seen_; }

  private:
    void Poll();

    std::chrono::milliseconds deadline_;
    QTimer poll_;
    QElapsedTimer shownFor_;
    QPointer<QWidget> current_;
    std::vector<SeenDialog> seen_;
};
