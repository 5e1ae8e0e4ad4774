// SPDX-License-Identifier: MIT
#include "tests/win32/RunningWindow.h"

#include <array>

#include "win32/ControlIds.h"

namespace {
constexpr char BusVariable[] = "KELVORA_VIRTUAL_DEVICE";
constexpr UINT AnswerWithinMs = 100;
// No step of the walkthrough takes a minute: a silent device's one timeout is 5 s.
constexpr int IdleChecks = 600;

struct Search {
    DWORD process = 0;
    HWND found = nullptr;
};

BOOL CALLBACK FindForm(HWND window, LPARAM searched) {
    auto* search = reinterpret_cast<Search*>(searched);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    std::array<char, 32> className{};
    GetClassNameA(window, className.data(), static_cast<int>(className.size()));
    if (owner == search->process && std::string(className.data()) == "TForm1" &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool CallComponentEntry(const char* dll, const char* entry) {
    HMODULE component = LoadLibraryA(dll);
    if (!component) return false;
    using Registration = HRESULT(__stdcall*)();
    auto call =
        reinterpret_cast<Registration>(reinterpret_cast<void*>(GetProcAddress(component, entry)));
    const bool done = call && SUCCEEDED(call());
    FreeLibrary(component);
    return done;
}

TRunningWindow::TRunningWindow(const std::string& program, const std::string& busOptions) {
    SetEnvironmentVariableA(BusVariable, busOptions.empty() ? nullptr : busOptions.c_str());
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process_)) {
        return;
    }
    WaitForInputIdle(process_.hProcess, 30000);
    Search search{process_.dwProcessId, nullptr};
    for (int attempt = 0; attempt < 300 && !search.found; ++attempt) {
        EnumWindows(FindForm, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    form_ = search.found;
    if (form_) thread_ = GetWindowThreadProcessId(form_, nullptr);
}

TRunningWindow::~TRunningWindow() {
    if (!process_.hProcess) return;
    if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0)
        TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND TRunningWindow::Control(int id) const {
    if (HWND onForm = GetDlgItem(form_, id)) return onForm;
    return GetDlgItem(GetDlgItem(form_, kelvora::win32::GroupBox1Id), id);
}

std::string TRunningWindow::TextOf(HWND window) {
    std::array<char, 1024> text{};
    DWORD_PTR copied = 0;
    // WM_GETTEXT crosses to the other program with its buffer; a status bar gives its first panel.
    SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_NORMAL, 5000, &copied);
    return text.data();
}

std::vector<SeenBox> TRunningWindow::Click(int buttonId) {
    // Sent, not posted: the check for idleness below is a sent message too, and comes after it.
    SendNotifyMessageA(Control(buttonId), BM_CLICK, 0, 0);
    return AnswerUntilIdle();
}

std::string TRunningWindow::RunEchoTest() {
    const HWND label = Control(kelvora::win32::Label2Id);
    SendNotifyMessageA(Control(kelvora::win32::Button5Id), BM_CLICK, 0, 0);
    // A silent device's one timeout is 5 s; no run here takes a minute.
    for (int check = 0; check < 600; ++check) {
        const std::string shown = TextOf(label);
        if (shown != "Label2" && shown != "Worked") {
            AnswerUntilIdle();
            return shown;
        }
        Sleep(100);
    }
    return "no verdict within a minute";
}

int TRunningWindow::Close() {
    SendNotifyMessageA(form_, WM_CLOSE, 0, 0);
    AnswerUntilIdle();
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return -1;
    DWORD exitCode = 1;
    GetExitCodeProcess(process_.hProcess, &exitCode);
    return static_cast<int>(exitCode);
}

std::vector<SeenBox> TRunningWindow::AnswerUntilIdle() {
    std::vector<SeenBox> seen;
    HWND answered = nullptr;
    int quietChecks = 0;
    for (int check = 0; check < IdleChecks && quietChecks < 2; ++check) {
        if (HWND box = FindMessageBox(thread_)) {
            quietChecks = 0;
            if (box != answered) {
                seen.push_back({TextOf(box), MessageBoxText(box), false});
                answered = box;
                if (BoxShown) BoxShown(box);
            }
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            Sleep(20);
            continue;
        }
        // Answered at once only when no handler runs: a handler that runs holds the thread, and
        // a modal box would have shown above. The echo test lets pending messages through once
        // before its run, which answers one such check: so two in a row, none in between late.
        DWORD_PTR result = 0;
        if (!IsWindow(form_) ||
            SendMessageTimeoutA(form_, WM_NULL, 0, 0, SMTO_NORMAL, AnswerWithinMs, &result)) {
            ++quietChecks;
        } else {
            quietChecks = 0;
        }
    }
    if (quietChecks < 2) seen.push_back({"", "the window did not become idle", true});
    return seen;
}
