// SPDX-License-Identifier: MIT
// The default error report: its text rule, its caption, and the one wrapper that every handler
// runs through.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ApplicationTitle.h"
#include "app/DefaultErrorReport.h"
#include "tests/app/ModalDialogAnswerer.h"

namespace {

// Exercises error reporting at two levels. The text and caption rules are checked as tables of
// input and expected output, with no dialog involved. The tests below them open the real report,
// directly or through RunHandler, under a ModalDialogAnswerer that is constructed before the call,
// because the call returns only once the dialog has been closed. What the answerer saw is then
// compared with the same text and caption rules.
struct FullStopCase {
    std::string message;
    std::string shown;
};

class FullStopRule : public ::testing::TestWithParam<FullStopCase> {};

TEST_P(FullStopRule, IsAddedOnlyAfterACharacterAboveTheFullStop) {
    EXPECT_EQ(ErrorReportText(GetParam().message), GetParam().shown);
}

// The rule compares the last byte with '.', 0x2E. The marks '!', '"', ')', ',' and '-' lie below
// it and stay as they are, while '/' is 0x2F and gets a full stop. The UTF-8 case ends in byte
// 0x9F: read as unsigned that is 159, above 46, but as a signed char it would be -97 and the stop
// would be lost. An empty message has no last character and stays empty.
INSTANTIATE_TEST_SUITE_P(
    Messages, FullStopRule,
    ::testing::Values(FullStopCase{"", ""},
                      FullStopCase{"Class not registered", "Class not registered."},
                      FullStopCase{"Ends in a full stop.", "Ends in a full stop."},
                      FullStopCase{"Ends in a space ", "Ends in a space "},
                      FullStopCase{"Not registered!", "Not registered!"},
                      FullStopCase{"Use (regsvr32)", "Use (regsvr32)"},
                      FullStopCase{"Quoted \"x\"", "Quoted \"x\""},  // '"' is below '.'
                      FullStopCase{"Ends in a comma,", "Ends in a comma,"},
                      FullStopCase{"Ends in a dash-", "Ends in a dash-"},
                      FullStopCase{"Ends in a slash/", "Ends in a slash/."},  // just above
                      FullStopCase{"OLE error 80004005", "OLE error 80004005."},
                      FullStopCase{"Gr\xC3\xB6\xC3\x9F", "Gr\xC3\xB6\xC3\x9F."},  // UTF-8
                      FullStopCase{".", "."}, FullStopCase{"a", "a."},
                      FullStopCase{"Line\n", "Line\n"}));

struct TitleCase {
    QString programFile;
    QString title;
};

class ApplicationTitleRule : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleRule,
       IsTheFileNameCutAtItsFirstFullStopAndLowerCasedAfterItsFirstCharacter) {
    EXPECT_EQ(ApplicationTitleFor(GetParam().programFile), GetParam().title);
}

// The directory goes before the cut is made, or the stop in "/home/a.b/" would end the title
// early. The first stop counts, not the last, so "my.tool.exe" gives "my", and ".hidden" leaves
// nothing in front of its stop. A backslash separates directories too, whatever system the test
// runs on.
INSTANTIATE_TEST_SUITE_P(Files, ApplicationTitleRule,
                         ::testing::Values(TitleCase{"/usr/bin/kelvora", "kelvora"},
                                           TitleCase{"Kelvora", "Kelvora"},
                                           TitleCase{"/opt/KELVORA.BIN", "Kelvora"},
                                           TitleCase{"build/my.tool.exe", "my"},
                                           TitleCase{"/home/a.b/KelVora-Tool", "Kelvora-tool"},
                                           TitleCase{"/usr/bin/.hidden", ""}, TitleCase{"", ""},
                                           TitleCase{"C:\\Program Files\\KELVORA.EXE", "Kelvora"}));

TEST(DefaultErrorReport, HasTheApplicationTitleTheCriticalIconAndOneOk) {
    ModalDialogAnswerer answerer;
    ShowDefaultErrorReport("Class not registered");
    // Fatal on purpose: the next line indexes the first dialog, which must exist.
    ASSERT_EQ(answerer.Seen().size(), 1u);
    const SeenDialog& report = answerer.Seen()[0];
    // The test program's file is kelvora_app_tests.
    EXPECT_EQ(report.title, "kelvora_app_tests");
    EXPECT_EQ(report.title, ApplicationTitle());
    EXPECT_EQ(report.text, "Class not registered.");
    EXPECT_EQ(report.icon, QMessageBox::Critical);
    EXPECT_EQ(report.buttons, QStringList{"OK"});
    // False means that the answerer could close the dialog by answering it, before its deadline
    // ran out.
    EXPECT_FALSE(report.closedByForce);
}

TEST(DefaultErrorReport, ShowsMarkupAsWritten) {
    ModalDialogAnswerer answerer;
    ShowDefaultErrorReport("<b>bold</b>");
    ASSERT_EQ(answerer.Seen().size(), 1u);
    // The last character is '>', 0x3E, which is above the full stop, so one is added after the
    // tag.
    EXPECT_EQ(answerer.Seen()[0].text, "<b>bold</b>.");
}

TEST(RunHandler, RunsAHandlerThatSucceedsWithoutAReport) {
    ModalDialogAnswerer answerer;
    int runs = 0;
    RunHandler([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(answerer.Seen().empty());
}

TEST(RunHandler, StopsTheHandlerAtItsFailureAndReportsIt) {
    ModalDialogAnswerer answerer;
    std::vector<std::string> steps;
    RunHandler([&] {
        steps.emplace_back("handler");
        throw std::runtime_error("Unspecified error");
    });
    // The handler ran once, was not run again after the report, and the caller goes on.
    steps.emplace_back("caller");
    EXPECT_EQ(steps, (std::vector<std::string>{"handler", "caller"}));
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].text, "Unspecified error.");
    EXPECT_EQ(answerer.Seen()[0].title, ApplicationTitle());
}

TEST(RunHandler, ReportsAFailureOfUnknownKindToo) {
    ModalDialogAnswerer answerer;
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through. It carries no message either, so the test asks only that some text is shown.
    RunHandler([] { throw 42; });
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_FALSE(answerer.Seen()[0].text.isEmpty());
    EXPECT_EQ(answerer.Seen()[0].icon, QMessageBox::Critical);
}

}  // namespace
