// SPDX-License-Identifier: MIT
#pragma once
// What the Windows tests share: the folder of the test program (where usbiocom.dll and the
// stand-in libusb-1.0.dll lie beside it), regsvr32 run as a user runs it, the bus of the stand-in,
// and COM initialised for one test.

#include <string>

#include "platform/com/Com.h"

// The folder of this program, with its trailing backslash.
std::wstring ProgramFolder();
// The component's DLL beside this program.
std::wstring ComponentLibrary();
// Runs "regsvr32 /s [/u] LIBRARY" and returns its exit code (0 for success); -1 when it could not
// be started or did not end within a minute.
long RunRegsvr32(const std::wstring& library, bool unregister);
// The default value of HKEY_CLASSES_ROOT\KEY, or empty when there is none.
std::wstring ClassesRootValue(const std::wstring& key);
// Describes the stand-in's bus for the sessions started from now on (the launcher's options, or
// "--no-devices"); empty: one Kelvora.
void UseVirtualBus(const std::string& options);

class ComInitialisedForTest {
  public:
    ComInitialisedForTest() { CoInitialize(nullptr); }
    ComInitialisedForTest(const ComInitialisedForTest&) = delete;
    ComInitialisedForTest& operator=(const ComInitialisedForTest&) = delete;
    ~ComInitialisedForTest() { CoUninitialize(); }
};
