// SPDX-License-Identifier: MIT
// The real kelvora.exe under Wine on the registered usbiocom.dll and the stand-in libusb, driven
// from this program by window messages through every path of the walkthrough: open, Get Status,
// Setbit, Resetbit, the echo test passing, failing, with an unplug and with a silent device, each
// failed open, the component missing, close. The texts are the component's own; where a text
// comes from the system (the default error report of a missing component) only its presence is
// checked, as Wine's system texts are not Windows'.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win32/RunningWindow.h"
#include "tests/win32/StatusTexts.h"
#include "win32/ControlIds.h"

using namespace kelvora::win32;

namespace {

// Starts the window program for each test with a string that sets up the bus, finds controls by
// id, clicks them and compares the texts, check boxes and visibility that result. The commands are
// hidden until an open succeeds, so a test that needs them clicks Button1 first. The tests share
// the machine's registration of the component, which a suite makes before its first test and
// removes after its last. Each test ends by closing the window and expecting 0 from it.
bool CallComponent(const char* entry) {
    return CallComponentEntry(KELVORA_COMPONENT_DLL, entry);
}

class WindowWalkthrough : public ::testing::Test {
  protected:
    // Runs once per suite, not per test. The two parameterised fixtures below inherit both
    // functions, so their suites register and unregister for themselves and do not depend on the
    // order in which suites run.
    static void SetUpTestSuite() { ASSERT_TRUE(CallComponent("DllRegisterServer")); }
    static void TearDownTestSuite() { CallComponent("DllUnregisterServer"); }

    static std::string Text(const TRunningWindow& window, int id) {
        return TRunningWindow::TextOf(window.Control(id));
    }
    // Goes from box 7 down to box 0 so that the string reads as a binary number: with bits 7 and 2
    // checked it is 10000100, which is 132. The ids of the eight boxes have to be consecutive from
    // CheckBox1Id.
    static std::string Bits(const TRunningWindow& window) {
        std::string bits;
        for (int bit = 7; bit >= 0; --bit) {
            bits +=
                SendMessageA(window.Control(CheckBox1Id + bit), BM_GETCHECK, 0, 0) == BST_CHECKED
                    ? '1'
                    : '0';
        }
        return bits;
    }
};

TEST_F(WindowWalkthrough, OpenGetStatusSetbitResetbitEchoTestAndClose) {
    TRunningWindow window(KELVORA_WINDOW_EXE, "");
    ASSERT_NE(window.Form(), nullptr) << "the window did not show";
    EXPECT_TRUE(TRunningWindow::Shown(window.Control(Button1Id)));
    EXPECT_FALSE(TRunningWindow::Shown(window.Control(GroupBox1Id)));
    EXPECT_EQ(Text(window, StatusBar1Id), "");

    EXPECT_TRUE(window.Click(Button1Id).empty());
    EXPECT_TRUE(TRunningWindow::Shown(window.Control(GroupBox1Id)));
    EXPECT_EQ(Text(window, StatusBar1Id), ComponentStatusText(0));

    EXPECT_TRUE(window.Click(Button2Id).empty());
    EXPECT_EQ(Text(window, Label1Id), "0");
    EXPECT_EQ(Bits(window), "00000000");
    EXPECT_TRUE(TRunningWindow::Shown(window.Control(Label1Id)));

    // The up-down control's own message sets the field, as its arrows do.
    SendMessageA(window.Control(SpinEdit1ArrowsId), UDM_SETPOS32, 0, 7);
    EXPECT_EQ(Text(window, SpinEdit1Id), "7");
    EXPECT_TRUE(window.Click(Button3Id).empty());
    SendMessageA(window.Control(SpinEdit1ArrowsId), UDM_SETPOS32, 0, 2);
    EXPECT_TRUE(window.Click(Button3Id).empty());
    EXPECT_TRUE(window.Click(Button2Id).empty());
    // Bit 7 gives 128 and bit 2 gives 4; the sum shows that the second Button3 click kept the bit
    // set by the first.
    EXPECT_EQ(Text(window, Label1Id), "132");
    EXPECT_EQ(Bits(window), "10000100");
    // The field still holds 2, so this takes 4 from 132 and leaves the 128 that the next Button2
    // click reads back.
    EXPECT_TRUE(window.Click(Button4Id).empty());
    EXPECT_EQ(Bits(window), "10000100") << "a bit command changes no box";
    EXPECT_TRUE(window.Click(Button2Id).empty());
    EXPECT_EQ(Text(window, Label1Id), "128");
    EXPECT_EQ(Text(window, StatusBar1Id), ComponentStatusText(0));

    const std::string verdict = window.RunEchoTest();
    // With position 0, rfind can match only at the start, so this is a prefix test. What stands
    // between the prefix and the unit may differ from run to run and is not checked.
    EXPECT_EQ(verdict.rfind("Passed Ok!  ", 0), 0u) << verdict;
    EXPECT_EQ(verdict.substr(verdict.size() - 4), " Sek") << verdict;

    EXPECT_EQ(window.Close(), 0);
}

struct EchoCase {
    const char* name;
    const char* bus;
    std::uint32_t lastStatus;
};

class EchoOnTheStandIn : public WindowWalkthrough,
                         public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoOnTheStandIn, FailsWithTheLastStatusShown) {
    TRunningWindow window(KELVORA_WINDOW_EXE, GetParam().bus);
    ASSERT_NE(window.Form(), nullptr) << "the window did not show";
    ASSERT_TRUE(window.Click(Button1Id).empty());
    ASSERT_EQ(Text(window, StatusBar1Id), ComponentStatusText(0));
    EXPECT_EQ(window.RunEchoTest(), "Not Passed");
    EXPECT_EQ(Text(window, StatusBar1Id), ComponentStatusText(GetParam().lastStatus));
    EXPECT_EQ(window.Close(), 0);
}

// The counts must leave enough good requests for the open, which the test requires to succeed. A
// wrong echo ends with status 0 because the transfer worked and only the comparison failed; the
// other two end with a transfer's error.
INSTANTIATE_TEST_SUITE_P(
    Faults, EchoOnTheStandIn,
    ::testing::Values(EchoCase{"AWrongEcho", "--wrong-echo-at 500", 0},
                      EchoCase{"UnpluggedHalfway", "--unplug-after 500", 0xE0002002},
                      EchoCase{"FallingSilent", "--silent-after 3", 0xE0002004}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct OpenCase {
    const char* name;
    const char* bus;
    // Built when GoogleTest expands the parameter list, before SetUpTestSuite runs, so computing
    // it cannot count on the suite's registration of the component.
    std::string text;
};

class FailedOpen : public WindowWalkthrough, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(FailedOpen, ShowsTheComponentsTextAndKeepsTheCommandsHidden) {
    TRunningWindow window(KELVORA_WINDOW_EXE, GetParam().bus);
    ASSERT_NE(window.Form(), nullptr) << "the window did not show";
    EXPECT_TRUE(window.Click(Button1Id).empty());
    EXPECT_EQ(Text(window, StatusBar1Id), GetParam().text);
    EXPECT_FALSE(TRunningWindow::Shown(window.Control(GroupBox1Id)));
    EXPECT_EQ(window.Close(), 0);
}

// Apart from NoDevice, these faults give one and the same status in the device layer, so only the
// text tells the causes apart.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailedOpen,
    ::testing::Values(
        OpenCase{"NoDevice", "--no-devices", ComponentStatusText(0xE000100A)},
        OpenCase{"NoKelvora", "--device 1d6b:0002", NotFoundText(NotFound::NoMatch)},
        OpenCase{"AccessDenied", "--deny-access", NotFoundText(NotFound::AccessDenied)},
        OpenCase{"Unreadable", "--unplug-at-descriptor-read", NotFoundText(NotFound::Unreadable)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(WindowWalkthrough, AMissingComponentShowsTheDialogThenTheDefaultReportAndClosesQuietly) {
    ASSERT_TRUE(CallComponent("DllUnregisterServer"));
    TRunningWindow window(KELVORA_WINDOW_EXE, "");
    ASSERT_NE(window.Form(), nullptr) << "the window did not show";
    const auto boxes = window.Click(Button1Id);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "USBIOCOM not registered! Use \"regsvr32 usbiocom.dll\"");
    // The application title: the program file's name, cut at its first full stop.
    EXPECT_EQ(boxes[1].title, "kelvora");
    EXPECT_FALSE(boxes[1].text.empty());
    EXPECT_EQ(Text(window, StatusBar1Id), "");
    EXPECT_FALSE(TRunningWindow::Shown(window.Control(GroupBox1Id)));
    EXPECT_EQ(window.Close(), 0);
    // The suite's setup does not run again between tests, so the registration must be put back for
    // any test that follows.
    ASSERT_TRUE(CallComponent("DllRegisterServer"));
}

}  // namespace
