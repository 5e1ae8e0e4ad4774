// SPDX-License-Identifier: MIT
#pragma once
// What assistive technology reads of the window's result labels and of the status panel: the
// name says what the label is for, the text is what it shows. Qt's own interface for a label
// gives its shown text as the name and has no text, so a label with a name of its own would hide
// what it shows.

// Gives the window's labels that interface; once per process, before the window is built. Labels
// that are not the window's keep Qt's interface.
void InstallLabelAccessibility();
