// SPDX-License-Identifier: MIT
#include "win32/ComApartment.h"

#include "platform/com/Com.h"

bool InitialiseCom() {
    return SUCCEEDED(CoInitialize(nullptr));
}

void UninitialiseCom() {
    CoUninitialize();
}
