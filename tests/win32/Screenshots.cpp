// SPDX-License-Identifier: MIT
// Screenshots of the Win32 window under Wine, over the scripted component: the window at start,
// after an open, after Get Status (133: bits 7, 2 and 0) and an echo test, after a failed open,
// after an echo test that failed, and the program's dialog for a missing component. Each is the
// screen's pixels where the window (or the dialog) is, frame included, as a 24-bit BMP.
//   kelvora_win32_screenshots FOLDER

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/win32/DialogAnswerer.h"
#include "tests/win32/ScriptedBench.h"
#include "win32/Win32Form.h"

using kelvora::testing::BenchAnswer;
using kelvora::testing::BenchDevice;
using kelvora::testing::BenchRequest;
using kelvora::testing::ScriptedBench;

namespace {

// Lets the window paint everything that is due.
void Paint(HWND window) {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    MSG message;
    for (int pass = 0; pass < 100 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++pass) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    GdiFlush();
}

bool Save(HWND window, const std::string& file) {
    RECT placed{};
    GetWindowRect(window, &placed);
    const int width = placed.right - placed.left;
    const int height = placed.bottom - placed.top;
    HDC screen = GetDC(nullptr);
    HDC copy = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ before = SelectObject(copy, picture);
    BitBlt(copy, 0, 0, width, height, screen, placed.left, placed.top, SRCCOPY);
    GdiFlush();
    const auto rowBytes = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageBytes;
    bool written = false;
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        written = std::fwrite(&header, sizeof header, 1, out) == 1 &&
                  std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                  std::fwrite(bits, imageBytes, 1, out) == 1;
        written = std::fclose(out) == 0 && written;
    }
    SelectObject(copy, before);
    DeleteObject(picture);
    DeleteDC(copy);
    ReleaseDC(nullptr, screen);
    if (!written) std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return written;
}

BenchAnswer AsTheDeviceDoes(const BenchRequest& request) {
    return BenchAnswer{0,
                       {static_cast<std::uint8_t>(request.request == 1 ? 0x85 : request.value), 0}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvora_win32_screenshots FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    bool saved = true;
    {
        ScriptedBench bench;
        TWin32Form form(GetModuleHandleA(nullptr));
        form.Form().EchoValues = bench.RepeatableEchoValues();
        form.Form().EchoTickCount = [] { return 0U; };
        form.Show(SW_SHOWNORMAL);
        const auto shot = [&](const std::string& name) {
            Paint(form.Form1);
            saved = Save(form.Form1, folder + "/" + name + ".bmp") && saved;
        };
        const auto click = [&](HWND button) {
            AnsweringBoxes([button] { SendMessageA(button, BM_CLICK, 0, 0); });
        };
        shot("kelvora-start");

        int boxes = 0;
        const auto saveBox = [&](HWND box) {
            Paint(box);
            const std::string name = "kelvora-component-missing-" + std::to_string(++boxes);
            saved = Save(box, folder + "/" + name + ".bmp") && saved;
        };
        AnsweringBoxes([&] { SendMessageA(form.Button1, BM_CLICK, 0, 0); }, 20000, saveBox);

        bench.Devices({});
        bench.Register();
        click(form.Button1);
        shot("kelvora-no-device");

        bench.Devices({BenchDevice{}});
        bench.Answer(AsTheDeviceDoes);
        click(form.Button1);
        shot("kelvora-open");
        click(form.Button2);
        SendMessageA(form.SpinEdit1Arrows, UDM_SETPOS32, 0, 3);
        click(form.Button5);
        shot("kelvora-window");

        int cycle = 0;
        bench.Answer([&](const BenchRequest& request) {
            if (++cycle > 500) return BenchAnswer{0xE0002002, {}};
            return AsTheDeviceDoes(request);
        });
        click(form.Button5);
        shot("kelvora-unplugged");
    }
    return saved ? 0 : 1;
}
