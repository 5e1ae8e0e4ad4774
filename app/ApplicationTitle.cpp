// SPDX-License-Identifier: MIT
#include "app/ApplicationTitle.h"

#include <QCoreApplication>

// Works on the path's text alone, from its last slash to the next full stop.
QString ApplicationTitleFor(const QString& programFile) {
    // With no slash, lastIndexOf gives -1 and the cut starts at 0.
    QString name = programFile.mid(programFile.lastIndexOf(QLatin1Char('/')) + 1);
    if (const auto fullStop = name.indexOf(QLatin1Char('.')); fullStop >= 0)
        name.truncate(fullStop);
    if (name.isEmpty()) return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() {
    return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}
