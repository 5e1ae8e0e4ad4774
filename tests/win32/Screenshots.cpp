// SPDX-License-Identifier: MIT
// Screenshots of the real kelvora.exe under Wine, on the registered component and the stand-in
// libusb, taken from this program as the screen shows them: the window at start, the two boxes
// of a missing component, after a failed open, opened, after Get Status (133: bits 7, 2 and 0)
// and an echo test, and after echo tests cut by an unplug and by a device that fell silent. Each
// is the screen's pixels where the window (or the box) is, frame included, as a 24-bit BMP.
//   kelvora_win32_screenshots FOLDER

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "tests/win32/RunningWindow.h"
#include "win32/ControlIds.h"

using namespace kelvora::win32;

namespace {

bool Save(HWND window, const std::string& file) {
    // Painted first: the window belongs to another program, which paints when it is asked.
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
    Sleep(200);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvora_win32_screenshots FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "\\";
    bool saved = true;
    const auto save = [&](HWND window, const std::string& name) {
        saved = Save(window, folder + name + ".bmp") && saved;
    };
    {
        CallComponentEntry(KELVORA_COMPONENT_DLL, "DllUnregisterServer");
        TRunningWindow window(KELVORA_WINDOW_EXE, "");
        save(window.Form(), "kelvora-start");
        int box = 0;
        window.BoxShown = [&](HWND shown) {
            save(shown, "kelvora-component-missing-" + std::to_string(++box));
        };
        window.Click(Button1Id);
        window.Close();
    }
    if (!CallComponentEntry(KELVORA_COMPONENT_DLL, "DllRegisterServer")) {
        std::fprintf(stderr, "the component cannot be registered\n");
        return 1;
    }
    {
        TRunningWindow window(KELVORA_WINDOW_EXE, "--no-devices");
        window.Click(Button1Id);
        save(window.Form(), "kelvora-no-device");
        window.Close();
    }
    {
        TRunningWindow window(KELVORA_WINDOW_EXE, "");
        window.Click(Button1Id);
        save(window.Form(), "kelvora-open");
        for (int bit : {7, 2, 0}) {
            SendMessageA(window.Control(SpinEdit1ArrowsId), UDM_SETPOS32, 0, bit);
            window.Click(Button3Id);
        }
        window.Click(Button2Id);
        window.RunEchoTest();
        save(window.Form(), "kelvora-window");
        window.Close();
    }
    for (const auto& [bus, name] :
         {std::pair<const char*, const char*>{"--unplug-after 500", "kelvora-unplugged"},
          {"--silent-after 3", "kelvora-silent"}}) {
        TRunningWindow window(KELVORA_WINDOW_EXE, bus);
        window.Click(Button1Id);
        window.RunEchoTest();
        save(window.Form(), name);
        window.Close();
    }
    CallComponentEntry(KELVORA_COMPONENT_DLL, "DllUnregisterServer");
    return saved ? 0 : 1;
}
