// SPDX-License-Identifier: MIT
#include "form/KelvoraForm.h"

#include "device/DeviceCommands.h"
#include "device/DeviceConnection.h"
#include "device/EchoTest.h"
#include "driver/OleError.h"
#include "form/FormView.h"

namespace {
constexpr char EchoRunningText[] = "Worked";

// Clears a flag when the scope ends, also when a failure leaves it.
class FlagWhileInScope {
  public:
    explicit FlagWhileInScope(bool& flag) : flag_(flag) { flag_ = true; }
    FlagWhileInScope(const FlagWhileInScope&) = delete;
    FlagWhileInScope& operator=(const FlagWhileInScope&) = delete;
    ~FlagWhileInScope() { flag_ = false; }

  private:
    bool& flag_;
};
}  // namespace

TKelvoraForm::TKelvoraForm(TFormView& view) : view_(view) {}

TKelvoraForm::~TKelvoraForm() {
    // The links die with the form, so nothing may reach them through DriverLink afterwards.
    DriverLink = nullptr;
}

void TKelvoraForm::ReportStatus(std::uint32_t status) {
    BStr text;
    DriverLink->StatusText(status, text.ReleaseAndGetAddressOf());
    const std::string shown = text.Narrow();
    const bool shownAgain = shown == shownStatus_ && !shownDetail_.empty();
    const bool announce = !echoRunning_ || !announcedInRun_ || !shownAgain;
    announcedInRun_ = announcedInRun_ || echoRunning_;
    shownStatus_ = shown;
    // Every short text stands for one full text, so a status shown again (an echo test's
    // thousand) keeps the full text it has.
    if (shownAgain) {
        view_.ShowStatus(shown, shownDetail_, announce);
        return;
    }
    // The full text, with the code, for the tooltip and for screen readers; a component without
    // the detail interface has only the short one. The full text is extra: a failure to get it
    // gives the short one there too, and must not undo the command that was just reported.
    BStr detail;
    bool detailed = false;
    try {
        detailed = DriverLink->StatusDetail(status, detail.ReleaseAndGetAddressOf());
    } catch (const EOleSysError&) {
        detailed = false;
    }
    shownDetail_ = detailed ? detail.Narrow() : shown;
    view_.ShowStatus(shown, shownDetail_, announce);
}

void TKelvoraForm::Button1Click() {
    LastStatus = OpenTargetDevice(OpenHost{
        driverLinks_, [this](const std::string& message) { view_.ShowErrorDialog(message); }});
    // Once shown, the commands stay: a later failed open leaves them on the new link.
    if (LastStatus == 0) view_.ShowCommands();
    ReportStatus(LastStatus);
}

void TKelvoraForm::Button2Click() {
    const auto statusByte = GetOutputStatus([this](StatusCode status) { ReportStatus(status); });
    if (!statusByte) return;
    view_.ShowOutputs(std::to_string(*statusByte), StatusBitsHighFirst(*statusByte));
}

void TKelvoraForm::Button3Click() {
    const LONG bitNumber = view_.BitNumber();
    SetOutputBit(bitNumber, [this](StatusCode status) { ReportStatus(status); });
}

void TKelvoraForm::Button4Click() {
    const LONG bitNumber = view_.BitNumber();
    ResetOutputBit(bitNumber, [this](StatusCode status) { ReportStatus(status); });
}

void TKelvoraForm::Button5Click() {
    view_.ShowEchoResult(EchoRunningText);
    EchoHost host;
    host.ReportStatus = [this](StatusCode status) { ReportStatus(status); };
    host.ProcessPendingEvents = [this] { view_.ProcessPendingMessages(); };
    host.Values = EchoValues;
    host.TickCount = EchoTickCount;
    EchoResult result;
    {
        const FlagWhileInScope running(echoRunning_);
        announcedInRun_ = false;
        result = RunEchoTest(host);
    }
    view_.ShowEchoResult(EchoVerdictText(result));
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): the form's close handler
void TKelvoraForm::FormClose() {
    // Only the current link's device is closed; a link that never reached the component is not
    // asked to try again.
    if (DriverLink && DriverLink->IsConnected()) DriverLink->DetachDevice();
}
