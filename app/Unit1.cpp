// SPDX-License-Identifier: MIT
#include "app/Unit1.h"

#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QSizeGrip>
#include <QToolButton>

#include "app/AutoSizeLabel.h"
#include "app/DefaultErrorReport.h"
#include "app/ErrorDialog.h"
#include "app/LabelAccessibility.h"
#include "app/PanelStatusBar.h"
#include "app/SpinEdit.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

namespace {
// The form's place on the screen, frame included; uic leaves a window's position to the system.
constexpr int FormLeft = 192;
constexpr int FormTop = 114;

// What assistive technology tells of a control: its name and what it is for.
struct ControlDescription {
    QWidget* control;
    QString name;  // empty: the control's caption is its name
    QString description;
};

void Describe(const ControlDescription& described) {
    if (!described.name.isEmpty()) described.control->setAccessibleName(described.name);
    described.control->setAccessibleDescription(described.description);
}
}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::TForm1>()), kelvoraForm_(*this) {
    Form1 = this;
    InstallLabelAccessibility();
    form_->setupUi(this);
    Button1 = form_->Button1;
    StatusBar1 = form_->StatusBar1;
    GroupBox1 = form_->GroupBox1;
    Button2 = form_->Button2;
    CheckBox1 = form_->CheckBox1;
    CheckBox2 = form_->CheckBox2;
    CheckBox3 = form_->CheckBox3;
    CheckBox5 = form_->CheckBox5;
    CheckBox6 = form_->CheckBox6;
    CheckBox7 = form_->CheckBox7;
    CheckBox8 = form_->CheckBox8;
    CheckBox4 = form_->CheckBox4;
    Label1 = form_->Label1;
    Button3 = form_->Button3;
    Button4 = form_->Button4;
    SpinEdit1 = form_->SpinEdit1;
    Button5 = form_->Button5;
    Label2 = form_->Label2;

    move(FormLeft, FormTop);
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);

    DescribeControls();

    BindClick(Button1, &TForm1::Button1Click);
    BindClick(Button2, &TForm1::Button2Click);
    BindClick(Button3, &TForm1::Button3Click);
    BindClick(Button4, &TForm1::Button4Click);
    BindClick(Button5, &TForm1::Button5Click);
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::DescribeControls() {
    const std::pair<QPushButton*, QString> commands[] = {
        {Button1, tr("Looks for the Kelvora (USB 16C0:05DC) and opens the first one found")},
        {Button2, tr("Reads the device's eight output bits into the boxes and the value")},
        {Button3, tr("Sets the output bit that the bit number gives")},
        {Button4, tr("Resets the output bit that the bit number gives")},
        {Button5, tr("Sends 1000 echo requests and tells whether every answer was right, with the "
                     "seconds taken")},
    };
    for (const auto& [button, whatItDoes] : commands) {
        Describe({button, {}, whatItDoes});
        button->setToolTip(whatItDoes);
        // Return and Enter press the button that has the focus, as Space does.
        button->setAutoDefault(true);
    }

    QCheckBox* const boxesFromBitZero[] = {CheckBox1, CheckBox2, CheckBox3, CheckBox4,
                                           CheckBox5, CheckBox6, CheckBox7, CheckBox8};
    for (int bit = 0; bit < 8; ++bit) {
        Describe({boxesFromBitZero[bit], tr("Output bit %1").arg(bit),
                  tr("Ticked when output bit %1 (value %2) was on at the last Get Status")
                      .arg(bit)
                      .arg(1 << bit)});
    }

    QWidget* const sizeGrip = StatusBar1->findChild<QSizeGrip*>();
    const ControlDescription others[] = {
        {this, {}, tr("Opens, operates and tests the Kelvora, a USB device with eight outputs")},
        {GroupBox1, tr("Device commands"), tr("The commands for the open device")},
        {SpinEdit1, tr("Bit number (0 to 7)"),
         tr("The output bit that Setbit and Resetbit change")},
        {SpinEdit1->UpButton(), tr("Bit number up"), tr("Raises the bit number by one")},
        {SpinEdit1->DownButton(), tr("Bit number down"), tr("Lowers the bit number by one")},
        {Label1, tr("Output value"), tr("The output byte of the last Get Status, in decimal")},
        {Label2, tr("Echo test result"),
         tr("Worked while the echo test runs, then Passed Ok! with the seconds or Not Passed")},
        {StatusBar1, tr("Status bar"), tr("The status of the last device operation")},
        {StatusBar1->Panel(), tr("Status"), tr("No device operation yet")},
        {sizeGrip, tr("Size grip"), tr("Drag it to resize the window")},
    };
    for (const ControlDescription& other : others) {
        if (other.control) Describe(other);
    }
}

void TForm1::BindClick(QPushButton* button, void (TForm1::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    RunHandler([this] { FormClose(); });
    // The window closes whatever the close of the device did.
    event->accept();
}

void TForm1::ReportStatus(StatusCode status) {
    kelvoraForm_.ReportStatus(status);
}

void TForm1::Button1Click() {
    kelvoraForm_.Button1Click();
}

void TForm1::Button2Click() {
    kelvoraForm_.Button2Click();
}

void TForm1::Button3Click() {
    kelvoraForm_.Button3Click();
}

void TForm1::Button4Click() {
    kelvoraForm_.Button4Click();
}

void TForm1::Button5Click() {
    kelvoraForm_.Button5Click();
}

void TForm1::FormClose() {
    kelvoraForm_.FormClose();
}

void TForm1::ShowCommands() {
    GroupBox1->setVisible(true);
}

void TForm1::ShowStatus(const std::string& text, const std::string& detail, bool announce) {
    StatusBar1->SetPanelText(QString::fromStdString(text), announce);
    StatusBar1->SetPanelDetail(QString::fromStdString(detail));
}

void TForm1::ShowOutputs(const std::string& value, const std::array<bool, 8>& bitsHighFirst) {
    Label1->setText(QString::fromStdString(value));
    QCheckBox* const highFirst[] = {CheckBox8, CheckBox7, CheckBox6, CheckBox5,
                                    CheckBox4, CheckBox3, CheckBox2, CheckBox1};
    for (std::size_t bit = 0; bit < bitsHighFirst.size(); ++bit)
        highFirst[bit]->setChecked(bitsHighFirst[bit]);
    for (QCheckBox* box :
         {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7, CheckBox8}) {
        box->setVisible(true);
    }
    Label1->setVisible(true);
}

void TForm1::ShowEchoResult(const std::string& text) {
    Label2->setText(QString::fromStdString(text));
    Label2->setVisible(true);
}

int TForm1::BitNumber() {
    return SpinEdit1->Value();
}

void TForm1::ProcessPendingMessages() {
    QCoreApplication::processEvents();
}

void TForm1::ShowErrorDialog(const std::string& message) {
    ::ShowErrorDialog(message);
}
