// SPDX-License-Identifier: MIT
// Get Status, Setbit, Resetbit and the echo test through the window, over the scripted fake.

#include <array>
#include <regex>

#include <QCheckBox>
#include <QTimer>

#include "app/ApplicationTitle.h"
#include "app/AutoSizeLabel.h"
#include "app/SpinEdit.h"
#include "device/DeviceCommands.h"
#include "tests/app/WindowFixture.h"

namespace {

using kelvora::testing::ComFailure;
using kelvora::testing::ControlAnswer;
using kelvora::testing::ControlRequest;

// Drives the window's command buttons against a scripted fake: a test sets the fake's answer or
// failure, clicks, then compares the widgets with the requests and calls that the script recorded.
// CommandsTest opens one device before each test, so the commands can be clicked and the panel
// already shows the text for status 0 when the test body begins. The answer has to be scripted
// before the click, because the command has run to its end when the click returns. The
// parameterised fixtures build on CommandsTest and share its checkbox helpers.
constexpr StatusCode RequestStalled = 0xE0002001;

class CommandsTest : public WindowFixture {
  protected:
    // Tests that index script_.calls from 0 rely on this open leaving no recorded calls behind.
    void SetUp() override { OpenOneDevice(); }

    // The device answers Get Status with `statusByte`, or fails with `status`.
    void AnswerStatus(std::uint8_t statusByte, StatusCode status = 0) {
        // Captured by value, since the callback runs at a later click, when the parameters of this
        // function are gone. The status byte is the first of two, matching the count of 2 that Get
        // Status asks for.
        script_.answerControlIn = [statusByte, status](const ControlRequest&) {
            ControlAnswer answer;
            answer.status = status;
            answer.bytes = {statusByte, 0};
            return answer;
        };
    }

    // CheckBox8 comes first so that an array of ticks reads like the byte in binary: index i
    // stands for bit 7 - i.
    std::array<QCheckBox*, 8> BoxesHighFirst() {
        TForm1& w = Window();
        return {w.CheckBox8, w.CheckBox7, w.CheckBox6, w.CheckBox5,
                w.CheckBox4, w.CheckBox3, w.CheckBox2, w.CheckBox1};
    }

    // Reads the ticks alone. A hidden box can be ticked too, so visibility needs its own check.
    std::array<bool, 8> TicksHighFirst() {
        std::array<bool, 8> ticks{};
        const auto boxes = BoxesHighFirst();
        for (std::size_t i = 0; i < boxes.size(); ++i)
            ticks[i] = boxes[i]->isChecked();
        return ticks;
    }

    // A box counts as visible only while its parents are shown as well.
    bool AnyBoxVisible() {
        const auto boxes = BoxesHighFirst();
        return std::any_of(boxes.begin(), boxes.end(),
                           [](const QCheckBox* box) { return box->isVisible(); });
    }
};

// For example 165 is 128 + 32 + 4 + 1, so CheckBox8, CheckBox6, CheckBox3 and CheckBox1 are
// ticked.
struct StatusByteCase {
    std::uint8_t statusByte;
    std::array<bool, 8> ticksHighFirst;  // CheckBox8 first
};

// Uses WithParamInterface instead of TestWithParam because the fixture already has testing::Test
// as a base, and a second one would be ambiguous.
class GetStatusTest : public CommandsTest, public ::testing::WithParamInterface<StatusByteCase> {};

TEST_P(GetStatusTest, ShowsTheByteInDecimalAndInTheEightBoxes) {
    TForm1& window = Window();
    // Boxes ticked by hand before are overwritten, each set explicitly.
    for (QCheckBox* box : BoxesHighFirst())
        box->setChecked(box->objectName() == "CheckBox4");
    AnswerStatus(GetParam().statusByte);

    // An empty list means that the click opened no dialog; the outcome goes to the panel alone.
    EXPECT_TRUE(ClickAnswering(window.Button2).empty());

    EXPECT_EQ(window.Label1->text(), QString::number(GetParam().statusByte));
    // Only CheckBox4, worth 8, was ticked before the click. Case 8 shows that a tick stays instead
    // of toggling, and cases such as 0 and 165 that it is cleared.
    EXPECT_EQ(TicksHighFirst(), GetParam().ticksHighFirst);
    for (QCheckBox* box : BoxesHighFirst())
        EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(window.Label1->isVisible());
    // The label has to be resized after its text changes, or a three-digit number could be cut
    // off.
    EXPECT_EQ(window.Label1->size(), window.Label1->sizeHint());
    EXPECT_EQ(PanelText(), "text of 0x00000000");
    ASSERT_EQ(script_.controlRequests.size(), 1u);
    const ControlRequest& sent = script_.controlRequests[0];
    EXPECT_EQ(sent.request, RequestGetStatus);
    EXPECT_EQ(sent.value, 0);
    EXPECT_EQ(sent.index, 0);
    EXPECT_EQ(sent.count, 2);
    EXPECT_EQ(sent.arrayElements, 2u);
    // The left array deduces its element type from the four fields; the right one names LONG,
    // because bare literals would deduce int and the two could not be compared.
    EXPECT_EQ((std::array{sent.recipient, sent.requestType, sent.flags, sent.reserved}),
              (std::array<LONG, 4>{0, 2, 2, 0}));
}

// 165 is 10100101, which reads the same from both ends, so it cannot reveal a reversed order of
// the boxes. The lopsided bytes 1, 8, 127 and 128 can.
INSTANTIATE_TEST_SUITE_P(
    Bytes, GetStatusTest,
    ::testing::Values(StatusByteCase{0, {false, false, false, false, false, false, false, false}},
                      StatusByteCase{255, {true, true, true, true, true, true, true, true}},
                      StatusByteCase{165, {true, false, true, false, false, true, false, true}},
                      StatusByteCase{1, {false, false, false, false, false, false, false, true}},
                      StatusByteCase{8, {false, false, false, false, true, false, false, false}},
                      StatusByteCase{128, {true, false, false, false, false, false, false, false}},
                      StatusByteCase{127, {false, true, true, true, true, true, true, true}}),
    [](const auto& testInfo) { return std::to_string(testInfo.param.statusByte); });

TEST_F(CommandsTest, GetStatusShowsTheBoxesInOrderThenTheLabel) {
    // Notes the name of each watched widget as its Show event arrives. Returning false passes the
    // event on, so the widget still shows as usual.
    struct ShowOrder : QObject {
        QStringList shown;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) shown << watched->objectName();
            return false;
        }
    } order;
    TForm1& window = Window();
    for (QWidget* control :
         std::initializer_list<QWidget*>{window.CheckBox1, window.CheckBox2, window.CheckBox3,
                                         window.CheckBox4, window.CheckBox5, window.CheckBox6,
                                         window.CheckBox7, window.CheckBox8, window.Label1}) {
        // The filter must be in place before the click, and the widgets still hidden, since a
        // widget that is already visible gets no new Show event.
        control->installEventFilter(&order);
    }
    AnswerStatus(165);
    Click(window.Button2);
    EXPECT_EQ(order.shown,
              QStringList({"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5",
                           "CheckBox6", "CheckBox7", "CheckBox8", "Label1"}));
}

TEST_F(CommandsTest, GetStatusThatFailsFirstShowsOnlyTheFailure) {
    // The answer carries a byte along with the failure, so a handler that showed the byte without
    // looking at the status would be caught.
    AnswerStatus(165, RequestStalled);
    EXPECT_TRUE(ClickAnswering(Window().Button2).empty());
    EXPECT_EQ(PanelText(), "text of 0xE0002001");
    EXPECT_FALSE(AnyBoxVisible());
    EXPECT_FALSE(Window().Label1->isVisible());
    // Still the text from before any Get Status, so not even the hidden label was written to.
    EXPECT_EQ(Window().Label1->text(), "Label1");
}

TEST_F(CommandsTest, GetStatusThatFailsAfterASuccessKeepsTheEarlierByte) {
    AnswerStatus(165);
    Click(Window().Button2);
    // The failing answer carries 0, which would clear the boxes and turn the label to "0" if it
    // were used.
    AnswerStatus(0, RequestStalled);

    Click(Window().Button2);

    EXPECT_EQ(PanelText(), "text of 0xE0002001");
    EXPECT_EQ(Window().Label1->text(), "165");
    EXPECT_EQ(TicksHighFirst(), (std::array{true, false, true, false, false, true, false, true}));
    for (QCheckBox* box : BoxesHighFirst())
        EXPECT_TRUE(box->isVisible());
}

TEST_F(CommandsTest, GetStatusWithoutAStatusByteShowsTheShortAnswerAndKeepsTheEarlierByte) {
    AnswerStatus(165);
    Click(Window().Button2);
    // Drops the calls of the first Get Status, so that the list checked below holds only the
    // second one's.
    script_.calls.clear();
    script_.answerControlIn = [](const ControlRequest&) {
        return ControlAnswer{0, {}, 0, {}};  // success, and no byte delivered
    };

    EXPECT_TRUE(ClickAnswering(Window().Button2).empty());

    // The request itself ended with status 0, yet the text asked for is that of 0xE000200B: the
    // missing byte becomes a status of its own and is reported once, in place of the 0.
    EXPECT_EQ(script_.CallsOf("StatusText"), std::vector<std::string>{"#1 StatusText(0xE000200B)"});
    EXPECT_EQ(PanelText(), "text of 0xE000200B");
    EXPECT_EQ(Window().Label1->text(), "165");
    EXPECT_EQ(TicksHighFirst(), (std::array{true, false, true, false, false, true, false, true}));
}

TEST_F(CommandsTest, EveryClickSendsOneRequestAndShowsOneText) {
    TForm1& window = Window();
    for (QPushButton* command : {window.Button2, window.Button3, window.Button4}) {
        for (int repeat = 0; repeat < 3; ++repeat)
            Click(command);
    }
    ASSERT_EQ(script_.controlRequests.size(), 9u);
    EXPECT_EQ(script_.CallsOf("StatusText").size(), 9u);
    // Three clicks each on Button2, Button3 and Button4 give request numbers 1, 2 and 3 in that
    // order. Nine requests in all mean that no click was merged or doubled.
    const std::vector<LONG> expected = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(script_.controlRequests[i].request, expected[i]) << i;
        EXPECT_EQ(script_.controlRequests[i].instance, 1);
    }
    // Each report follows its own request.
    EXPECT_EQ(script_.calls[0], "#1 ControlInRequest(1,0,0,2)");
    // A text at index 1 shows that the first click reported before the second click sent its
    // request, instead of the reports being gathered at the end.
    EXPECT_EQ(script_.calls[1], "#1 StatusText(0x00000000)");
}

// Pairs the text put into the spin edit with the index that must be sent. Text that is no number
// counts as 0, and spaces around a number are ignored: " 5 " gives 5.
struct BitCase {
    const char* name;
    QString spinText;
    LONG bitNumber;
};

// Each run gets a request number and a text case; two requests crossed with six texts make twelve
// runs.
class BitCommandTest : public CommandsTest,
                       public ::testing::WithParamInterface<std::tuple<int, BitCase>> {};

TEST_P(BitCommandTest, SendsTheSpinEditsValueAsTheIndexAndNothingElse) {
    const auto& [request, bit] = GetParam();
    TForm1& window = Window();
    // A Get Status first puts "165" and its ticks on the window, so that a bit command that
    // altered them would be noticed.
    AnswerStatus(165);
    Click(window.Button2);
    script_.controlRequests.clear();
    script_.calls.clear();
    // Takes the Get Status script away, so the bit command gets the fake's own answer, whose
    // status is expected to be 0.
    script_.answerControlIn = nullptr;
    window.SpinEdit1->setText(bit.spinText);

    Click(request == RequestSetBit ? window.Button3 : window.Button4);

    ASSERT_EQ(script_.controlRequests.size(), 1u);
    const ControlRequest& sent = script_.controlRequests[0];
    EXPECT_EQ(sent.request, request);
    EXPECT_EQ(sent.value, 0);
    EXPECT_EQ(sent.index, bit.bitNumber);
    // A bit command reads nothing back, so both the count and the array are empty.
    EXPECT_EQ(sent.count, 0);
    EXPECT_EQ(sent.arrayElements, 0u);
    EXPECT_EQ(script_.CallsOf("StatusText"), std::vector<std::string>{"#1 StatusText(0x00000000)"});
    EXPECT_EQ(PanelText(), "text of 0x00000000");
    // The boxes keep showing the last Get Status.
    EXPECT_EQ(window.Label1->text(), "165");
    EXPECT_EQ(TicksHighFirst(), (std::array{true, false, true, false, false, true, false, true}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BitCommandTest,
    ::testing::Combine(::testing::Values(RequestSetBit, RequestResetBit),
                       ::testing::Values(BitCase{"Three", "3", 3}, BitCase{"Zero", "0", 0},
                                         BitCase{"Seven", "7", 7}, BitCase{"NotANumber", "abc", 0},
                                         BitCase{"Empty", "", 0}, BitCase{"Spaced", " 5 ", 5})),
    [](const auto& testInfo) {
        // Builds names such as "SetbitThree" and "ResetbitEmpty". The case has a separate name
        // because GoogleTest does not accept spaces in one, and the text itself may be blank.
        return std::string(std::get<0>(testInfo.param) == RequestSetBit ? "Setbit" : "Resetbit") +
               std::get<1>(testInfo.param).name;
    });

TEST_F(CommandsTest, ANumberOutOfRangeIsCorrectedWhenTheClickTakesTheFocus) {
    TForm1& window = Window();
    window.activateWindow();
    // Keyboard focus needs an active window. Without the wait, the edit might never gain the
    // focus, and so never lose it at the click.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.SpinEdit1->setFocus(Qt::TabFocusReason);
    window.SpinEdit1->clear();
    QTest::keyClicks(window.SpinEdit1, "9");

    // The click moves the focus to the button, and leaving the edit turns 9 into 7 before the
    // handler reads it. That is why 7 is both sent and shown.
    Click(window.Button3);

    ASSERT_EQ(script_.controlRequests.size(), 1u);
    EXPECT_EQ(script_.controlRequests[0].index, 7);
    EXPECT_EQ(window.SpinEdit1->text(), "7");
}

TEST_F(CommandsTest, BitCommandThatFailsShowsTheFailureText) {
    script_.answerControlIn = [](const ControlRequest&) {
        ControlAnswer answer;
        answer.status = RequestStalled;
        return answer;
    };
    EXPECT_TRUE(ClickAnswering(Window().Button3).empty());
    EXPECT_EQ(PanelText(), "text of 0xE0002001");
    EXPECT_FALSE(AnyBoxVisible());
}

// The parameter is the button's object name, looked up in the window at run time, because no
// window exists yet when the cases are listed.
class ComFailureInCommandTest : public CommandsTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(ComFailureInCommandTest, IsShownByTheDefaultReportAndSkipsTheStatusText) {
    TForm1& window = Window();
    // Here the call itself fails, unlike an answer that carries a failing status. The handler is
    // left at once, so no status text is asked for and the panel keeps its old one.
    script_.failures["ControlInRequest"] = ComFailure{E_FAIL, "Transfer broke"};
    auto* command = window.findChild<QPushButton*>(GetParam());

    const auto seen = ClickAnswering(command);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Transfer broke.");
    EXPECT_EQ(seen[0].title, ApplicationTitle());
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(script_.CallsOf("StatusText").empty());
    EXPECT_EQ(PanelText(), "text of 0x00000000");  // the open's
    EXPECT_FALSE(AnyBoxVisible());
    EXPECT_TRUE(window.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Buttons, ComFailureInCommandTest,
                         ::testing::Values("Button2", "Button3", "Button4", "Button5"));

TEST_F(CommandsTest, EchoTestThatFailsAtTheComLevelLeavesWorked) {
    script_.failures["ControlInRequest"] = ComFailure{E_FAIL, "Transfer broke"};
    ClickAnswering(Window().Button5);
    // "Worked" is set before the first cycle, and the failure leaves the handler before a verdict
    // can replace it.
    EXPECT_EQ(Window().Label2->text(), "Worked");
    EXPECT_TRUE(Window().Label2->isVisible());
    EXPECT_EQ(script_.controlRequests.size(), 1u);
}

TEST_F(CommandsTest, EchoTestOfAnEchoingDevicePassesWithItsSeconds) {
    TForm1& window = Window();
    bool pendingEventRan = false;
    bool workedShownAtFirstRequest = false;
    QTimer::singleShot(0, &window, [&] { pendingEventRan = true; });
    script_.answerControlIn = [&](const ControlRequest& request) {
        // The fake records a request before it asks for the answer, so a size of 1 means the first
        // request is being answered.
        if (script_.controlRequests.size() == 1) {
            // The pending event ran in the one pass before the first cycle.
            workedShownAtFirstRequest =
                pendingEventRan && window.Label2->text() == "Worked" && window.Label2->isVisible();
        }
        ControlAnswer answer;
        answer.bytes = {static_cast<std::uint8_t>(request.value), 0xEE};  // byte 1 is not looked at
        return answer;
    };

    EXPECT_TRUE(ClickAnswering(window.Button5).empty());

    EXPECT_TRUE(workedShownAtFirstRequest);
    // The seconds depend on the machine, so only the form is checked, including the two spaces
    // before the number.
    EXPECT_TRUE(
        std::regex_match(window.Label2->text().toStdString(), std::regex("Passed Ok!  [0-9]+ Sek")))
        << window.Label2->text().toStdString();
    EXPECT_TRUE(window.Label2->isVisible());
    EXPECT_EQ(window.Label2->size(), window.Label2->sizeHint());
    ASSERT_EQ(script_.controlRequests.size(), 1000u);
    EXPECT_EQ(script_.CallsOf("StatusText").size(), 1000u);
    for (const ControlRequest& sent : script_.controlRequests) {
        EXPECT_EQ(sent.request, RequestEcho);
        EXPECT_GE(sent.value, 0);
        // With 254 as the highest value, each one fits the single byte that is compared.
        EXPECT_LE(sent.value, 254);
        EXPECT_EQ(sent.index, 0);
    }
}

TEST_F(CommandsTest, EchoTestWithOneWrongEchoRunsAllCyclesAndFails) {
    TForm1& window = Window();
    window.Label2->setText("Passed Ok!  3 Sek");  // an earlier verdict is replaced
    script_.answerControlIn = [&](const ControlRequest& request) {
        ControlAnswer answer;
        // Only the 500th request is answered wrongly. Values end at 254, so value + 1 is at most
        // 255 and cannot wrap round to a matching byte.
        const bool wrong = script_.controlRequests.size() == 500;
        answer.bytes = {static_cast<std::uint8_t>(wrong ? request.value + 1 : request.value), 0};
        return answer;
    };

    Click(window.Button5);

    EXPECT_EQ(window.Label2->text(), "Not Passed");
    // A mismatch does not end the run: the 500 cycles after it are still sent.
    EXPECT_EQ(script_.controlRequests.size(), 1000u);
}

TEST_F(CommandsTest, EchoTestWhoseRequestsAllFailReportsEveryFailure) {
    script_.answerControlIn = [](const ControlRequest&) {
        ControlAnswer answer;
        answer.status = RequestStalled;
        return answer;
    };
    Click(Window().Button5);
    EXPECT_EQ(Window().Label2->text(), "Not Passed");
    // Each failed cycle asks for its own text, and the panel is left with the last.
    EXPECT_EQ(script_.CallsOf("StatusText").size(), 1000u);
    EXPECT_EQ(PanelText(), "text of 0xE0002001");
}

}  // namespace
