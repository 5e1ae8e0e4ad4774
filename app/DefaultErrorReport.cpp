// SPDX-License-Identifier: MIT
#include "app/DefaultErrorReport.h"

#include <QApplication>
#include <QMessageBox>

#include "app/ApplicationTitle.h"

void ShowDefaultErrorReport(const std::string& message) {
    QMessageBox report(QMessageBox::Critical, ApplicationTitle(),
                       QString::fromStdString(ErrorReportText(message)), QMessageBox::Ok,
                       QApplication::activeWindow());
    // A failure's text is shown as written, never read as markup.
    report.setTextFormat(Qt::PlainText);
    report.exec();
}

void RunHandler(const std::function<void()>& handler) noexcept {
    RunFormHandler(handler, ShowDefaultErrorReport);
}
