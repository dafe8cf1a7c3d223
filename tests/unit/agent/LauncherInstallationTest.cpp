/*
 * Checks how the launcher is told from a browser and what is done to install or refresh it. The
 * tests follow the order in which the pieces build on each other: the decision from given facts
 * alone, the version search in a string, the examination of files on disk, and the launcher that
 * the build produced. A mark text in the program's bytes identifies the launcher, and the version
 * after it decides whether an installed one is replaced. Most checks are tables, so a new case is
 * a new row with a description that names it when it fails.
 */
#include "agent/app/LauncherInstallation.h"

#include <string>

#include <gtest/gtest.h>

#include "shared/LauncherMark.h"
#include "tests/support/Sandbox.h"

namespace ovt {
namespace {

// The mark's text as the launchers in users' browser folders carry it, the first ones without a
// version after it: it must never change.
constexpr std::string_view kMarkTextOfEveryLauncher = "ovtx launcher mark 5f0c83e1a9d24b76";

const SProgramFile kUnreadable{};
const SProgramFile kBrowser{EProgramKind::Browser, {}};

SProgramFile LauncherOf(LauncherVersion version)
{
    return {EProgramKind::Launcher, std::move(version)};
}

TEST(LauncherInstallation, DecidesOnPlainData)
{
    using E = ELauncherInstallStep;
    // An empty version ranks below any number: a launcher with 1.0.0 replaces one without, but two
    // without a version leave things as they are.
    const SProgramFile unversioned = LauncherOf({});
    struct
    {
        const char* description;
        // A row gives, in order, whether ovtex.exe exists, what ovt.exe holds and what the
        // launcher's source holds. A fourth value, where present, is the kind of program in
        // ovtex.exe; the other rows keep its default.
        SLauncherFiles files;
        E expected;
    } const cases[] = {
        {"first start", {false, kBrowser, LauncherOf({1, 0, 0})}, E::CopyBrowserThenLauncher},
        {"first start, no launcher source", {false, kBrowser, kUnreadable}, E::CopyBrowserThenLauncher},
        {"first start, browser unreadable", {false, kUnreadable, LauncherOf({1, 0, 0})}, E::CopyBrowserThenLauncher},
        // ovtex.exe gone and the launcher in ovt.exe: copied aside, it would start itself.
        {"no ovtex.exe, launcher in ovt.exe", {false, LauncherOf({1, 0, 0}), LauncherOf({2, 0, 0})}, E::BrowserNowhere},
        {"ovtex.exe a launcher too",
         {true, LauncherOf({1, 0, 0}), LauncherOf({2, 0, 0}), EProgramKind::Launcher},
         E::BrowserNowhere},
        {"ovtex.exe unreadable",
         {true, LauncherOf({1, 0, 0}), LauncherOf({2, 0, 0}), EProgramKind::Unreadable},
         E::BrowserNowhere},
        // A new browser over the launcher is the browser again, whatever ovtex.exe holds.
        {"new browser, ovtex.exe a launcher",
         {true, kBrowser, LauncherOf({1, 0, 0}), EProgramKind::Launcher},
         E::MoveBrowserAsideThenLauncher},
        {"source newer by a patch", {true, LauncherOf({1, 0, 0}), LauncherOf({1, 0, 1})}, E::RefreshLauncher},
        {"source newer by a minor version", {true, LauncherOf({1, 0, 9}), LauncherOf({1, 1, 0})}, E::RefreshLauncher},
        {"numbers compare as numbers", {true, LauncherOf({1, 9, 0}), LauncherOf({1, 10, 0})}, E::RefreshLauncher},
        {"same version", {true, LauncherOf({1, 0, 0}), LauncherOf({1, 0, 0})}, E::Nothing},
        {"source older", {true, LauncherOf({2, 0, 0}), LauncherOf({1, 9, 9})}, E::Nothing},
        {"installed launcher without a version", {true, unversioned, LauncherOf({1, 0, 0})}, E::RefreshLauncher},
        {"neither has a version", {true, unversioned, unversioned}, E::Nothing},
        {"source without a version", {true, LauncherOf({1, 0, 0}), unversioned}, E::Nothing},
        {"launcher source missing", {true, LauncherOf({1, 0, 0}), kUnreadable}, E::Nothing},
        {"launcher source without the mark", {true, unversioned, kBrowser}, E::Nothing},
        {"ovt.exe missing", {true, kUnreadable, LauncherOf({1, 0, 0})}, E::Nothing},
        // The browser's installer wrote a new browser program over the launcher.
        {"new browser", {true, kBrowser, LauncherOf({1, 0, 0})}, E::MoveBrowserAsideThenLauncher},
        {"new browser, source without a version", {true, kBrowser, unversioned}, E::MoveBrowserAsideThenLauncher},
        {"new browser, no launcher source", {true, kBrowser, kUnreadable}, E::Nothing},
        {"new browser, launcher source without the mark", {true, kBrowser, kBrowser}, E::Nothing},
    };
    // No file is touched here, so states that are awkward to set up on disk cost only a row.
    for (const auto& c : cases)
        EXPECT_EQ(DecideLauncherInstall(c.files), c.expected) << c.description;
}

TEST(LauncherInstallation, ReadsTheHighestVersionAfterTheMark)
{
    // A std::string, so that + can join the mark with the text around it.
    const std::string mark(kMarkTextOfEveryLauncher);
    struct
    {
        const char* description;
        // Zero bytes are added as std::string(1, '\0'), because a string literal appended with +
        // ends at its first zero byte.
        std::string content;
        // Holds just the parts that could be read. 4294967296 is 2 to the power of 32, one more
        // than 32 bits can hold: as the first part it leaves no version, as the second it leaves
        // {1}. Among several marks 1.10.0 wins over 1.9.0, since parts compare as numbers, and
        // wherever it stands.
        LauncherVersion expected;
    } const cases[] = {
        {"as a program carries it", "code" + mark + " 1.0.0" + std::string(1, '\0') + "rest", {1, 0, 0}},
        {"as a script carries it", "# " + mark + " 2.10.3\n", {2, 10, 3}},
        {"the first launchers: the mark alone", mark + std::string(1, '\0'), {}},
        {"the mark at the very end", "code" + mark, {}},
        {"no space before the version", mark + "1.0.0", {}},
        {"no number after the space", mark + " x1.0", {}},
        {"a dot without a number ends the version", mark + " 1.2.x", {1, 2}},
        {"a number beyond 32 bits", mark + " 4294967296.1", {}},
        {"a part beyond 32 bits ends the version", mark + " 1.4294967296", {1}},
        {"the highest of several marks", mark + " 1.2.0 " + mark + " 1.10.0 " + mark + " 1.9.0", {1, 10, 0}},
        {"a versioned mark beside one without", mark + std::string(1, '\0') + mark + " 1.0.0", {1, 0, 0}},
        {"no mark", "1.0.0", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindLauncherVersion(c.content), c.expected) << c.description;
}

TEST(LauncherInstallation, TellsTheLauncherFromABrowserByItsMark)
{
    test::CSandbox sandbox;
    const std::string mark(kMarkTextOfEveryLauncher);
    struct
    {
        const char* description;
        // The 100,000 zero bytes put the mark far into the file, so looking only at its beginning
        // would miss it. The row with the mark's last character cut off shows that a partial match
        // makes no launcher, even with a version behind it.
        std::string content;
        SProgramFile expected;
    } const cases[] = {
        {"launcher", std::string(100'000, '\0') + mark + " 3.1.4" + std::string(1, '\0') + "rest",
         LauncherOf({3, 1, 4})},
        {"launcher without a version", std::string(100'000, '\0') + mark + std::string(1, '\0') + "rest",
         LauncherOf({})},
        {"browser", "#!/bin/sh\n# sample browser\n", kBrowser},
        {"mark cut short", mark.substr(0, mark.size() - 1) + " 1.0.0", kBrowser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Each round writes the same name again, so the file must be examined before the next row
        // replaces it.
        sandbox.WriteFile("program", c.content, 0755);
        const SProgramFile found = ExamineProgram(sandbox.Path("program"));
        EXPECT_EQ(found.eKind, c.expected.eKind);
        EXPECT_EQ(found.version, c.expected.version);
    }
    // This name was never written in the sandbox: a missing file is a result of its own, not a
    // browser.
    EXPECT_EQ(ExamineProgram(sandbox.Path("missing")).eKind, EProgramKind::Unreadable);
}

TEST(LauncherInstallation, TheBuiltLauncherCarriesTheMarkAndTheProjectVersion)
{
    // Compares the mark in the code with the copy written out above. Changing the mark fails here,
    // and it should: launchers already installed would no longer be recognised.
    EXPECT_EQ(LauncherMark(), kMarkTextOfEveryLauncher);
    const SProgramFile launcher = ExamineProgram(OVT_LAUNCHER_EXE);
    EXPECT_EQ(launcher.eKind, EProgramKind::Launcher);
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(launcher.version,
              (LauncherVersion{OVT_PROJECT_VERSION_MAJOR, OVT_PROJECT_VERSION_MINOR, OVT_PROJECT_VERSION_PATCH}));
    // The counterpart: the sample browser must not carry the mark, or it would be taken for a
    // launcher.
    EXPECT_EQ(ExamineProgram(OVT_SAMPLE_BROWSER).eKind, EProgramKind::Browser);
}

} // namespace
} // namespace ovt
