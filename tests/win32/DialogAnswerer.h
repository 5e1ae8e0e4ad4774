// SPDX-License-Identifier: MIT
#pragma once
// Answers the modal message boxes that a step of a test opens on this thread, as the user would
// (OK), and keeps what each showed. The boxes are found with EnumThreadWindows from a thread
// timer, which runs inside their modal loops; one that is still open at the deadline is closed
// by force and marked, so that a broken test fails instead of hanging.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct SeenBox {
    std::string title;
    std::string text;
    bool closedByForce = false;
};

// The message box that shows on `thread`, if any.
HWND FindMessageBox(DWORD thread);
// The text of a message box.
std::string MessageBoxText(HWND box);

// Runs `step` and returns the boxes it opened, in order. `seen`, when given, is told of each box
// once it is drawn, before it is answered.
std::vector<SeenBox> AnsweringBoxes(const std::function<void()>& step, DWORD deadlineMs = 20000,
                                    const std::function<void(HWND box)>& seen = nullptr);
