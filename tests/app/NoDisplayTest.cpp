// SPDX-License-Identifier: MIT
// kelvora started where there is no display to show its window on.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "app/DisplayCheck.h"

namespace {

// Checks a start without a display at two levels: the message function over made-up settings, then
// the built program in an environment without the display variables. In the table an empty message
// means that the program may start.
struct DisplayCase {
    const char* name;
    DisplaySettings settings;
    bool starts;
};

class DisplayCheckTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheckTest, StartsWithADisplayOrAChosenPlatformOnly) {
    const std::string message = MissingDisplayMessage(GetParam().settings);
    EXPECT_EQ(message.empty(), GetParam().starts) << message;
}

// The settings stand in the order platform, X11 display, Wayland display. A null and an empty
// string both count as not set, and one real value among the three is enough.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheckTest,
    ::testing::Values(DisplayCase{"NothingSet", {}, false},
                      DisplayCase{"AllEmpty", {"", "", ""}, false},
                      DisplayCase{"X11", {nullptr, ":0", nullptr}, true},
                      DisplayCase{"Wayland", {nullptr, nullptr, "wayland-0"}, true},
                      DisplayCase{"ChosenPlatform", {"offscreen", nullptr, nullptr}, true},
                      DisplayCase{"ChosenPlatformWithDisplay", {"xcb", ":1", ""}, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(NoDisplay, TheProgramSaysWhatIsMissingInOneLineAndExitsWithOne) {
    // Starts from the real environment and takes out only three variables, so the program still
    // finds whatever else it needs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KELVORA_PROGRAM), QStringList{});
    // Also false if the program could not be started at all, so the checks below concern a real
    // run.
    ASSERT_TRUE(program.waitForFinished(60'000)) << "kelvora did not end";

    // Checked before the exit code, which means nothing after a crash.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "not Qt's abort";
    EXPECT_EQ(program.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    // One newline, and that at the very end, makes exactly one line.
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QLatin1Char('\n')));
    for (const char* part : {"no display", "DISPLAY", "desktop session", "ssh -X", "kelvoractl"}) {
        EXPECT_TRUE(said.contains(QLatin1String(part)))
            << part << " missing from: " << said.toStdString();
    }
    // An installed program has no source tree to point into.
    EXPECT_FALSE(said.contains(QLatin1String("scripts/"))) << said.toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

}  // namespace
