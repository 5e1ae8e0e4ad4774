// SPDX-License-Identifier: MIT
// GoogleTest with a QApplication around the tests. Listing the tests (CTest's discovery) needs
// no application object, and so no display.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
