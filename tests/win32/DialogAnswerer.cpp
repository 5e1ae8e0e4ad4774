// SPDX-License-Identifier: MIT
#include "tests/win32/DialogAnswerer.h"

#include <array>

namespace {
// The static text of a message box has this control ID.
constexpr int MessageBoxTextId = 0xFFFF;
// The timer period, and so roughly the delay before a new box is noticed and between repeated OKs
// to one that stays open.
constexpr UINT PollMs = 20;

struct Answering {
    std::vector<SeenBox> seen;
    DWORD deadlineMs = 0;
    DWORD shownSince = 0;
    HWND current = nullptr;
    std::function<void(HWND)> onSeen;
};

// A timer procedure receives no user data, so Poll reaches its state through this pointer. It
// refers to a local of AnsweringBoxes and is null except while a step runs.
Answering* answering = nullptr;

std::string TextOf(HWND window) {
    std::array<char, 1024> text{};
    GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    return text.data();
}

BOOL CALLBACK FindBox(HWND window, LPARAM found) {
    std::array<char, 16> className{};
    GetClassNameA(window, className.data(), static_cast<int>(className.size()));
    if (std::string(className.data()) == "#32770" && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK Poll(HWND /*window*/, UINT /*message*/, UINT_PTR /*id*/, DWORD now) {
    if (!answering) return;
    HWND box = FindMessageBox(GetCurrentThreadId());
    if (!box) return;
    // A box can outlive several ticks before it handles the posted OK, so it is recorded and
    // reported on the first one only.
    if (box != answering->current) {
        answering->current = box;
        answering->shownSince = now;
        answering->seen.push_back({TextOf(box), MessageBoxText(box), false});
        if (answering->onSeen) {
            UpdateWindow(box);
            answering->onSeen(box);
        }
    }
    // The unsigned difference stays right when the tick count wraps: shown at 0xFFFFFFF0 and
    // polled at 0x10 gives 32 ms.
    if (now - answering->shownSince > answering->deadlineMs) {
        answering->seen.back().closedByForce = true;
        // Works because the timer runs on the thread that owns the box; another thread could not
        // destroy it.
        DestroyWindow(box);
        return;
    }
    // OK, as the user presses it.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}
}  // namespace

HWND FindMessageBox(DWORD thread) {
    HWND box = nullptr;
    EnumThreadWindows(thread, FindBox, reinterpret_cast<LPARAM>(&box));
    return box;
}

std::string MessageBoxText(HWND box) {
    // Through WM_GETTEXT, which also reaches a box of another program.
    std::array<char, 1024> text{};
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(GetDlgItem(box, MessageBoxTextId), WM_GETTEXT, text.size(),
                        reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000, &copied);
    return text.data();
}

std::vector<SeenBox> AnsweringBoxes(const std::function<void()>& step, DWORD deadlineMs,
                                    const std::function<void(HWND box)>& seen) {
    Answering state;
    state.deadlineMs = deadlineMs;
    state.onSeen = seen;
    answering = &state;
    // Without a window the system picks the timer's ID and ignores the one passed, so KillTimer
    // needs the returned value.
    const UINT_PTR timer = SetTimer(nullptr, 0, PollMs, Poll);
    step();
    KillTimer(nullptr, timer);
    answering = nullptr;
    return state.seen;
}
