// SPDX-License-Identifier: MIT
// Starts an installed kelvora.exe, waits until its window shows, checks its caption, closes it
// as the user does and checks that the program ends with 0; then that the file holds its icon.
//   kelvora_installed_window_check PATH-TO-KELVORA.EXE

#include <windows.h>

#include <cstdio>

#include "tests/win32/RunningWindow.h"

namespace {
int Fail(const char* what) {
    std::fprintf(stderr, "kelvora_installed_window_check: %s\n", what);
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: kelvora_installed_window_check PATH-TO-KELVORA.EXE");
    int failures = 0;
    {
        TRunningWindow window(argv[1], "");
        if (!window.Form()) return Fail("no window TForm1 shows");
        if (TRunningWindow::TextOf(window.Form()) != "Form1")
            failures += Fail("the caption is not Form1");
        if (window.Close() != 0) failures += Fail("the program did not end with 0 on its close");
    }
    // The program's icon, which its window class takes: MAINICON, 32 x 32.
    if (HMODULE file = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        if (!LoadImageA(file, "MAINICON", IMAGE_ICON, 32, 32, 0)) failures += Fail("no MAINICON");
        FreeLibrary(file);
    } else {
        failures += Fail("the program file cannot be read");
    }
    if (failures == 0) std::printf("the installed window showed as Form1 and closed with 0\n");
    return failures == 0 ? 0 : 1;
}
