// SPDX-License-Identifier: MIT
// The process on Windows: the common controls, COM for the thread, the main window, the message
// loop, and the way back out; exit code 0. The component is found through COM, where its
// installation registered it.

#include <windows.h>

#include <commctrl.h>

#include "win32/ComApartment.h"
#include "win32/Win32Form.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const bool comInitialised = InitialiseCom();
    {
        // The window, its controls and every driver link go before COM.
        TWin32Form form(instance);
        form.Show(show);
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
            DispatchFormMessage(form.Handle(), message);
    }
    if (comInitialised) UninitialiseCom();
    return 0;
}
