// SPDX-License-Identifier: MIT
// The Win32 window under Wine, driven by window messages as another program or the user would
// drive it: BM_CLICK on its buttons, WM_GETTEXT and the status bar's SB_GETTEXT to read it, the
// up-down control's messages and keys for the bit number, WM_CLOSE, and its modal boxes found
// and answered. The component is the scripted one.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/win32/DialogAnswerer.h"
#include "tests/win32/ScriptedBench.h"
#include "win32/Win32Form.h"

using kelvora::testing::BenchAnswer;
using kelvora::testing::BenchDevice;
using kelvora::testing::BenchRequest;
using kelvora::testing::ScriptedBench;

namespace {

// Checks the window from outside, through its handles and messages, while a scripted component
// stands behind it. The fixture builds the bench and then a fresh window for each test; a test
// scripts devices and answers, registers the component, clicks, and compares the texts shown with
// the requests recorded. Clicks go through AnsweringBoxes, so an unexpected modal box shows up as
// a result instead of blocking the run. Echo runs and failed opens are tables of parameters.
// Everything runs on one thread, whose message queue the tests share.
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t NoDevices = 0xE000100A;
constexpr std::uint32_t DeviceNotFound = 0xE0000006;
constexpr std::uint32_t AccessDenied = 0xE0002001;
constexpr std::uint32_t DeviceGone = 0xE0002002;
constexpr std::uint32_t Timeout = 0xE0002004;
constexpr std::uint32_t IoError = 0xE0002006;

std::string TextOf(HWND window) {
    std::array<char, 512> text{};
    SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

bool Shown(HWND window) {
    return IsWindowVisible(window) != FALSE;
}

bool Checked(HWND box) {
    return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

LOGFONTA FontOf(HWND control) {
    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return font;
}

// Gives each test a shown window and a bench with no component registered; a test that needs one
// calls Register or OpenOneKelvora.
class Win32FormTest : public ::testing::Test {
  protected:
    Win32FormTest() : form_(std::make_unique<TWin32Form>(GetModuleHandleA(nullptr))) {
        form_->Form().EchoValues = bench_.RepeatableEchoValues();
        // With a clock that stands still the measured time is zero, so a passing run reads exactly
        // "Passed Ok!  0 Sek" on a machine of any speed.
        form_->Form().EchoTickCount = [] { return 0U; };
        form_->Show(SW_SHOWNORMAL);
    }
    ~Win32FormTest() override {
        // Reset here rather than left to the member's own destructor, so that the window is gone
        // before the queue is drained below.
        form_.reset();
        // A closed window asked the thread to end; the next test's modal boxes must not see it.
        QuitAsked();
    }

    // Whether the thread was asked to end (WM_QUIT), which ends the program's message loop.
    static bool QuitAsked() {
        MSG message;
        // Asking also consumes the message, so a second call returns false unless the thread was
        // asked again. The filter leaves other messages in the queue.
        return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    }

    TWin32Form& Form() { return *form_; }

    // A click as BM_CLICK gives it; returns the boxes that it opened, answered.
    std::vector<SeenBox> Click(HWND button) {
        // SendMessage returns only when the click's handler has finished, modal boxes included, so
        // the effects can be checked straight after.
        return AnsweringBoxes([button] { SendMessageA(button, BM_CLICK, 0, 0); });
    }
    std::string StatusText() {
        std::array<char, 512> text{};
        SendMessageA(Form().StatusBar1, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text.data()));
        return text.data();
    }
    // Opens the window's device and then forgets the calls this took, so that a test counts only
    // its own. A failed ASSERT here leaves this helper but not the test that called it.
    void OpenOneKelvora() {
        bench_.Devices({BenchDevice{}});
        bench_.Register();
        ASSERT_TRUE(Click(Form().Button1).empty());
        ASSERT_TRUE(Shown(Form().GroupBox1));
        bench_.ClearCalls();
    }

    // Declared before form_ so that it is built first and destroyed last: the form holds a pointer
    // to the bench's echo values.
    ScriptedBench bench_;
    std::unique_ptr<TWin32Form> form_;
};

TEST_F(Win32FormTest, StartsAsTheFormDescribesIt) {
    TWin32Form& form = Form();
    EXPECT_EQ(TextOf(form.Form1), "Form1");
    RECT placed{};
    GetWindowRect(form.Form1, &placed);
    EXPECT_EQ(placed.left, 192);
    EXPECT_EQ(placed.top, 114);
    EXPECT_EQ(placed.right - placed.left, 416);
    EXPECT_EQ(placed.bottom - placed.top, 259);
    EXPECT_TRUE(Shown(form.Button1));
    EXPECT_TRUE(Shown(form.StatusBar1));
    EXPECT_FALSE(Shown(form.GroupBox1));
    EXPECT_EQ(StatusText(), "");
    struct Caption {
        HWND control;
        const char* text;
    };
    for (const Caption& caption :
         {Caption{form.Button1, "Open Kelvora"}, Caption{form.GroupBox1, "GroupBox1"},
          Caption{form.Button2, "Get Status"}, Caption{form.Button3, "Setbit"},
          Caption{form.Button4, "Resetbit"}, Caption{form.Button5, "Test 1000 cykles"},
          Caption{form.Label1, "Label1"}, Caption{form.Label2, "Label2"},
          Caption{form.SpinEdit1, "0"}}) {
        EXPECT_EQ(TextOf(caption.control), caption.text);
    }
    EXPECT_EQ(std::string(FontOf(form.Button1).lfFaceName), "MS Sans Serif");
    // A negative height asks for the character height without the internal leading, so the sign
    // matters as much as the number.
    EXPECT_EQ(FontOf(form.Button1).lfHeight, -11);
    EXPECT_EQ(std::string(FontOf(form.Label2).lfFaceName), "MS Sans Serif");
    EXPECT_EQ(FontOf(form.Label2).lfHeight, -19);
    // Where the group box puts its children, relative to its own top-left corner.
    RECT box{};
    GetWindowRect(form.CheckBox8, &box);
    // Treats the rectangle as two points and moves both from screen to group box coordinates, so
    // the differences below still give its size.
    MapWindowPoints(nullptr, form.GroupBox1, reinterpret_cast<POINT*>(&box), 2);
    EXPECT_EQ(box.left, 96);
    EXPECT_EQ(box.top, 32);
    EXPECT_EQ(box.right - box.left, 17);
}

TEST_F(Win32FormTest, TheWalkthroughOpenGetStatusSetbitResetbitEchoAndClose) {
    TWin32Form& form = Form();
    // The device with other IDs comes first, so the open has to pass over it to reach the matching
    // one.
    bench_.Devices({BenchDevice{0x046D, 0xC077}, BenchDevice{}});
    bench_.Answer([](const BenchRequest& request) {
        // Request 1 gets 0x85, which is 128 + 4 + 1 = 133: bits 7, 2 and 0 set. Any other request
        // gets the low byte of its value back, which is what the echo test expects.
        return BenchAnswer{
            0, {static_cast<std::uint8_t>(request.request == 1 ? 0x85 : request.value), 0}};
    });
    bench_.Register();

    EXPECT_TRUE(Click(form.Button1).empty());
    EXPECT_TRUE(Shown(form.GroupBox1));
    EXPECT_TRUE(Shown(form.Button2));
    EXPECT_FALSE(Shown(form.CheckBox1));
    EXPECT_FALSE(Shown(form.Label1));
    EXPECT_EQ(StatusText(), ScriptedBench::StatusText(Success));

    EXPECT_TRUE(Click(form.Button2).empty());
    EXPECT_EQ(TextOf(form.Label1), "133");
    EXPECT_TRUE(Shown(form.Label1));
    // CheckBox8 shows bit 7 and CheckBox1 bit 0, so reading them in this order spells the status
    // byte in binary.
    const HWND highFirst[] = {form.CheckBox8, form.CheckBox7, form.CheckBox6, form.CheckBox5,
                              form.CheckBox4, form.CheckBox3, form.CheckBox2, form.CheckBox1};
    std::string bits;
    for (HWND box : highFirst) {
        bits += Checked(box) ? '1' : '0';
        EXPECT_TRUE(Shown(box));
    }
    EXPECT_EQ(bits, "10000101");

    // Set through the arrows, not the field, so the next line also checks that the two are linked.
    SendMessageA(form.SpinEdit1Arrows, UDM_SETPOS32, 0, 3);
    EXPECT_EQ(TextOf(form.SpinEdit1), "3");
    // Drops the calls of the open and the status read, so the two requests below are exactly those
    // of the two clicks.
    bench_.ClearCalls();
    EXPECT_TRUE(Click(form.Button3).empty());
    EXPECT_TRUE(Click(form.Button4).empty());
    const auto requests = bench_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, 2);
    EXPECT_EQ(requests[0].index, 3);
    EXPECT_EQ(requests[0].count, 0);
    EXPECT_EQ(requests[1].request, 3);
    EXPECT_EQ(requests[1].index, 3);
    EXPECT_EQ(bits, "10000101") << "the bit commands change no box";

    EXPECT_TRUE(Click(form.Button5).empty());
    EXPECT_EQ(TextOf(form.Label2), "Passed Ok!  0 Sek");
    EXPECT_TRUE(Shown(form.Label2));

    bench_.ClearCalls();
    SendMessageA(form.Form1, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(form.Form1));
    EXPECT_TRUE(QuitAsked());
    // The log was cleared just before the close, so this shows that closing detaches the opened
    // device once and makes no other call.
    EXPECT_EQ(bench_.Calls(), std::vector<std::string>{"#1 DetachDevice"});
}

struct EchoCase {
    const char* name;
    // The status and the answer of the echo request in cycle `cycle` (from 1) with `value`.
    BenchAnswer (*answer)(int cycle, long value);
    const char* verdict;
    std::size_t requests;
    std::uint32_t lastStatus;
};

class Win32EchoTest : public Win32FormTest, public ::testing::WithParamInterface<EchoCase> {};

// The whole run happens inside the one click. The number of requests tells whether the run went on
// after a failure, which the verdict alone would not show.
TEST_P(Win32EchoTest, RunsToItsVerdict) {
    OpenOneKelvora();
    int cycle = 0;
    bench_.Answer(
        [&](const BenchRequest& request) { return GetParam().answer(++cycle, request.value); });
    EXPECT_TRUE(Click(Form().Button5).empty());
    EXPECT_EQ(TextOf(Form().Label2), GetParam().verdict);
    EXPECT_EQ(bench_.Requests().size(), GetParam().requests);
    EXPECT_EQ(StatusText(), ScriptedBench::StatusText(GetParam().lastStatus));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Win32EchoTest,
    ::testing::Values(EchoCase{"Passing",
                               [](int, long value) {
                                   return BenchAnswer{0, {static_cast<std::uint8_t>(value), 0}};
                               },
                               "Passed Ok!  0 Sek", 1000, Success},
                      EchoCase{"AWrongEcho",
                               [](int cycle, long value) {
                                   // Only cycle 500 is wrong. The cast keeps the answer a byte, so
                                   // a value of 255 comes back as 0, which still differs. The
                                   // other 500 cycles run all the same, and the last status is a
                                   // success.
                                   return BenchAnswer{
                                       0,
                                       {static_cast<std::uint8_t>(cycle == 500 ? value + 1 : value),
                                        0}};
                               },
                               "Not Passed", 1000, Success},
                      EchoCase{"UnpluggedHalfway",
                               [](int cycle, long value) {
                                   // A lost device does not end the run: cycles 501 to 1000 each
                                   // still send their request and fail, hence 1000 in all.
                                   if (cycle > 500) return BenchAnswer{DeviceGone, {}};
                                   return BenchAnswer{0, {static_cast<std::uint8_t>(value), 0}};
                               },
                               "Not Passed", 1000, DeviceGone},
                      EchoCase{"FallingSilent",
                               [](int cycle, long value) {
                                   // A timeout does end it: cycles 1 and 2 pass, cycle 3 times
                                   // out, and no fourth request follows. Otherwise each remaining
                                   // cycle could cost a full timeout.
                                   if (cycle >= 3) return BenchAnswer{Timeout, {}};
                                   return BenchAnswer{0, {static_cast<std::uint8_t>(value), 0}};
                               },
                               "Not Passed", 3, Timeout}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct OpenCase {
    const char* name;
    std::vector<BenchDevice> devices;
    std::uint32_t result;
};

class Win32FailedOpenTest : public Win32FormTest, public ::testing::WithParamInterface<OpenCase> {};

// Only an empty list gives NoDevices. As soon as something is listed, a wrong ID, a refused attach
// and an unreadable descriptor all end as DeviceNotFound, not as the status of the step that
// failed.
TEST_P(Win32FailedOpenTest, ShowsTheResultsTextAndKeepsTheCommandsHidden) {
    bench_.Devices(GetParam().devices);
    bench_.Register();
    EXPECT_TRUE(Click(Form().Button1).empty());
    EXPECT_EQ(StatusText(), ScriptedBench::StatusText(GetParam().result));
    EXPECT_FALSE(Shown(Form().GroupBox1));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Win32FailedOpenTest,
    ::testing::Values(
        OpenCase{"NoDevice", {}, NoDevices},
        OpenCase{"NoKelvora", {BenchDevice{0x046D, 0xC077, 0, 0}}, DeviceNotFound},
        OpenCase{"AccessDenied", {BenchDevice{0x16C0, 0x05DC, AccessDenied, 0}}, DeviceNotFound},
        OpenCase{"Unreadable", {BenchDevice{0x16C0, 0x05DC, 0, IoError}}, DeviceNotFound}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(Win32FormTest, AMissingComponentShowsTheProgramsDialogThenTheDefaultReport) {
    // The component is never registered in this test. Pressing twice shows that the first failure
    // leaves nothing behind that changes the second.
    for (int press = 0; press < 2; ++press) {
        const auto boxes = Click(Form().Button1);
        ASSERT_EQ(boxes.size(), 2u) << "press " << press;
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_EQ(boxes[0].text, "USBIOCOM not registered! Use \"regsvr32 usbiocom.dll\"");
        // The report's text is the system's for the failure: Wine's, not Windows' wording.
        EXPECT_EQ(boxes[1].title, Win32ApplicationTitle());
        EXPECT_FALSE(boxes[1].text.empty());
        for (const SeenBox& box : boxes)
            EXPECT_FALSE(box.closedByForce);
    }
    EXPECT_EQ(StatusText(), "");
    EXPECT_FALSE(Shown(Form().GroupBox1));
    // The close makes no device call and shows nothing.
    std::vector<SeenBox> boxes =
        AnsweringBoxes([this] { SendMessageA(Form().Form1, WM_CLOSE, 0, 0); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(IsWindow(Form().Form1));
    EXPECT_TRUE(QuitAsked());
    // No instance was ever created, so the close must not try to detach one.
    EXPECT_TRUE(bench_.Calls().empty());
}

TEST_F(Win32FormTest, TheBitNumberFieldReadsItsTextAndKeepsToItsRange) {
    OpenOneKelvora();
    TWin32Form& form = Form();
    struct FieldCase {
        const char* typed;
        long sent;
        const char* afterLeaving;
    };
    // Text that is no number is sent as 0 and left standing, while a number outside 0 to 7 is
    // pulled to the nearer end before it is sent: 9 becomes 7 and -2 becomes 0.
    for (const FieldCase& typed : {FieldCase{"5", 5, "5"}, FieldCase{"x", 0, "x"},
                                   FieldCase{"9", 7, "7"}, FieldCase{"-2", 0, "0"}}) {
        SCOPED_TRACE(typed.typed);
        // The field needs the focus first, or the click would not take it away and the correction
        // would not run.
        SetFocus(form.SpinEdit1);
        SetWindowTextA(form.SpinEdit1, typed.typed);
        bench_.ClearCalls();
        // The click takes the focus from the field, which corrects its number first.
        EXPECT_TRUE(Click(form.Button3).empty());
        ASSERT_EQ(bench_.Requests().size(), 1u);
        EXPECT_EQ(bench_.Requests()[0].index, typed.sent);
        EXPECT_EQ(TextOf(form.SpinEdit1), typed.afterLeaving);
    }
    // The Up key in the field steps the number, within the range.
    SetWindowTextA(form.SpinEdit1, "6");
    SetFocus(form.SpinEdit1);
    // From 6 the first press reaches 7; the other two must stay there rather than wrap to 0 or go
    // on to 8.
    for (int press = 0; press < 3; ++press) {
        SendMessageA(form.SpinEdit1, WM_KEYDOWN, VK_UP, 0);
        SendMessageA(form.SpinEdit1, WM_KEYUP, VK_UP, 0);
    }
    EXPECT_EQ(TextOf(form.SpinEdit1), "7");
}

TEST_F(Win32FormTest, TabWalksTheControlsInTheFormsOrder) {
    OpenOneKelvora();
    TWin32Form& form = Form();
    // The check boxes are hidden until a status has been read, and the tab walk skips hidden
    // controls, so without this click they would be missing.
    EXPECT_TRUE(Click(form.Button2).empty());
    // CheckBox4 really comes after CheckBox8: the order is the form's, not that of the numbers.
    const std::vector<HWND> order = {form.Button1,   form.Button2,   form.CheckBox1, form.CheckBox2,
                                     form.CheckBox3, form.CheckBox5, form.CheckBox6, form.CheckBox7,
                                     form.CheckBox8, form.CheckBox4, form.Button3,   form.Button4,
                                     form.SpinEdit1, form.Button5};
    std::vector<HWND> walked = {form.Button1};
    HWND at = form.Button1;
    for (std::size_t step = 1; step < order.size(); ++step) {
        // Each step starts from the control just found, so one control out of place shifts the
        // rest of the list as well.
        at = GetNextDlgTabItem(form.Form1, at, FALSE);
        walked.push_back(at);
    }
    EXPECT_EQ(walked, order);
    EXPECT_EQ(GetNextDlgTabItem(form.Form1, form.Button5, FALSE), form.Button1) << "and round";
}

}  // namespace
