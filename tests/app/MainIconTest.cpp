// SPDX-License-Identifier: MIT
// The icon the program builds from its decoded pixels is the installed picture, pixel for pixel.

#include "app/MainIcon.h"

#include <gtest/gtest.h>

namespace {

TEST(MainIcon, IsThePictureOfTheIconFilePixelForPixel) {
    const QImage built = MainIcon();
    const QImage file(":/MAINICON");
    ASSERT_FALSE(file.isNull());
    ASSERT_EQ(built.size(), file.size());
    EXPECT_LE(built.colorCount(), 16);
    const QImage builtArgb = built.convertToFormat(QImage::Format_ARGB32);
    const QImage fileArgb = file.convertToFormat(QImage::Format_ARGB32);
    int transparent = 0;
    for (int y = 0; y < built.height(); ++y) {
        for (int x = 0; x < built.width(); ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            // The file's transparent pixels may carry any colour; only their alpha counts.
            const QRgb want = fileArgb.pixel(x, y);
            const QRgb got = builtArgb.pixel(x, y);
            ASSERT_EQ(qAlpha(got), qAlpha(want));
            if (qAlpha(want) == 0) {
                ++transparent;
                continue;
            }
            ASSERT_EQ(got, want);
        }
    }
    // The background is see-through, not painted in its key colour.
    EXPECT_GT(transparent, 0);
}

}  // namespace
