// SPDX-License-Identifier: MIT
#include "app/ApplicationTitle.h"

#include <QCoreApplication>

#include "form/ProgramTitle.h"

QString ApplicationTitleFor(const QString& programFile) {
    return QString::fromStdString(::ApplicationTitleFor(programFile.toStdString()));
}

QString ApplicationTitle() {
    return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}
