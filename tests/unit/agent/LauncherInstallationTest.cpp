#include "agent/app/LauncherInstallation.h"

#include <string>

#include <gtest/gtest.h>

#include "shared/LauncherMark.h"
#include "tests/support/Sandbox.h"

namespace ovt {
namespace {

TEST(LauncherInstallation, DecidesOnPlainData)
{
    using E = ELauncherInstallStep;
    using K = EProgramKind;
    struct
    {
        const char* description;
        SLauncherFiles files;
        E expected;
    } const cases[] = {
        {"first start", {false, 100, 200, K::Browser}, E::CopyBrowserThenLauncher},
        {"first start, no launcher source", {false, 100, std::nullopt, K::Browser}, E::CopyBrowserThenLauncher},
        {"first start, browser unreadable", {false, std::nullopt, 200, K::Unreadable}, E::CopyBrowserThenLauncher},
        {"source newer by one second", {true, 100, 101, K::Launcher}, E::RefreshLauncher},
        {"same second", {true, 100, 100, K::Launcher}, E::Nothing},
        {"source older", {true, 101, 100, K::Launcher}, E::Nothing},
        {"launcher source missing", {true, 100, std::nullopt, K::Launcher}, E::Nothing},
        {"ovt.exe missing", {true, std::nullopt, 100, K::Unreadable}, E::Nothing},
        {"negative times compare signed", {true, -5, -4, K::Launcher}, E::RefreshLauncher},
        {"times beyond 32 bits", {true, 4'000'000'000, 4'000'000'001, K::Launcher}, E::RefreshLauncher},
        // The browser's installer wrote a new browser program over the launcher.
        {"new browser, launcher source newer", {true, 100, 101, K::Browser}, E::MoveBrowserAsideThenLauncher},
        {"new browser, launcher source older", {true, 101, 100, K::Browser}, E::MoveBrowserAsideThenLauncher},
        {"new browser, same second", {true, 100, 100, K::Browser}, E::MoveBrowserAsideThenLauncher},
        {"new browser, no launcher source", {true, 100, std::nullopt, K::Browser}, E::Nothing},
        {"new browser, time unreadable", {true, std::nullopt, 100, K::Browser}, E::MoveBrowserAsideThenLauncher},
        // ovtex.exe gone and the launcher in ovt.exe: copied aside, it would start itself.
        {"no ovtex.exe, launcher in ovt.exe", {false, 100, 200, K::Launcher}, E::Nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideLauncherInstall(c.files), c.expected) << c.description;
}

TEST(LauncherInstallation, TellsTheLauncherFromABrowserByItsMark)
{
    test::CSandbox sandbox;
    const std::string mark(LauncherMark());
    struct
    {
        const char* description;
        std::string content;
        EProgramKind expected;
    } const cases[] = {
        {"launcher", std::string(100'000, '\0') + mark + "rest", EProgramKind::Launcher},
        {"browser", "#!/bin/sh\n# sample browser\n", EProgramKind::Browser},
        {"mark cut short", mark.substr(0, mark.size() - 1), EProgramKind::Browser},
    };
    for (const auto& c : cases) {
        sandbox.WriteFile("program", c.content, 0755);
        EXPECT_EQ(ExamineProgram(sandbox.Path("program")), c.expected) << c.description;
    }
    EXPECT_EQ(ExamineProgram(sandbox.Path("missing")), EProgramKind::Unreadable);
}

TEST(LauncherInstallation, TheBuiltLauncherCarriesTheMark)
{
    EXPECT_EQ(ExamineProgram(OVT_LAUNCHER_EXE), EProgramKind::Launcher);
    EXPECT_EQ(ExamineProgram(OVT_SAMPLE_BROWSER), EProgramKind::Browser);
}

} // namespace
} // namespace ovt
