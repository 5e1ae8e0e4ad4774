// SPDX-License-Identifier: MIT
#pragma once
// The main form's decisions, with no window toolkit: the handlers of its buttons and of its
// close, and ReportStatus. A window owns one, implements its view and calls the handlers from
// its events, each through RunFormHandler (form/ErrorReport.h), as a failure leaves a handler as
// an exception. The header names no COM type, so that a window's own system headers do not meet
// the runtime's.

#include <cstdint>
#include <functional>
#include <string>

#include "driver/ComponentOwner.h"

class TFormView;
class TestValueSource;

class TKelvoraForm {
  public:
    explicit TKelvoraForm(TFormView& view);
    TKelvoraForm(const TKelvoraForm&) = delete;
    TKelvoraForm& operator=(const TKelvoraForm&) = delete;
    ~TKelvoraForm();

    // Open Kelvora, Get Status, Setbit, Resetbit, Test 1000 cykles.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    // Closes the current link's device when that link reached the component.
    void FormClose();

    // Shows the component's text for `status` (a StatusCode) in the status bar's panel. Needs a
    // DriverLink.
    void ReportStatus(std::uint32_t status);

    // The echo test's values and clock; absent, values seeded from the clock and the real tick
    // counter. Tests replace them to make a run repeatable.
    TestValueSource* EchoValues = nullptr;
    std::function<std::uint32_t()> EchoTickCount;

  private:
    TFormView& view_;
    // Every driver link that an open makes lives as long as the form.
    TComponentOwner driverLinks_;
    // What the panel shows, so that a text shown again keeps the full text it has.
    std::string shownStatus_;
    std::string shownDetail_;
    // While an echo test runs, a status text shown again is not announced again: a screen
    // reader would work through a thousand "Success." before the verdict.
    bool echoRunning_ = false;
    bool announcedInRun_ = false;
};
