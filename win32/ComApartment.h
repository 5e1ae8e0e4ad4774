// SPDX-License-Identifier: MIT
#pragma once
// COM for the window's thread, a single-threaded apartment, apart from the window's own system
// headers.

// CoInitialize with no reserved argument; true when it succeeded, and then UninitialiseCom is due.
bool InitialiseCom();
void UninitialiseCom();
