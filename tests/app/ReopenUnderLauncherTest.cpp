// SPDX-License-Identifier: MIT
// The window under the virtual device's launcher, as a person runs it: pressing "Open Kelvora"
// again and again. Each open keeps its earlier links attached; they must share one device
// handle, or the process runs out of descriptors (and the virtual device's preload out of its
// table of emulated ones) after a few dozen presses.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include "app/PanelStatusBar.h"
#include "app/Unit1.h"
#include "device/DeviceConnection.h"
#include "platform/usbiocom/UsbioComponentRegistration.h"
#include "tests/app/ModalDialogAnswerer.h"
#include "tests/app/OpenFileDescriptors.h"

namespace {

std::vector<SeenDialog> Click(QPushButton* button) {
    ModalDialogAnswerer answerer;
    QTest::mouseClick(button, Qt::LeftButton);
    return answerer.Seen();
}

TEST(ReopenUnderLauncher, TwoHundredOpensKeepTheDescriptorsFlatAndTheLastOneSucceeds) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    DWORD cookie = 0;
    ASSERT_EQ(RegisterUSBIOComponent(&cookie), S_OK);
    {
        TForm1 window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(Click(window.Button1).empty());
        ASSERT_EQ(LastStatus, 0u) << window.StatusBar1->PanelText().toStdString();
        const std::size_t afterFirstOpen = OpenFileDescriptors();
        ASSERT_GT(afterFirstOpen, 0u);
        constexpr int Opens = 200;
        for (int open = 2; open <= Opens; ++open) {
            ASSERT_TRUE(Click(window.Button1).empty()) << "open " << open;
            ASSERT_EQ(OpenFileDescriptors(), afterFirstOpen) << "open " << open;
        }
        EXPECT_EQ(LastStatus, 0u);
        EXPECT_EQ(window.StatusBar1->PanelText(), "Success.");
        EXPECT_TRUE(window.GroupBox1->isVisible());
    }
    DriverLink = nullptr;
    RevokeUSBIOComponent(cookie);
    CoUninitialize();
}

}  // namespace
