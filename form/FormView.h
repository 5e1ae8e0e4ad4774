// SPDX-License-Identifier: MIT
#pragma once
// What the main form asks of a window: its controls, as the form's commands show and read them.
// The Qt window and the Win32 window each implement it; what a command does and what each
// control then shows is decided once, in TKelvoraForm.

#include <array>
#include <string>

class TFormView {
  public:
    virtual ~TFormView() = default;

    // Makes GroupBox1 visible, with the commands in it.
    virtual void ShowCommands() = 0;
    // Puts `text` into the status bar's only panel and `detail`, the full text with the code,
    // where the window keeps it (tooltip, screen readers). `announce`: tell assistive technology
    // that the panel has something new to say; without it the text changes silently.
    virtual void ShowStatus(const std::string& text, const std::string& detail, bool announce) = 0;
    // Label1's caption and the eight boxes (CheckBox8 first), each set explicitly; then makes
    // CheckBox1 to CheckBox8 and Label1 visible, in that order.
    virtual void ShowOutputs(const std::string& value,
                             const std::array<bool, 8>& bitsHighFirst) = 0;
    // Label2's caption, made visible and announced, also when it is the same text again.
    virtual void ShowEchoResult(const std::string& text) = 0;
    // The bit number that SpinEdit1 gives: the whole number in its text, else its minimum.
    virtual int BitNumber() = 0;
    // Lets the window's pending messages through, once.
    virtual void ProcessPendingMessages() = 0;
    // The program's own modal error dialog; returns once the user dismissed it.
    virtual void ShowErrorDialog(const std::string& message) = 0;

  protected:
    TFormView() = default;
    TFormView(const TFormView&) = default;
    TFormView& operator=(const TFormView&) = default;
};
