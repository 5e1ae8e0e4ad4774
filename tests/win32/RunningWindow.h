// SPDX-License-Identifier: MIT
#pragma once
// The real kelvora.exe as another program drives it: started with the stand-in bus that the test
// describes, its controls found by their IDs and read with WM_GETTEXT, its buttons pressed with
// BM_CLICK, its modal boxes found on its thread with EnumThreadWindows and answered with OK, and
// closed with WM_CLOSE. Every wait has a deadline.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/win32/DialogAnswerer.h"

// Calls the registration entry `entry` (DllRegisterServer, DllUnregisterServer) of the
// component `dll`, as regsvr32 does; true when it succeeded.
bool CallComponentEntry(const char* dll, const char* entry);

class TRunningWindow {
  public:
    // Starts `program` with KELVORA_VIRTUAL_DEVICE set to `busOptions` (empty: one Kelvora) and
    // waits until its window shows.
    TRunningWindow(const std::string& program, const std::string& busOptions);
    TRunningWindow(const TRunningWindow&) = delete;
    TRunningWindow& operator=(const TRunningWindow&) = delete;
    ~TRunningWindow();

    HWND Form() const { return form_; }
    // A control of the window or of its group box, by its ID (win32/ControlIds.h).
    HWND Control(int id) const;
    static std::string TextOf(HWND window);
    static bool Shown(HWND window) { return IsWindowVisible(window) != FALSE; }

    // Presses the button and returns, once the window takes messages again, the boxes it opened.
    std::vector<SeenBox> Click(int buttonId);
    // Presses the echo test's button and waits until Label2 shows a verdict: during the run the
    // window answers a few messages (its pass over pending ones), so idleness does not tell.
    std::string RunEchoTest();
    // Asks the window to close; returns the program's exit code, or -1 when it did not end.
    int Close();

    // Told of each modal box once it shows, before it is answered.
    std::function<void(HWND box)> BoxShown;

  private:
    std::vector<SeenBox> AnswerUntilIdle();

    PROCESS_INFORMATION process_{};
    HWND form_ = nullptr;
    DWORD thread_ = 0;
};
