// SPDX-License-Identifier: MIT
#include "app/ErrorDialog.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

// Qt places a dialog over its parent window; this one belongs to the screen's centre.
class TScreenCentredMessageBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        // The message box takes its final size here.
        QMessageBox::showEvent(event);
        if (const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen()) {
            QRect placed = frameGeometry();
            placed.moveCenter(shown->availableGeometry().center());
            move(placed.topLeft());
        }
    }
};

}  // namespace

void ShowErrorDialog(const std::string& message) {
    TScreenCentredMessageBox dialog(QMessageBox::Critical, QStringLiteral("Error"),
                                    QString::fromStdString(message));
    dialog.setTextFormat(Qt::PlainText);
    QPushButton* ok = dialog.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    dialog.setDefaultButton(ok);
    dialog.setEscapeButton(ok);
    dialog.exec();
}
