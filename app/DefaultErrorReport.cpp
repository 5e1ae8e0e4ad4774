// SPDX-License-Identifier: MIT
#include "app/DefaultErrorReport.h"

#include <cstdio>
#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "app/ApplicationTitle.h"

namespace {
constexpr char UnknownFailureMessage[] = "A failure of unknown kind";
}

std::string ErrorReportText(const std::string& message) {
    if (message.empty()) return message;
    // Compared as unsigned codes: the lead byte of a multi-byte character counts as above '.'.
    const auto last = static_cast<unsigned char>(message.back());
    if (last > static_cast<unsigned char>('.')) return message + '.';
    return message;
}

void ShowDefaultErrorReport(const std::string& message) {
    QMessageBox report(QMessageBox::Critical, ApplicationTitle(),
                       QString::fromStdString(ErrorReportText(message)), QMessageBox::Ok,
                       QApplication::activeWindow());
    // A failure's text is shown as written, never read as markup.
    report.setTextFormat(Qt::PlainText);
    report.exec();
}

void RunHandler(const std::function<void()>& handler) noexcept {
    std::string failure;
    try {
        handler();
        return;
    } catch (const std::exception& raised) {
        failure = raised.what();
    } catch (...) {
        failure = UnknownFailureMessage;
    }
    try {
        ShowDefaultErrorReport(failure);
    } catch (...) {
        // The report itself failed (out of memory, most likely): the terminal is all that is left.
        std::fprintf(stderr, "%s\n", ErrorReportText(failure).c_str());
    }
}
