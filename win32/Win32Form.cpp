// SPDX-License-Identifier: MIT
#include "win32/Win32Form.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <vector>

#include "form/ErrorReport.h"
#include "form/ProgramTitle.h"
#include "form/WholeNumber.h"
#include "win32/ControlIds.h"

using namespace kelvora::win32;

namespace {
constexpr char FormClassName[] = "TForm1";
constexpr char FormCaption[] = "Form1";
constexpr int FormLeft = 192;
constexpr int FormTop = 114;
constexpr int FormWidth = 416;
constexpr int FormHeight = 259;
// The layout's reference: the window's font is 13 pixels high at 96 pixels per inch.
constexpr int ReferenceTextHeight = 13;
constexpr int ReferencePixelsPerInch = 96;
constexpr char FontFace[] = "MS Sans Serif";
constexpr int FontHeight = -11;        // 8 points at 96 pixels per inch
constexpr int ResultFontHeight = -19;  // 14 points
constexpr int StatusBarHeight = 19;
constexpr int SpinMinimum = 0;
constexpr int SpinMaximum = 7;

HFONT MakeFont(int height, int pixelsPerInch) {
    return CreateFontA(MulDiv(height, pixelsPerInch, ReferencePixelsPerInch), 0, 0, 0, FW_NORMAL,
                       FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, FontFace);
}

std::string WindowText(HWND window) {
    std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1);
    GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    return text.data();
}

// The group box passes its children's notifications and colour requests on to the form, which
// handles them all.
LRESULT CALLBACK GroupBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR /*id*/, DWORD_PTR form) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            return SendMessageA(reinterpret_cast<HWND>(form), message, wParam, lParam);
        default:
            return DefSubclassProc(window, message, wParam, lParam);
    }
}
}  // namespace

std::string Win32ApplicationTitle() {
    std::array<char, MAX_PATH> file{};
    GetModuleFileNameA(nullptr, file.data(), static_cast<DWORD>(file.size()));
    return ApplicationTitleFor(file.data());
}

void ShowWin32ErrorReport(HWND owner, const std::string& message) {
    MessageBoxA(owner, ErrorReportText(message).c_str(), Win32ApplicationTitle().c_str(),
                MB_OK | MB_ICONERROR);
}

void DispatchFormMessage(HWND form, MSG& message) {
    if (form && IsDialogMessageA(form, &message)) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

TWin32Form::TWin32Form(HINSTANCE instance) : instance_(instance), kelvoraForm_(*this) {
    WNDCLASSEXA formClass{};
    formClass.cbSize = sizeof formClass;
    formClass.lpfnWndProc = FormProcedure;
    formClass.hInstance = instance_;
    formClass.hIcon = LoadIconA(instance_, "MAINICON");
    formClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    formClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    formClass.lpszClassName = FormClassName;
    RegisterClassExA(&formClass);

    HDC screen = GetDC(nullptr);
    const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    font_ = MakeFont(FontHeight, pixelsPerInch);
    resultFont_ = MakeFont(ResultFontHeight, pixelsPerInch);
    // Where the font is not 13 pixels high, the whole layout scales with it.
    const HGDIOBJ before = SelectObject(screen, font_);
    TEXTMETRICA metrics{};
    if (GetTextMetricsA(screen, &metrics)) textHeight_ = metrics.tmHeight;
    SelectObject(screen, before);
    ReleaseDC(nullptr, screen);

    // The frame is included in the size, as the form gives it.
    Form1 = CreateWindowExA(WS_EX_CONTROLPARENT, FormClassName, FormCaption, WS_OVERLAPPEDWINDOW,
                            FormLeft, FormTop, Scaled(FormWidth), Scaled(FormHeight), nullptr,
                            nullptr, instance_, this);
    CreateControls();
}

TWin32Form::~TWin32Form() {
    if (IsWindow(Form1)) DestroyWindow(Form1);
    DeleteObject(font_);
    DeleteObject(resultFont_);
}

void TWin32Form::Show(int how) {
    ShowWindow(Form1, how);
    UpdateWindow(Form1);
}

int TWin32Form::Scaled(int pixels) const {
    return MulDiv(pixels, textHeight_, ReferenceTextHeight);
}

HWND TWin32Form::CreateControl(const char* windowClass, const char* caption, DWORD style,
                               HWND parent, int left, int top, int width, int height, int id,
                               bool ownFont) {
    HWND control =
        CreateWindowExA(0, windowClass, caption, WS_CHILD | style, Scaled(left), Scaled(top),
                        Scaled(width), Scaled(height), parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    if (!ownFont) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
}

void TWin32Form::CreateControls() {
    // Created in the tab order: the dialog keys walk the controls in the order they were made.
    Button1 = CreateControl(WC_BUTTONA, "Open Kelvora", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                            Form1, 8, 8, 105, 25, Button1Id);
    StatusBar1 = CreateControl(STATUSCLASSNAMEA, "", WS_VISIBLE | SBARS_SIZEGRIP | SBARS_TOOLTIPS,
                               Form1, 0, 206, 408, StatusBarHeight, StatusBar1Id);
    SendMessageA(StatusBar1, SB_SETMINHEIGHT, static_cast<WPARAM>(Scaled(StatusBarHeight) - 2), 0);
    // One panel; as the last, it reaches the bar's right end, whatever its stored width.
    int panelRightEdges[] = {-1};
    SendMessageA(StatusBar1, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(panelRightEdges));
    SendMessageA(StatusBar1, WM_SIZE, 0, 0);

    GroupBox1 = CreateControl(WC_BUTTONA, "GroupBox1", WS_TABSTOP | BS_GROUPBOX | WS_CLIPSIBLINGS,
                              Form1, 7, 40, 393, 161, GroupBox1Id);
    SetWindowLongPtrA(GroupBox1, GWL_EXSTYLE,
                      GetWindowLongPtrA(GroupBox1, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    SetWindowSubclass(GroupBox1, GroupBoxProcedure, 0, reinterpret_cast<DWORD_PTR>(Form1));

    Label1 = CreateControl(WC_STATICA, "Label1", SS_LEFT | SS_NOPREFIX, GroupBox1, 232, 32, 32, 13,
                           Label1Id);
    Label2 = CreateControl(WC_STATICA, "Label2", SS_LEFT | SS_NOPREFIX, GroupBox1, 144, 112, 56, 24,
                           Label2Id, true);
    SendMessageA(Label2, WM_SETFONT, reinterpret_cast<WPARAM>(resultFont_), FALSE);
    Button2 = CreateControl(WC_BUTTONA, "Get Status", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                            GroupBox1, 8, 24, 75, 25, Button2Id);
    // The row of boxes reads as the output byte, its most significant bit on the left.
    const DWORD box = WS_TABSTOP | BS_AUTOCHECKBOX;
    CheckBox1 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 208, 32, 17, 17, CheckBox1Id + 0);
    CheckBox2 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 192, 32, 17, 17, CheckBox1Id + 1);
    CheckBox3 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 176, 32, 17, 17, CheckBox1Id + 2);
    CheckBox5 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 144, 32, 17, 17, CheckBox1Id + 4);
    CheckBox6 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 128, 32, 17, 17, CheckBox1Id + 5);
    CheckBox7 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 112, 32, 17, 17, CheckBox1Id + 6);
    CheckBox8 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 96, 32, 17, 17, CheckBox1Id + 7);
    CheckBox4 = CreateControl(WC_BUTTONA, "", box, GroupBox1, 160, 32, 17, 17, CheckBox1Id + 3);
    Button3 = CreateControl(WC_BUTTONA, "Setbit", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                            GroupBox1, 8, 72, 75, 25, Button3Id);
    Button4 = CreateControl(WC_BUTTONA, "Resetbit", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                            GroupBox1, 136, 72, 75, 25, Button4Id);
    SpinEdit1 = CreateControl(WC_EDITA, "0", WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
                              GroupBox1, 88, 72, 41, 25, SpinEdit1Id);
    // The arrows sit inside the field's right edge; they step the number within the range.
    SpinEdit1Arrows = CreateWindowExA(
        0, UPDOWN_CLASSA, nullptr,
        WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_SETBUDDYINT | UDS_NOTHOUSANDS,
        0, 0, 0, 0, GroupBox1, reinterpret_cast<HMENU>(static_cast<INT_PTR>(SpinEdit1ArrowsId)),
        instance_, nullptr);
    SendMessageA(SpinEdit1Arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(SpinEdit1), 0);
    SendMessageA(SpinEdit1Arrows, UDM_SETRANGE32, SpinMinimum, SpinMaximum);
    SendMessageA(SpinEdit1Arrows, UDM_SETPOS32, 0, SpinMinimum);
    Button5 = CreateControl(WC_BUTTONA, "Test 1000 cykles", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                            GroupBox1, 8, 112, 129, 25, Button5Id);
}

LRESULT CALLBACK TWin32Form::FormProcedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto* made = static_cast<TWin32Form*>(creation->lpCreateParams);
        // Known before CreateWindowEx returns: the messages of the creation need it.
        made->Form1 = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
    }
    auto* form = reinterpret_cast<TWin32Form*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!form) return DefWindowProcA(window, message, wParam, lParam);
    return form->Respond(message, wParam, lParam);
}

LRESULT TWin32Form::Respond(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case Button1Id:
                    RunHandler(&TKelvoraForm::Button1Click);
                    return 0;
                case Button2Id:
                    RunHandler(&TKelvoraForm::Button2Click);
                    return 0;
                case Button3Id:
                    RunHandler(&TKelvoraForm::Button3Click);
                    return 0;
                case Button4Id:
                    RunHandler(&TKelvoraForm::Button4Click);
                    return 0;
                case Button5Id:
                    RunHandler(&TKelvoraForm::Button5Click);
                    return 0;
                case SpinEdit1Id:
                    if (HIWORD(wParam) == EN_KILLFOCUS) CorrectSpinEditToRange();
                    return 0;
                default:
                    break;
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            // Labels, boxes and the group box on the window's button-face colour.
            auto* context = reinterpret_cast<HDC>(wParam);
            SetBkColor(context, GetSysColor(COLOR_BTNFACE));
            SetTextColor(context, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_SIZE:
            // The status bar keeps to the bottom edge across the whole width.
            SendMessageA(StatusBar1, WM_SIZE, 0, 0);
            return 0;
        case WM_CLOSE:
            RunHandler(&TKelvoraForm::FormClose);
            // The window closes whatever the close of the device did.
            DestroyWindow(Form1);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(Form1, message, wParam, lParam);
}

void TWin32Form::RunHandler(void (TKelvoraForm::*handler)()) {
    RunFormHandler([this, handler] { (kelvoraForm_.*handler)(); },
                   [this](const std::string& message) { ShowWin32ErrorReport(Form1, message); });
}

void TWin32Form::FitLabel(HWND label) {
    // The label keeps its left and top edges and takes the size of its text.
    const std::string text = WindowText(label);
    HDC context = GetDC(label);
    const HGDIOBJ before =
        SelectObject(context, reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
    RECT size{0, 0, 0, 0};
    DrawTextA(context, text.c_str(), static_cast<int>(text.size()), &size,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(context, before);
    ReleaseDC(label, context);
    SetWindowPos(label, nullptr, 0, 0, size.right, size.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Form::CorrectSpinEditToRange() {
    const auto typed = WholeNumberIn(WindowText(SpinEdit1));
    if (!typed) return;
    const int corrected = std::clamp(*typed, SpinMinimum, SpinMaximum);
    if (corrected != *typed) SetWindowTextA(SpinEdit1, std::to_string(corrected).c_str());
}

void TWin32Form::ShowCommands() {
    ShowWindow(GroupBox1, SW_SHOW);
}

void TWin32Form::ShowStatus(const std::string& text, const std::string& detail, bool announce) {
    SendMessageA(StatusBar1, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text.c_str()));
    statusDetail_ = detail;
    SendMessageA(StatusBar1, SB_SETTIPTEXTA, 0, reinterpret_cast<LPARAM>(statusDetail_.c_str()));
    if (announce) NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, StatusBar1, OBJID_CLIENT, 1);
}

void TWin32Form::ShowOutputs(const std::string& value, const std::array<bool, 8>& bitsHighFirst) {
    SetWindowTextA(Label1, value.c_str());
    FitLabel(Label1);
    HWND const highFirst[] = {CheckBox8, CheckBox7, CheckBox6, CheckBox5,
                              CheckBox4, CheckBox3, CheckBox2, CheckBox1};
    for (std::size_t bit = 0; bit < bitsHighFirst.size(); ++bit) {
        SendMessageA(highFirst[bit], BM_SETCHECK, bitsHighFirst[bit] ? BST_CHECKED : BST_UNCHECKED,
                     0);
    }
    for (HWND box :
         {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7, CheckBox8})
        ShowWindow(box, SW_SHOW);
    ShowWindow(Label1, SW_SHOW);
}

void TWin32Form::ShowEchoResult(const std::string& text) {
    SetWindowTextA(Label2, text.c_str());
    FitLabel(Label2);
    ShowWindow(Label2, SW_SHOW);
    // Painted now: the echo test holds the thread until its verdict.
    UpdateWindow(Label2);
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, Label2, OBJID_CLIENT, CHILDID_SELF);
}

int TWin32Form::BitNumber() {
    return WholeNumberIn(WindowText(SpinEdit1)).value_or(SpinMinimum);
}

void TWin32Form::ProcessPendingMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The end was asked for: the main loop ends once the handler has returned.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchFormMessage(Form1, message);
    }
}

void TWin32Form::ShowErrorDialog(const std::string& message) {
    // Error icon, one OK button that is both the default and the cancel button; without an owner
    // it is centred on the screen, and task-modal it holds every window of the program.
    MessageBoxA(nullptr, message.c_str(), "Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}
