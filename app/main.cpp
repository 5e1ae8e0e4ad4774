// SPDX-License-Identifier: MIT
// The process: the application object with COM for its thread, the component registered as an
// installed one would be, the main window, the message loop, and the way back out.

#include <cstdio>

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "app/ApplicationTitle.h"
#include "app/DisplayCheck.h"
#include "app/MainIcon.h"
#include "app/OpenFilesLimit.h"
#include "app/Unit1.h"
#include "platform/com/Com.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"

int main(int /*argc*/, char* argv[]) {
    if (const std::string missing = MissingDisplayMessage(DisplaySettingsFromEnvironment());
        !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    // Every open keeps its device: take every file the system allows, not the low soft limit.
    if (const std::string failed = RaiseOpenFilesLimit(); !failed.empty())
        std::fprintf(stderr, "kelvora: cannot raise the limit of open files: %s\n", failed.c_str());
    // The program reads no command line, so Qt sees none either: only the program's name.
    int argumentCount = 1;
    char* arguments[] = {argv[0], nullptr};
    // A display that is named but does not answer ends the start in one line, not in Qt's abort.
    WatchWindowSystemStart(DisplaySettingsFromEnvironment());
    QApplication application(argumentCount, arguments);
    EndWindowSystemWatch();
    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    QApplication::setApplicationName(ApplicationTitle());
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVORA_APP_ID));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(MainIcon())));

    // A registration that fails leaves the component missing, which the open reports.
    DWORD componentCookie = 0;
    const bool componentRegistered = SUCCEEDED(RegisterUSBIOComponent(&componentCookie));
    {
        // The window, its controls and every driver link go before the component and COM.
        TForm1 mainWindow;
        mainWindow.show();
        QApplication::exec();
    }
    if (componentRegistered) RevokeUSBIOComponent(componentCookie);
    if (comInitialised) CoUninitialize();
    return 0;
}
