// SPDX-License-Identifier: MIT
#pragma once
// The program's icon "MAINICON", built from its decoded pixels in the program itself: reading an
// image file would have Qt look through its image format plugins and the file's time before the
// window is mapped.

#include <QImage>

// 32 x 32, the 16 colours of its palette, transparent where the drawing has no colour.
QImage MainIcon();
