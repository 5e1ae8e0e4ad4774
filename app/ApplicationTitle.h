// SPDX-License-Identifier: MIT
#pragma once
// The application's title, which is also the caption of the default error report. Nothing sets
// it: it comes from the program file's name.

#include <QString>

// The name of `programFile` without its folder, cut at its first full stop, every character
// after the first in lower case (the first stays as it is): "/usr/bin/kelvora" gives "kelvora".
QString ApplicationTitleFor(const QString& programFile);

// The title of the running program; needs the application object.
QString ApplicationTitle();
