// SPDX-License-Identifier: MIT
// The component calls of the window's and kelvoractl's work, recorded through the scripted
// component with every argument and compared with the sequence kept in component-calls.expected.
// The window is the real one (offscreen), clicked as the user clicks it, on the success paths and
// on every failure path of its commands; after each step the record says what the window then
// shows and which dialogs it opened. Changes to the device layer made for other callers must
// leave these calls exactly as they are.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include "app/AutoSizeLabel.h"
#include "app/PanelStatusBar.h"
#include "app/SpinEdit.h"
#include "app/Unit1.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"
#include "tests/app/ModalDialogAnswerer.h"
#include "tests/support/FakeComponent.h"
#include "tests/support/RepeatableValues.h"

using namespace kelvora::testing;

namespace {

constexpr StatusCode Stalled = 0xE0002003;

void Section(FakeComponentScript& script, const std::string& title) {
    script.calls.push_back("== " + title);
}

// The devices of most sessions: another USB device, then two Kelvoras.
std::vector<FakeDevice> Bench() {
    FakeDevice other;
    other.descriptor = DescriptorWithIds(0x046D, 0xC077);
    return {other, FakeDevice{}, FakeDevice{}};
}

// Get Status answers 0x85; the echo answers its value.
ControlAnswer AnswerAsTheDeviceDoes(const ControlRequest& request) {
    ControlAnswer answer;
    answer.bytes = {static_cast<std::uint8_t>(
                        request.request == RequestGetStatus ? 0x85 : request.value & 0xFF),
                    0};
    answer.bytes.resize(static_cast<std::size_t>(std::min<LONG>(request.count, 2)));
    return answer;
}

// One window from start to its destruction, driven as the user drives it.
class WindowSession {
  public:
    WindowSession(FakeComponentScript& script, const std::string& title) : script_(script) {
        Section(script_, "window: " + title);
        DriverLink = nullptr;
        LastStatus = 0;
        window_ = std::make_unique<TForm1>();
        window_->Form().EchoValues = &values_;
        window_->Form().EchoTickCount = [] { return 0U; };
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;
    ~WindowSession() {
        Section(script_, "window: destroyed");
        window_.reset();
        DriverLink = nullptr;
    }

    TForm1& Window() { return *window_; }

    void Click(const std::string& step, QPushButton* button) {
        Step(step, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    }
    void Close() {
        Step("close", [this] { window_->close(); });
    }

  private:
    template <typename Act>
    void Step(const std::string& step, Act act) {
        Section(script_, step);
        std::vector<SeenDialog> dialogs;
        {
            ModalDialogAnswerer answerer;
            act();
            dialogs = answerer.Seen();
        }
        for (const SeenDialog& dialog : dialogs) {
            script_.calls.push_back("  dialog \"" + dialog.title.toStdString() +
                                    "\": " + dialog.text.toStdString() +
                                    (dialog.closedByForce ? " (not answered)" : ""));
        }
        script_.calls.push_back("  shows: " + Shown());
    }

    std::string Shown() const {
        const TForm1& w = *window_;
        std::string shown = "status \"" + w.StatusBar1->PanelText().toStdString() + "\" (" +
                            w.StatusBar1->PanelDetail().toStdString() + ")";
        if (!w.isVisible()) return shown + ", window closed";
        if (!w.GroupBox1->isVisible()) return shown + ", commands hidden";
        shown += ", bit number " + std::to_string(w.SpinEdit1->Value());
        const QCheckBox* const highFirst[] = {w.CheckBox8, w.CheckBox7, w.CheckBox6, w.CheckBox5,
                                              w.CheckBox4, w.CheckBox3, w.CheckBox2, w.CheckBox1};
        std::string bits;
        bool boxesShown = true;
        for (const QCheckBox* box : highFirst) {
            bits += box->isChecked() ? '1' : '0';
            boxesShown = boxesShown && box->isVisible();
        }
        shown += boxesShown ? ", boxes " + bits : ", boxes hidden";
        shown +=
            w.Label1->isVisible() ? ", value " + w.Label1->text().toStdString() : ", value hidden";
        shown += w.Label2->isVisible() ? ", echo \"" + w.Label2->text().toStdString() + "\""
                                       : ", echo hidden";
        return shown;
    }

    FakeComponentScript& script_;
    RepeatableValues values_;
    std::unique_ptr<TForm1> window_;
};

// Every command on the way that the walkthrough takes: open, Get Status, Setbit and Resetbit
// on bit 3, the echo test, close.
void Walkthrough(FakeComponentScript& script) {
    script.devices = Bench();
    script.answerControlIn = AnswerAsTheDeviceDoes;
    FakeComponentRegistration registration(script);
    WindowSession session(script, "the walkthrough");
    TForm1& w = session.Window();
    session.Click("open", w.Button1);
    session.Click("get status", w.Button2);
    w.SpinEdit1->SetValue(3);
    session.Click("set bit 3", w.Button3);
    session.Click("reset bit 3", w.Button4);
    session.Click("echo test", w.Button5);
    session.Close();
}

// Each command failing with a status, then an open that fails after a successful one.
void CommandsFailing(FakeComponentScript& script) {
    script.devices = {FakeDevice{}};
    StatusCode failWith = 0;
    int echoRequests = 0;
    script.answerControlIn = [&](const ControlRequest& request) {
        ControlAnswer answer = AnswerAsTheDeviceDoes(request);
        if (request.request != RequestEcho) {
            answer.status = failWith;
            return answer;
        }
        ++echoRequests;
        // A wrong answer in the 500th cycle, a stall in the 700th; or a timeout in the third.
        if (failWith == UsbioStatusTimeout) {
            if (echoRequests == 3) answer.status = UsbioStatusTimeout;
        } else if (echoRequests == 500) {
            answer.bytes[0] ^= 1;
        } else if (echoRequests == 700) {
            answer.status = Stalled;
        }
        return answer;
    };
    FakeComponentRegistration registration(script);
    WindowSession session(script, "commands failing");
    TForm1& w = session.Window();
    session.Click("open", w.Button1);
    failWith = Stalled;
    session.Click("get status, stalled, before any has worked", w.Button2);
    failWith = 0;
    session.Click("get status", w.Button2);
    failWith = Stalled;
    session.Click("get status, stalled, after one worked", w.Button2);
    w.SpinEdit1->setText(QStringLiteral("x"));
    session.Click("set bit, with no number in the field, stalled", w.Button3);
    w.SpinEdit1->SetValue(7);
    session.Click("reset bit 7, stalled", w.Button4);
    failWith = 0;
    session.Click("echo test, a wrong answer and a stall", w.Button5);
    echoRequests = 0;
    failWith = UsbioStatusTimeout;
    session.Click("echo test, a timeout in the third cycle", w.Button5);
    script.listedCount = 0;
    session.Click("open again, no device listed", w.Button1);
    session.Close();
}

// Every way an open fails to find the Kelvora.
void OpensFailing(FakeComponentScript& script) {
    FakeDevice unattachable;
    unattachable.attachStatus = 0xE0002001;
    FakeDevice unreadable;
    unreadable.descriptorStatus = 0xE0002006;
    FakeDevice onlyTheVendor;
    onlyTheVendor.descriptor = DescriptorWithIds(0x16C0, 0x05DD);
    script.devices = {unattachable, unreadable, onlyTheVendor};
    FakeComponentRegistration registration(script);
    WindowSession session(script, "opens failing");
    TForm1& w = session.Window();
    session.Click("open, no device matches", w.Button1);
    script.listedCount = 0;
    session.Click("open, no device listed", w.Button1);
    script.listedCount = -1;
    session.Click("open, a negative count", w.Button1);
    script.listedCount.reset();
    script.failures["ListDevices"] = ComFailure{E_FAIL, "the list failed"};
    session.Click("open, the list fails", w.Button1);
    script.failures.clear();
    session.Close();
}

// The component cannot be reached: not registered, or without its interface.
void ComponentMissing(FakeComponentScript& script) {
    {
        WindowSession session(script, "the component not registered");
        session.Click("open", session.Window().Button1);
        session.Click("open again", session.Window().Button1);
        session.Close();
    }
    FakeComponentRegistration registration(script,
                                           FakeComponentRegistration::Offer::WithoutInterface);
    WindowSession session(script, "the component without its interface");
    session.Click("open", session.Window().Button1);
    session.Close();
}

// Failures of the component layer itself, which the default error report shows.
void ComponentLayerFailing(FakeComponentScript& script) {
    {
        WindowSession session(script, "closed before any open");
        session.Close();
    }
    script.devices = {FakeDevice{}};
    int echoRequests = 0;
    script.answerControlIn = [&](const ControlRequest& request) {
        if (request.request == RequestEcho) ++echoRequests;
        return AnswerAsTheDeviceDoes(request);
    };
    FakeComponentRegistration registration(script);
    WindowSession session(script, "the component layer failing");
    TForm1& w = session.Window();
    session.Click("open", w.Button1);
    script.failures["ControlInRequest"] = ComFailure{E_FAIL, "the request failed"};
    session.Click("get status", w.Button2);
    session.Click("set bit 0", w.Button3);
    script.failures["ControlInRequest"] = ComFailure{E_FAIL, ""};
    session.Click("echo test", w.Button5);
    script.failures.clear();
    script.failures["StatusText"] = ComFailure{E_FAIL, "no text"};
    session.Click("reset bit 0, no status text", w.Button4);
    script.failures.clear();
    script.failures["DetachDevice"] = ComFailure{E_FAIL, "the close failed"};
    session.Close();
    script.failures.clear();
}

void KelvoractlCall(FakeComponentScript& script, const std::vector<std::string>& arguments) {
    std::string line = "kelvoractl";
    for (const auto& argument : arguments)
        line += " " + argument;
    Section(script, line);
    TComponentOwner links;
    TextOut out;
    TextOut err;
    RunDeviceCommand(ParseCommandLine(arguments), links, out, err);
    if (DriverLink && DriverLink->IsConnected()) DriverLink->DetachDevice();
    DriverLink = nullptr;
}

void Kelvoractl(FakeComponentScript& script) {
    script.devices = Bench();
    script.answerControlIn = AnswerAsTheDeviceDoes;
    FakeComponentRegistration registration(script);
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"list"},
                                               {"--json", "list"},
                                               {"status"},
                                               {"--device", "2", "set", "4"},
                                               {"reset", "4"},
                                               {"write", "0x0f"},
                                               {"echo-test", "--cycles", "3"},
                                               {"--device", "3", "status"}}) {
        KelvoractlCall(script, arguments);
    }
}

std::string Recorded() {
    ComInitialised com;
    std::vector<std::string> calls;
    for (void (*session)(FakeComponentScript&) :
         {Walkthrough, CommandsFailing, OpensFailing, ComponentMissing, ComponentLayerFailing,
          Kelvoractl}) {
        FakeComponentScript script;
        script.recordEverything = true;
        // Whether the request's array is still alive when its status is reported.
        script.statusText = [&script](StatusCode status) {
            script.calls.back() +=
                " with " + std::to_string(SafeArrayLiveCount()) + " byte arrays alive";
            return DefaultStatusText(status);
        };
        session(script);
        calls.insert(calls.end(), script.calls.begin(), script.calls.end());
    }
    // kelvoractl's echo values come from the clock: the echo requests' values are left out.
    const std::regex clockValue("request " + std::to_string(RequestEcho) + ", value [0-9]+");
    const std::string clockValueLeftOut = "request " + std::to_string(RequestEcho) + ", value *";
    std::string text;
    bool kelvoractl = false;
    for (std::string& call : calls) {
        if (call.rfind("== ", 0) == 0) kelvoractl = call.rfind("== kelvoractl", 0) == 0;
        if (kelvoractl) call = std::regex_replace(call, clockValue, clockValueLeftOut);
        text += call + "\n";
    }
    return text;
}

TEST(ComponentCalls, TheWindowsAndKelvoractlsCallsStayAsTheyWere) {
    const std::string recorded = Recorded();
    std::ifstream file(KELVORA_EXPECTED_CALLS);
    ASSERT_TRUE(file) << "cannot read " << KELVORA_EXPECTED_CALLS;
    std::stringstream expected;
    expected << file.rdbuf();
    // The sequence is long: compare line by line, so that a failure names the first change.
    std::istringstream got(recorded);
    std::istringstream want(expected.str());
    std::string gotLine;
    std::string wantLine;
    std::string section;
    for (int line = 1;; ++line) {
        const bool moreGot = static_cast<bool>(std::getline(got, gotLine));
        const bool moreWant = static_cast<bool>(std::getline(want, wantLine));
        if (!moreGot && !moreWant) break;
        if (moreWant && wantLine.rfind("== ", 0) == 0) section = wantLine;
        ASSERT_EQ(moreGot ? gotLine : "<end>", moreWant ? wantLine : "<end>")
            << "line " << line << ", in " << section;
    }
}

}  // namespace

// Writes the sequence, to make the expected file anew: component_calls_tests --write FILE.
int main(int argc, char** argv) {
    // The window is shown, but on no screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--write") {
        std::ofstream(argv[2]) << Recorded();
        return 0;
    }
    return RUN_ALL_TESTS();
}
