// SPDX-License-Identifier: MIT
// The window over the real component on the kernel's USB stack, through Qt's offscreen platform:
// what the user sees when the program meets the Kelvora as the hub driver and usbfs present it.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include "app/AutoSizeLabel.h"
#include "app/PanelStatusBar.h"
#include "app/SpinEdit.h"
#include "app/Unit1.h"
#include "device/DeviceConnection.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "platform/usbiocom/UsbioStatus.h"
#include "tests/app/ModalDialogAnswerer.h"
#include "tests/kernel-bus/GadgetFixture.h"

namespace {

// Clicks through the main window while a gadget process presents the device to the kernel, and
// reads the outcome from the labels, the status panel and the global LastStatus. The fixture
// registers the component before it creates the window, and a test plugs the device in before it
// clicks Button1 to open it. Click also returns the dialogs seen, so an empty list means that the
// action ran without one.
constexpr unsigned kRequestTimeoutMs = 1000;

class WindowOnGadget : public GadgetTest {
  protected:
    void SetUp() override {
        // DriverLink and LastStatus are globals that outlive a test, so values left by an earlier
        // one are cleared first.
        DriverLink = nullptr;
        LastStatus = 0;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        UsbioOptions options;
        options.requestTimeoutMs = kRequestTimeoutMs;
        ASSERT_EQ(RegisterUSBIOComponent(&cookie_, options), S_OK);
        window_ = std::make_unique<TForm1>();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The window goes first, while the component is still registered and COM is up. The base
    // TearDown comes last, since its leak counts must not include what the window held.
    void TearDown() override {
        window_.reset();
        DriverLink = nullptr;
        RevokeUSBIOComponent(cookie_);
        CoUninitialize();
        GadgetTest::TearDown();
    }

    // The answerer has to exist before the click: mouseClick runs the button's handler directly,
    // and a modal dialog opened there would keep it from returning.
    static std::vector<SeenDialog> Click(QPushButton* button) {
        ModalDialogAnswerer answerer;
        QTest::mouseClick(button, Qt::LeftButton);
        return answerer.Seen();
    }
    std::string PanelText() const { return window_->StatusBar1->PanelText().toStdString(); }

    DWORD cookie_ = 0;
    std::unique_ptr<TForm1> window_;
};

TEST_F(WindowOnGadget, OpensTheKelvoraDrivesItsOutputsAndPassesTheEchoTest) {
    Plug();
    EXPECT_TRUE(Click(window_->Button1).empty());
    ASSERT_EQ(LastStatus, 0u) << PanelText();
    EXPECT_TRUE(window_->GroupBox1->isVisible());

    window_->SpinEdit1->setText("3");
    EXPECT_TRUE(Click(window_->Button3).empty());
    EXPECT_TRUE(Click(window_->Button2).empty());
    // Bit 3 alone is 1 << 3 = 8. The check boxes count from one, so CheckBox4 shows bit 3.
    EXPECT_EQ(window_->Label1->text(), "8");
    EXPECT_TRUE(window_->CheckBox4->isChecked());
    EXPECT_TRUE(Click(window_->Button4).empty());
    EXPECT_TRUE(Click(window_->Button2).empty());
    EXPECT_EQ(window_->Label1->text(), "0");

    EXPECT_TRUE(Click(window_->Button5).empty());
    EXPECT_TRUE(window_->Label2->text().startsWith("Passed Ok!"))
        << window_->Label2->text().toStdString();
    EXPECT_EQ(PanelText(), StatusTextFor(0));
}

TEST_F(WindowOnGadget, AKelvoraUnpluggedByTheKernelShowsTheComponentsText) {
    Plug();
    ASSERT_TRUE(Click(window_->Button1).empty());
    ASSERT_EQ(LastStatus, 0u);
    // Unplug returns after the host has dropped the device, so the next request reports it gone
    // and not an I/O failure from a transfer in flight.
    Unplug();

    EXPECT_TRUE(Click(window_->Button2).empty());
    EXPECT_EQ(LastStatus, UsbioStatusDeviceGone) << PanelText();
    EXPECT_EQ(PanelText(), StatusTextFor(LastStatus));
    EXPECT_FALSE(window_->Label1->isVisible());
}

TEST_F(WindowOnGadget, AnEchoRunOnADeviceThatFallsSilentEndsAtTheFirstTimeout) {
    Plug({"--silent-after", "6"});  // the open's descriptor read, then five echoes
    ASSERT_TRUE(Click(window_->Button1).empty());
    ASSERT_EQ(LastStatus, 0u);
    EXPECT_TRUE(Click(window_->Button5).empty());
    EXPECT_EQ(window_->Label2->text(), "Not Passed");
    // The sixth echo gets no answer. The panel still shows the timeout, so no later status has
    // replaced it.
    EXPECT_EQ(PanelText(), StatusTextFor(UsbioStatusTimeout));
}

}  // namespace
