// SPDX-License-Identifier: MIT
#include "app/MainIcon.h"

#include <algorithm>

#include "app/MainIconPixels.h"

// Builds an indexed image from the palette and the pixel table, one row at a time.
QImage MainIcon() {
    QImage icon(MainIconSize, MainIconSize, QImage::Format_Indexed8);
    icon.setColorTable(QList<QRgb>(MainIconPalette.begin(), MainIconPalette.end()));
    for (int row = 0; row < MainIconSize; ++row) {
        const auto* const first =
            MainIconIndices.begin() + static_cast<std::ptrdiff_t>(row) * MainIconSize;
        // Each row's start comes from scanLine, as QImage may pad its lines.
        std::copy(first, first + MainIconSize, icon.scanLine(row));
    }
    return icon;
}
