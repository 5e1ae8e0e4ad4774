// SPDX-License-Identifier: MIT
#pragma once
// The main window over the scripted fake component: COM for the test's thread, the fake (when
// the test registers it), the program-wide link and status as at process start, and the window,
// which goes first when the test ends.

#include <memory>
#include <optional>
#include <string>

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
#include "tests/app/ModalDialogAnswerer.h"
#include "tests/support/FakeComponent.h"

class WindowFixture : public ::testing::Test {
  protected:
    using Offer = kelvora::testing::FakeComponentRegistration::Offer;

    WindowFixture() {
        DriverLink = nullptr;
        LastStatus = 0;
    }

    void Register(Offer offer = Offer::Interface) { registration_.emplace(script_, offer); }
    void Unregister() { registration_.reset(); }

    TForm1& Window() {
        if (!window_) {
            window_ = std::make_unique<TForm1>();
            window_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        }
        return *window_;
    }
    void DestroyWindow() { window_.reset(); }

    // A click of the mouse, as the user makes it.
    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // A click whose modal dialogs are answered; returns what they showed.
    static std::vector<SeenDialog> ClickAnswering(QPushButton* button) {
        ModalDialogAnswerer answerer;
        Click(button);
        return answerer.Seen();
    }

    std::string PanelText() { return Window().StatusBar1->PanelText().toStdString(); }

    // A matching device, opened.
    void OpenOneDevice() {
        script_.devices = {kelvora::testing::FakeDevice{}};
        Register();
        Click(Window().Button1);
        ASSERT_EQ(LastStatus, 0u);
        script_.calls.clear();
        script_.controlRequests.clear();
    }

    kelvora::testing::ComInitialised com_;
    kelvora::testing::FakeComponentScript script_;
    std::optional<kelvora::testing::FakeComponentRegistration> registration_;
    std::unique_ptr<TForm1> window_;
};
