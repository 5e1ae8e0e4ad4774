// SPDX-License-Identifier: MIT
// kelvora started where there is no display to show its window on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/DisplayCheck.h"

namespace {

// Checks the missing display at two levels. DisplayCheckTest passes settings straight to
// MissingDisplayMessage, where an empty message means that the program may start. NoDisplay runs
// the built program as a child process with a controlled environment, and judges it by its exit
// code and by what it writes to standard error.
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

// A null pointer and an empty string both count as not set, so "AllEmpty" is refused just like
// "NothingSet". One filled setting is enough to start. The names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheckTest,
    ::testing::Values(DisplayCase{"NothingSet", {}, false},
                      DisplayCase{"AllEmpty", {"", "", ""}, false},
                      DisplayCase{"X11", {nullptr, ":0", nullptr}, true},
                      DisplayCase{"Wayland", {nullptr, nullptr, "wayland-0"}, true},
                      DisplayCase{"ChosenPlatform", {"offscreen", nullptr, nullptr}, true},
                      DisplayCase{"ChosenPlatformWithDisplay", {"xcb", ":1", ""}, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A display number that no X server here listens on.
std::string DisplayThatDoesNotAnswer() {
    // Either file is taken as a sign that the number is in use. If only the lock of 97 exists, for
    // example, the result is ":98".
    for (int number = 97; number < 197; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(number);
        if (!QFileInfo::exists(socket) && !QFileInfo::exists(lock))
            return ":" + std::to_string(number);
    }
    // Empty when all 100 numbers are taken. The caller has to check for this, since an empty
    // display would leave DISPLAY unset and test the other case.
    return {};
}

struct StartCase {
    const char* name;
    std::string display;  // DISPLAY, or empty for none
    // Fragments that must each appear in the message, in any order.
    std::vector<std::string> said;
};

class NoDisplay : public ::testing::TestWithParam<StartCase> {};

TEST_P(NoDisplay, TheProgramSaysWhatIsMissingInOneLineAndExitsWithOne) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit the display of whoever runs the tests, or a platform such
    // as "offscreen", and could start normally.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    std::string display = GetParam().display;
    // A placeholder, replaced here because the free number depends on the machine and is known
    // only at run time.
    if (display == "unanswered") {
        display = DisplayThatDoesNotAnswer();
        ASSERT_FALSE(display.empty()) << "every display number from 97 to 196 is taken";
    }
    if (!display.empty())
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KELVORA_PROGRAM), QStringList{});
    // The limit is 60 seconds. A program that did open its window would keep running, and fails
    // here.
    ASSERT_TRUE(program.waitForFinished(60'000)) << "kelvora did not end";

    // An abort ends the process by a signal, which QProcess reports as CrashExit; the exit code
    // means something only after a normal exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "not Qt's abort";
    EXPECT_EQ(program.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    // One newline, which is also the last character, makes exactly one finished line.
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QLatin1Char('\n')));
    std::vector<std::string> parts = GetParam().said;
    // The message must also name the display that was tried, in quotes, such as ":97". With
    // DISPLAY unset there is nothing to name.
    if (!display.empty()) parts.push_back("\"" + display + "\"");
    for (const std::string& part : parts) {
        EXPECT_TRUE(said.contains(QString::fromStdString(part)))
            << part << " missing from: " << said.toStdString();
    }
    // An installed program has no source tree to point into.
    EXPECT_FALSE(said.contains(QLatin1String("scripts/"))) << said.toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Starts, NoDisplay,
                         ::testing::Values(StartCase{"NoDisplaySet",
                                                     "",
                                                     {"no display", "DISPLAY", "desktop session",
                                                      "ssh -X", "kelvoractl"}},
                                           StartCase{"ADisplayThatDoesNotAnswer",
                                                     "unanswered",
                                                     {"cannot show the window",
                                                      "(DISPLAY) does not answer",
                                                      "desktop session", "ssh -X", "kelvoractl"}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
