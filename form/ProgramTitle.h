// SPDX-License-Identifier: MIT
#pragma once
// The application's title, which is also the caption of the default error report. Nothing sets
// it: it comes from the program file's name.

#include <string>

// The name of `programFile` without its folder ('/' or '\\'), cut at its first full stop, every
// character after the first in lower case (the first stays as it is): "/usr/bin/kelvora" gives
// "kelvora", "C:\\Program Files\\Kelvora\\KELVORA.EXE" gives "Kelvora".
std::string ApplicationTitleFor(const std::string& programFile);
