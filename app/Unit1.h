// SPDX-License-Identifier: MIT
#pragma once
// The main window in Qt: the open button, the group of commands that a successful open reveals,
// and the status bar that shows the component's text after every device operation. What the
// commands do and what the controls then show is the form's (form/KelvoraForm.h); this window
// is its view.

#include <memory>

#include <QWidget>

#include "form/FormView.h"
#include "form/KelvoraForm.h"
#include "platform/usbiocom/contract/UsbioStatusCodes.h"

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QPushButton;
class TAutoSizeLabel;
class TPanelStatusBar;
class TSpinEdit;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, private TFormView {
    Q_OBJECT

  public:
    explicit TForm1(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(TForm1)
    ~TForm1() override;

    // The controls of the form, in the order the program declares them.
    QPushButton* Button1;
    TPanelStatusBar* StatusBar1;
    QGroupBox* GroupBox1;
    QPushButton* Button2;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox6;
    QCheckBox* CheckBox7;
    QCheckBox* CheckBox8;
    QCheckBox* CheckBox4;
    TAutoSizeLabel* Label1;
    QPushButton* Button3;
    QPushButton* Button4;
    TSpinEdit* SpinEdit1;
    QPushButton* Button5;
    TAutoSizeLabel* Label2;

    // The event handlers, the form's. A failure leaves them as an exception, which the binding
    // turns into the default error report.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void FormClose();

    // Shows the component's text for `status` in the status bar's panel. Needs a DriverLink.
    void ReportStatus(StatusCode status);

    // The form behind the window, for tests that replace the echo test's values and clock.
    TKelvoraForm& Form() { return kelvoraForm_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Names and descriptions for assistive technology, tooltips of the commands, their keys.
    void DescribeControls();
    void BindClick(QPushButton* button, void (TForm1::*handler)());

    // The view that the form sees.
    void ShowCommands() override;
    void ShowStatus(const std::string& text, const std::string& detail, bool announce) override;
    void ShowOutputs(const std::string& value, const std::array<bool, 8>& bitsHighFirst) override;
    void ShowEchoResult(const std::string& text) override;
    int BitNumber() override;
    void ProcessPendingMessages() override;
    void ShowErrorDialog(const std::string& message) override;

    std::unique_ptr<Ui::TForm1> form_;
    TKelvoraForm kelvoraForm_;
};

// The main window, set before its construction runs.
extern TForm1* Form1;
