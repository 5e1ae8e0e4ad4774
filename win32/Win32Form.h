// SPDX-License-Identifier: MIT
#pragma once
// The main window as a native Win32 form (comctl32): the controls where the form description
// puts them, in its tab order, with its font, and the view of the form (form/KelvoraForm.h),
// whose handlers its buttons and its close run.

#include <windows.h>

#include <memory>
#include <string>

#include "form/FormView.h"
#include "form/KelvoraForm.h"

class TWin32Form final : public TFormView {
  public:
    // Makes the window and its controls, hidden; Show shows it.
    explicit TWin32Form(HINSTANCE instance);
    TWin32Form(const TWin32Form&) = delete;
    TWin32Form& operator=(const TWin32Form&) = delete;
    ~TWin32Form() override;

    void Show(int how);
    HWND Handle() const { return Form1; }
    // The form behind the window, for tests that replace the echo test's values and clock.
    TKelvoraForm& Form() { return kelvoraForm_; }

    // The controls, as the form description names them.
    HWND Form1 = nullptr;
    HWND Button1 = nullptr;
    HWND StatusBar1 = nullptr;
    HWND GroupBox1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Button2 = nullptr;
    HWND CheckBox1 = nullptr;
    HWND CheckBox2 = nullptr;
    HWND CheckBox3 = nullptr;
    HWND CheckBox5 = nullptr;
    HWND CheckBox6 = nullptr;
    HWND CheckBox7 = nullptr;
    HWND CheckBox8 = nullptr;
    HWND CheckBox4 = nullptr;
    HWND Button3 = nullptr;
    HWND Button4 = nullptr;
    HWND SpinEdit1 = nullptr;  // the number field; its arrows are SpinEdit1Arrows
    HWND SpinEdit1Arrows = nullptr;
    HWND Button5 = nullptr;

  private:
    static LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Respond(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    HWND CreateControl(const char* windowClass, const char* caption, DWORD style, HWND parent,
                       int left, int top, int width, int height, int id = 0, bool ownFont = false);
    int Scaled(int pixels) const;
    void RunHandler(void (TKelvoraForm::*handler)());
    void FitLabel(HWND label);
    void CorrectSpinEditToRange();

    // The view that the form sees.
    void ShowCommands() override;
    void ShowStatus(const std::string& text, const std::string& detail, bool announce) override;
    void ShowOutputs(const std::string& value, const std::array<bool, 8>& bitsHighFirst) override;
    void ShowEchoResult(const std::string& text) override;
    int BitNumber() override;
    void ProcessPendingMessages() override;
    void ShowErrorDialog(const std::string& message) override;

    HINSTANCE instance_;
    HFONT font_ = nullptr;        // the window's: MS Sans Serif, 8 points
    HFONT resultFont_ = nullptr;  // Label2's: MS Sans Serif, 14 points
    int textHeight_ = 13;         // of the window's font, which scales the layout
    std::string statusDetail_;
    TKelvoraForm kelvoraForm_;
};

// The title of the running program: its file name cut at the first full stop.
std::string Win32ApplicationTitle();

// Shows the default error report for `message` over `owner` and returns once it is dismissed.
void ShowWin32ErrorReport(HWND owner, const std::string& message);

// Dispatches one message taken from the thread's queue, with the dialog keys (Tab, Return,
// Space) for `form`.
void DispatchFormMessage(HWND form, MSG& message);
