// SPDX-License-Identifier: MIT
// Starts an installed kelvora.exe, waits until its window shows, checks its caption, closes it
// as the user does and checks that the program ends with 0; then that the file holds its icon.
//   kelvora_installed_window_check PATH-TO-KELVORA.EXE

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
    DWORD process = 0;
    HWND found = nullptr;
};

BOOL CALLBACK FindForm(HWND window, LPARAM searched) {
    auto* search = reinterpret_cast<Search*>(searched);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner == search->process && std::string(className) == "TForm1" && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int Fail(const char* what) {
    std::fprintf(stderr, "kelvora_installed_window_check: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: kelvora_installed_window_check PATH-TO-KELVORA.EXE");
    std::string commandLine = std::string("\"") + argv[1] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return Fail("the program does not start");
    }
    // Once it waits for input, its window exists; shown a little later at most.
    WaitForInputIdle(started.hProcess, 30000);
    Search search{started.dwProcessId, nullptr};
    for (int attempt = 0; attempt < 100 && !search.found; ++attempt) {
        EnumWindows(FindForm, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    int failures = 0;
    if (!search.found) {
        failures += Fail("no window TForm1 shows");
    } else {
        char caption[64] = {};
        GetWindowTextA(search.found, caption, sizeof caption);
        if (std::string(caption) != "Form1") failures += Fail("the caption is not Form1");
        PostMessageA(search.found, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(started.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 1);
        failures += Fail("the program did not end after its window closed");
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(started.hProcess, &exitCode);
    if (exitCode != 0) failures += Fail("the program did not end with 0");
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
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
