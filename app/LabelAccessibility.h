// SPDX-License-Identifier: MIT
#pragma once
// What assistive technology reads of the window's result labels and of the status panel: the
// name says what the label is for, the text is what it shows. Qt's own interface for a label
// gives its shown text as the name and has no text, so a label with a name of its own would hide
// what it shows.

// Gives the labels marked as result labels that interface; once per process, before the window
// is built. Other labels keep Qt's interface.
void InstallLabelAccessibility();

class QLabel;
class QString;

// Marks `label` as one that shows a result (the value, the echo result, the status panel), where
// it is made: before assistive technology first asks for it.
void MarkResultLabel(QLabel& label);

// Sets the label's text and tells assistive technology, also when the text is the same as
// before: a command repeated with the same result is a new result, which a screen reader should
// read again. Sends the changes that Qt's AT-SPI bridge passes on: the text replaced (removed,
// then inserted) and the name.
void SetLabelTextAnnounced(QLabel& label, const QString& text);
