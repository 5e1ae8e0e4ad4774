// SPDX-License-Identifier: MIT
// Start-up to a shown window under Wine: kelvora.exe against the minimal Win32 window with one
// line of text, by turns in one run. Each run: start the program, wait until its window is
// visible and the program waits for input, close it with WM_CLOSE and wait for its end. Prints
// one JSON object: the milliseconds of every run of each, for bench/windows/startup.py.
//   bench_windows_startup ROUNDS KELVORA.EXE MINIMAL.EXE

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Search {
    DWORD process = 0;
    const char* className = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM searched) {
    auto* search = reinterpret_cast<Search*>(searched);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner == search->process && std::string(className) == search->className &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The milliseconds from the start to the shown window; negative when it did not show.
double StartToShownWindow(const char* program, const char* className) {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER started{};
    LARGE_INTEGER shown{};
    QueryPerformanceFrequency(&frequency);
    std::string commandLine = std::string("\"") + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    QueryPerformanceCounter(&started);
    if (!CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    Search search{process.dwProcessId, className, nullptr};
    // Polled every millisecond, for at most 30 s.
    for (int poll = 0; poll < 30000 && !search.found; ++poll) {
        EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(1);
    }
    if (search.found) WaitForInputIdle(process.hProcess, 30000);
    QueryPerformanceCounter(&shown);
    if (search.found) PostMessageA(search.found, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!search.found) return -1;
    return 1000.0 * static_cast<double>(shown.QuadPart - started.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

void PrintList(const char* name, const std::vector<double>& values, bool last) {
    std::printf("\"%s\": [", name);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::printf("%s%.2f", i == 0 ? "" : ", ", values[i]);
    std::printf("]%s", last ? "" : ", ");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_windows_startup ROUNDS KELVORA.EXE MINIMAL.EXE\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<double> kelvora;
    std::vector<double> minimal;
    // One run of each first, not counted: the first start loads what later ones find cached.
    StartToShownWindow(argv[2], "TForm1");
    StartToShownWindow(argv[3], "Minimal");
    for (int round = 0; round < rounds; ++round) {
        const double program = StartToShownWindow(argv[2], "TForm1");
        const double yardstick = StartToShownWindow(argv[3], "Minimal");
        if (program < 0 || yardstick < 0) {
            std::fprintf(stderr, "a window did not show within 30 s\n");
            return 1;
        }
        kelvora.push_back(program);
        minimal.push_back(yardstick);
    }
    std::printf("{");
    PrintList("kelvora_ms", kelvora, false);
    PrintList("minimal_ms", minimal, true);
    std::printf("}\n");
    return 0;
}
