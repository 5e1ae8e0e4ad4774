// SPDX-License-Identifier: MIT
// The yardstick for the program's start-up: a Qt Widgets program that shows one window of the
// main window's size and ends when that window is closed, and does nothing else. With --with-text
// the window shows one line of text, which is what starts Qt's font system before the window is
// mapped: the second yardstick, for what any window with text costs.

#include <cstring>

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[]) {
    const bool withText = argc > 1 && std::strcmp(argv[1], "--with-text") == 0;
    int qtArgumentCount = 1;
    QApplication application(qtArgumentCount, argv);
    QWidget window;
    window.resize(408, 225);
    window.setWindowTitle(QStringLiteral("Minimal"));
    if (withText) new QLabel(QStringLiteral("Open Kelvora"), &window);
    window.show();
    return QApplication::exec();
}
