/*
 * Starts the real agent program in a sandboxed installation and checks what it leaves behind:
 * which program lies in ovt.exe and ovtex.exe, the stored settings, the log and the exit codes.
 * The tests follow one path: they lay out files, start an agent, wait until its request event
 * exists, and compare contents or whole file trees. Some agents end by themselves (a second copy,
 * an uninstall, help, a missing display) and are waited for instead. One agent at a time holds the
 * run-once lock, so an agent has to be gone before the next start can do any work. A derived
 * fixture uses the built launcher in place of a script, to follow a browser through its own
 * upgrades.
 */
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/FileOps.h"
#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/LauncherMark.h"
#include "shared/ObjectNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileTree.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Wait.h"
#include "tests/support/Xvfb.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

/** A launcher's mark with the given version; without one, as the first launchers carry it. */
std::string MarkOfVersion(std::string_view version)
{
    // For example, version 1.1.0 gives the mark, one space and then "1.1.0".
    return std::string(LauncherMark()) + (version.empty() ? "" : " ") + std::string(version);
}

/** A stand-in for a launcher program: it carries the launcher's mark with a version. */
std::string Launcher(const std::string& text, std::string_view version = LauncherVersionText())
{
    return text + "# " + MarkOfVersion(version) + "\n";
}

// Tests tell the launcher from the browser by comparing whole file contents, so these two texts
// have to differ.
const std::string kLauncherContent = Launcher("#!/bin/sh\n# launcher\n");
const std::string kBrowserContent = test::CInstallation::SampleBrowser("");

// Gives each test a fresh sandbox with the agent program and a launcher script in the agent's
// folder. What lies in the browser's folder is up to the test.
class AgentStartupTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_installation.CopyIntoAgentDir(OVT_AGENT_EXE, "OVTHotlist.exe");
        // Mode 0750 differs from the 0755 that the tests give the browser, so a test can see from
        // which file an installed launcher got its mode.
        m_sandbox.WriteFile("agent/ovtx.exe", kLauncherContent, 0750);
    }

    // The handle is dropped again at the end of the expression. A handle kept here would hold the
    // event alive after the agent's death, and a later call would report an agent that is gone.
    static bool AgentRuns() { return platform::CEvent::Open(kAutoUpdateEvent) != nullptr; }

    /** Starts an agent and waits until it has created its events. */
    void StartAgent(test::CChildProcess& agent)
    {
        // An ASSERT that fails in here leaves this helper but not the calling test, which goes on
        // with its next statement.
        ASSERT_TRUE(agent.Start({m_installation.AgentProgram()}));
        ASSERT_TRUE(test::WaitUntil(AgentRuns)) << "the agent did not come up";
    }

    /** Runs an agent that is expected to end by itself, and its exit code. */
    int RunAgentToEnd(const std::vector<std::string>& arguments = {})
    {
        // Uses EXPECT because ASSERT can't be used in a function that returns a value. The wait is
        // bounded, so an agent that stays up makes the test fail instead of hanging it.
        test::CChildProcess agent;
        std::vector<std::string> argv{m_installation.AgentProgram()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(agent.Start(argv));
        const auto status = agent.Wait(std::chrono::seconds(20));
        EXPECT_TRUE(status.has_value()) << "the agent did not end";
        return test::ExitCode(status);
    }

    /** Stores the agent's settings with this update server, updating without a question. */
    void StoreSettings(const std::string& server) const
    {
        // The agent folder is set before loading, and loading comes before the changes, so the
        // values not named here are written back as they were read.
        CAgentSettings settings;
        settings.SetAgentFolder(m_installation.AgentDir());
        settings.LoadSettings();
        settings.m_strServer = server;
        settings.m_bEnableAutoUpdate = 1;
        settings.m_bAskForConfirmation = 0;
        settings.SaveSettings();
    }

    // A missing file gives a text that no test stores, so a comparison fails with a readable
    // message and needs no check of its own.
    std::string Content(const std::string& path) const { return test::CSandbox::ReadFile(path).value_or("<missing>"); }
    QVariant Stored(const char* name) const
    {
        // Reads the file through Qt on its own, not through the settings class under test. A key
        // that isn't there gives an invalid QVariant, which is how a test sees that nothing was
        // stored.
        return QSettings(QString::fromStdString(m_installation.SettingsFile()), QSettings::IniFormat)
            .value(QString("Params/") + name);
    }

    // The installation is built on the sandbox, so the sandbox has to be declared first.
    test::CSandbox m_sandbox;
    test::CInstallation m_installation{m_sandbox};
};

TEST_F(AgentStartupTest, FirstStartInstallsLauncherAndStoresSettings)
{
    m_sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755);
    test::CChildProcess agent;
    StartAgent(agent);

    // The two programs have changed places: the browser that was ovt.exe now lies in ovtex.exe,
    // and ovt.exe holds the launcher.
    EXPECT_EQ(Content(m_installation.RealBrowserProgram()), kBrowserContent);
    EXPECT_EQ(Content(m_installation.BrowserProgram()), kLauncherContent);
    struct stat info
    {
    };
    ASSERT_EQ(stat(m_installation.BrowserProgram().c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. The expected 0750 is the
    // launcher source's mode; the browser that was replaced had 0755.
    EXPECT_EQ(info.st_mode & 0777, 0750u) << "the launcher keeps its source's mode";
    EXPECT_EQ(Stored("InstallDir").toString().toStdString(), m_installation.AgentDir() + "/");
    // No settings file existed before this start, so 7 is the agent's own default.
    EXPECT_EQ(Stored("UpdateInterval").toInt(), 7);
    EXPECT_FALSE(Stored("LastDownloadFile").isValid());
    EXPECT_TRUE(agent.IsRunning());
}

TEST_F(AgentStartupTest, SecondAgentEndsAtOnceAndCopiesNothing)
{
    test::CChildProcess first;
    StartAgent(first);
    // Were the second agent to install the launcher, it would make ovtex.exe again.
    fs::remove(m_installation.RealBrowserProgram());

    // Exit code 0: finding another agent at work is no error.
    EXPECT_EQ(RunAgentToEnd(), 0);
    EXPECT_FALSE(fs::exists(m_installation.RealBrowserProgram()));
    EXPECT_TRUE(first.IsRunning());
    EXPECT_TRUE(AgentRuns());
}

TEST_F(AgentStartupTest, UninstallWhileAgentRunsEndsItAndRestoresTheBrowser)
{
    m_sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755);
    test::CChildProcess running;
    StartAgent(running);
    // Written after the agent is up, because a start clears files with such a name from the
    // download folder.
    m_sandbox.WriteFile("home/orvanta/OVTHotlist/020813-update.exe", "left over");

    // The option is written in capitals here and with other prefixes in the tests below; each form
    // has to be understood.
    EXPECT_EQ(RunAgentToEnd({"-UNINSTALL"}), 0);
    const auto status = running.Wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "the running agent did not end";
    // A normal exit with code 0 shows that the running agent ended by itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    EXPECT_EQ(Content(m_installation.BrowserProgram()), kBrowserContent);
    EXPECT_FALSE(fs::exists(m_installation.RealBrowserProgram()));
    EXPECT_FALSE(fs::exists(m_installation.SettingsFile()));
    // The folder goes along with the settings file, so no empty folder stays behind in the user's
    // configuration.
    EXPECT_FALSE(fs::exists(m_sandbox.Path("home/.config/Orvanta")));
    EXPECT_TRUE(fs::exists(m_installation.DownloadDir() + "/020813-update.exe")) << "a non-empty folder stays";
    EXPECT_FALSE(AgentRuns());
}

TEST_F(AgentStartupTest, UninstallWithNothingRunningCompletesQuietly)
{
    // Lays out the state after an installation by hand, so that the uninstall runs without any
    // agent having started before it.
    m_sandbox.WriteFile("browser/ovtex.exe", kBrowserContent, 0755);
    m_sandbox.WriteFile("browser/ovt.exe", kLauncherContent, 0755);
    m_sandbox.MakeFolder("home/orvanta/OVTHotlist");

    EXPECT_EQ(RunAgentToEnd({"/uninstall"}), 0);
    EXPECT_EQ(Content(m_installation.BrowserProgram()), kBrowserContent);
    EXPECT_FALSE(fs::exists(m_installation.RealBrowserProgram()));
    EXPECT_FALSE(fs::exists(m_installation.DownloadDir())) << "an empty download folder goes";
    EXPECT_FALSE(fs::exists(m_installation.SettingsFile()));
}

TEST_F(AgentStartupTest, UninstallWithoutRealBrowserLeavesOvtExe)
{
    m_sandbox.WriteFile("browser/ovt.exe", kLauncherContent, 0755);
    EXPECT_EQ(RunAgentToEnd({"-uninstall"}), 0);
    // With no ovtex.exe there is nothing to put back, and the launcher stays. Removing it would
    // leave the user without any ovt.exe. The settings go all the same.
    EXPECT_EQ(Content(m_installation.BrowserProgram()), kLauncherContent);
    EXPECT_FALSE(fs::exists(m_installation.SettingsFile()));
}

TEST_F(AgentStartupTest, FailedFirstCopyLeavesOvtExeUntouched)
{
    m_sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755);
    // A dangling link counts as no real browser, yet nothing can be created in its place.
    fs::create_symlink(m_sandbox.Path("nowhere"), m_installation.RealBrowserProgram());
    test::CChildProcess agent;
    StartAgent(agent);
    // The launcher may take the place of ovt.exe only after the browser has been copied aside. If
    // that order were turned round, a failed copy would lose the browser.
    EXPECT_EQ(Content(m_installation.BrowserProgram()), kBrowserContent);
}

TEST_F(AgentStartupTest, MissingLauncherSourceStillCopiesTheBrowserAside)
{
    m_sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755);
    fs::remove(m_installation.LauncherSource());
    {
        // The inner scope destroys this agent before the next start; while it held the run-once
        // lock, a second one would do nothing.
        test::CChildProcess agent;
        StartAgent(agent);
        EXPECT_EQ(Content(m_installation.RealBrowserProgram()), kBrowserContent);
        // With no launcher to install, both names hold the browser: it was copied, not moved.
        EXPECT_EQ(Content(m_installation.BrowserProgram()), kBrowserContent);
    }
    // The next start finds ovtex.exe and no launcher to put in place: nothing is copied.
    m_sandbox.WriteFile("browser/ovtex.exe", "changed", 0755);
    test::CChildProcess again;
    StartAgent(again);
    // The marked text is still there, so ovt.exe was not copied aside a second time over what
    // ovtex.exe already held.
    EXPECT_EQ(Content(m_installation.RealBrowserProgram()), "changed");
    EXPECT_EQ(Content(m_installation.BrowserProgram()), kBrowserContent);
}

TEST_F(AgentStartupTest, InstalledLauncherIsReplacedOnlyByAHigherVersion)
{
    // Versions count number by number from the left: 1.0.9 is below 1.1.0 because the minor number
    // decides before the patch, and 1.10.0 is above it because 10 is more than 1. A launcher
    // without a version is older than any that has one, and an equal version is left alone.
    struct
    {
        const char* description;
        std::string installed;
        bool bRefreshed;
    } const cases[] = {
        {"lower version", Launcher("installed", "1.0.0"), true},
        {"lower minor version, higher patch", Launcher("installed", "1.0.9"), true},
        {"without a version", Launcher("installed", ""), true},
        {"same version", Launcher("installed", "1.1.0"), false},
        {"higher version", Launcher("installed", "1.10.0"), false},
    };
    // With a real browser already in ovtex.exe, the launcher in ovt.exe is all that can change.
    m_sandbox.WriteFile("browser/ovtex.exe", kBrowserContent, 0755);
    const std::string source = Launcher("source", "1.1.0");
    m_sandbox.WriteFile("agent/ovtx.exe", source, 0750);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Written after the source, as an installer that overwrites ovt.exe in place leaves it: the
        // file times would call the installed launcher the newer one.
        m_sandbox.WriteFile("browser/ovt.exe", c.installed, 0755);
        // Created anew in each round, so the previous agent is gone and this one gets as far as
        // installing.
        test::CChildProcess agent;
        StartAgent(agent);
        // Each text names its origin, "source" or "installed", so the content tells whether the
        // file was replaced, even for equal versions.
        EXPECT_EQ(Content(m_installation.BrowserProgram()), c.bRefreshed ? source : c.installed);
        EXPECT_EQ(Content(m_installation.RealBrowserProgram()), kBrowserContent);
    }
}

/** Everything the process writes to its standard output until it closes it. */
std::string ReadAllOutput(test::CChildProcess& process)
{
    // Has to run before the caller waits for the process: a child that fills the pipe while nobody
    // reads would block and never end. ReadLine hands over lines without their end, so it is added
    // again.
    std::string output;
    while (const auto line = process.ReadLine())
        output += *line + "\n";
    return output;
}

TEST_F(AgentStartupTest, HelpAndVersionPrintAndChangeNothing)
{
    // An installed launcher that the browser's installer replaced with a new browser, and settings:
    // a start would move the new browser aside and put the launcher back, an uninstall would
    // delete ovtex.exe and the settings.
    const std::string newBrowser = kBrowserContent + "# new\n";
    m_sandbox.WriteFile("browser/ovtex.exe", kBrowserContent, 0755);
    m_sandbox.WriteFile("browser/ovt.exe", newBrowser, 0755);
    StoreSettings("127.0.0.1");
    // Help and version win over uninstall, whichever of the two comes first on the command line.
    struct
    {
        std::vector<std::string> arguments;
        const char* firstLine;
        const char* alsoPrinted;
    } const cases[] = {
        {{"--help"}, "Usage: OVTHotlist.exe [--uninstall | --help | --version]", "Exit status:"},
        {{"--version"}, "OVTHotlist 1.0.0", ""},
        {{"-uninstall", "--help"}, "Usage: OVTHotlist.exe [--uninstall | --help | --version]", "--uninstall"},
        {{"--version", "/uninstall"}, "OVTHotlist 1.0.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // Taken over the whole sandbox, so a change to settings, log, download folder or browser
        // would show in the comparison after the run.
        const test::CFileTree before = test::CFileTree::Capture(m_sandbox.Root());
        test::CChildProcess agent;
        std::vector<std::string> argv{m_installation.AgentProgram()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(agent.Start(argv));
        // The output is read to its end first, and the exit code is collected after that.
        const std::string output = ReadAllOutput(agent);
        EXPECT_EQ(test::ExitCode(agent.Wait(std::chrono::seconds(20))), 0);
        EXPECT_TRUE(output.starts_with(std::string(c.firstLine) + "\n")) << output;
        EXPECT_NE(output.find(c.alsoPrinted), std::string::npos) << output;
        EXPECT_THAT(before.ChangesTo(test::CFileTree::Capture(m_sandbox.Root())), testing::IsEmpty());
    }
    // Checked once more by name, since these are the files that a start or an uninstall would have
    // changed.
    EXPECT_EQ(Content(m_installation.BrowserProgram()), newBrowser);
    EXPECT_EQ(Content(m_installation.RealBrowserProgram()), kBrowserContent);
    EXPECT_TRUE(fs::exists(m_installation.SettingsFile()));
}

/** The agent's log file in the sandbox. */
std::string LogFilePath(const test::CSandbox& sandbox)
{
    return sandbox.StateHome() + "/Orvanta/OVTHotlist.log";
}

/** Whether the log holds a line of the level and category, with its timestamp, whose message
 *  starts with the text. */
bool HasLogLine(const std::string& log, const std::string& level, const std::string& category,
                const std::string& messageStart)
{
    // The trailing part takes whatever follows the milliseconds up to the space, such as a zone,
    // so the check doesn't depend on the time zone.
    const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S*)");
    // For level "warning", category "ovt.agent" and message "no display" this gives " warning
    // ovt.agent: no display". The leading space is the one that ends the timestamp, so the
    // comparison can start right at that space.
    const std::string rest = " " + level + " " + category + ": " + messageStart;
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        // A last line without a line end is looked at too: it runs to the end of the text, and the
        // loop stops after it.
        const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t space = line.find(' ');
        // The test for a missing space comes first, because substr and compare would otherwise
        // work from an invalid position. A line shorter than the expected text simply compares
        // unequal.
        if (space != std::string::npos && std::regex_match(line.substr(0, space), timestamp) &&
            line.compare(space, rest.size(), rest) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

TEST_F(AgentStartupTest, WithoutADisplayTheAgentEndsWithStatusOneAndLogsWhy)
{
    test::CScopedEnvironment environment;
    // The platform name has to go as well: SetUp asked for offscreen, which needs no display, and
    // the agent would start normally.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.Remove(name);
    EXPECT_EQ(RunAgentToEnd(), 1);
    EXPECT_TRUE(HasLogLine(Content(LogFilePath(m_sandbox)), "warning", "ovt.agent", "no display"))
        << Content(LogFilePath(m_sandbox));
    // A second copy still ends with 0, as before.
    test::CChildProcess first;
    // Back to the platform of the other tests, so that the first agent comes up and the second one
    // meets it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StartAgent(first);
    EXPECT_EQ(RunAgentToEnd(), 0);
}

TEST_F(AgentStartupTest, DisplayGoingAwayWhileTwoAgentsStartNeverMakesOneAbort)
{
    test::CScopedEnvironment environment;
    environment.Remove("WAYLAND_DISPLAY");
    // Replaces the offscreen platform from SetUp, so that the agents really connect to the X
    // server started below.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string log = LogFilePath(m_sandbox);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A fresh log in each round, so that a line found below was written by this round's
        // agents.
        fs::remove(log);
        test::CXvfb display;
        display.ResetWhenLastClientLeaves();
        ASSERT_TRUE(display.Start());
        // Both start at nearly the same time and compete for the run-once lock while the display
        // disappears.
        std::array<test::CChildProcess, 2> agents;
        for (test::CChildProcess& agent : agents)
            ASSERT_TRUE(agent.Start({m_installation.AgentProgram()}));
        // Not a wait for anything: the server goes at a moment of the start that moves on by a
        // millisecond every round, so that the rounds cover the check and Qt's connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        display.Stop();

        // Agents that ended with 1 are counted because those owe the log a reason; the loser of
        // the run-once lock ends with 0 and owes none.
        int nEndedWithOne = 0;
        bool bOneRuns = false;
        for (test::CChildProcess& agent : agents) {
            const std::optional<int> status = agent.Wait(std::chrono::seconds(20));
            if (!status) {
                // Still running, as an agent whose display went after its start may be.
                bOneRuns = true;
                continue;
            }
            // An abort would show here as an end by signal, with WIFEXITED false. Qt aborts the
            // program by default when its platform plugin cannot connect, which is what this test
            // guards against.
            ASSERT_TRUE(WIFEXITED(*status)) << "signal " << WTERMSIG(*status) << "\n" << Content(log);
            ASSERT_THAT(WEXITSTATUS(*status), testing::AnyOf(0, 1)) << Content(log);
            nEndedWithOne += WEXITSTATUS(*status) == 1 ? 1 : 0;
        }
        if (nEndedWithOne > 0) {
            // Which of the three lines appears depends on how far the start had come when the
            // server went, so any one of them will do.
            EXPECT_TRUE(HasLogLine(Content(log), "critical", "ovt.agent", "the display cannot be used") ||
                        HasLogLine(Content(log), "warning", "ovt.agent", "no display") ||
                        HasLogLine(Content(log), "warning", "default", "The X11 connection broke"))
                << Content(log);
        }
        // An agent that still runs may rightly hold the lock, so the check below makes sense only
        // after both have ended.
        if (bOneRuns)
            continue;
        // Whoever held the run-once lock let it go.
        std::string error;
        const auto runOnce = platform::CMutex::Create(kAgentRunOnceMutex, &error);
        ASSERT_TRUE(runOnce) << error;
        // The lock can be taken only if neither agent still holds it. It is given back at once,
        // since the next round's agents need it.
        EXPECT_TRUE(runOnce->TryLock()) << Content(log);
        runOnce->Unlock();
    }
}

/** The names in a folder that a write or copy in progress gives its temporary files. */
std::vector<std::string> TemporaryNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // With an error code a folder that is missing gives an empty list instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // ".OVTHotlist.conf.Kill9x" and a name ending in ".lock" count; "OVTHotlist.conf" does
        // not.
        if (name.front() == '.' || name.ends_with(".lock"))
            names.push_back(name);
    }
    return names;
}

/** How many lines of the log hold text. */
int LinesWith(const std::string& log, const std::string& text)
{
    int nLines = 0;
    // After a hit the search goes on from the end of that line, so two hits in one line count
    // once: "a a", line end, "a" gives 2 for "a". If no line end follows, the position is npos and
    // the next search finds nothing, which ends the loop.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, log.find('\n', at)))
        ++nLines;
    return nLines;
}

TEST_F(AgentStartupTest, WritesKilledMidwayLeaveNothingAfterTheNextStart)
{
    m_sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755);
    // Auto-update is off, so the agent started at the end has no update run to begin by itself.
    m_sandbox.WriteFile("home/.config/Orvanta/OVTHotlist.conf", "[Params]\nEnableAutoUpdate=0\n", 0600);
    // A launcher large enough that its copy takes a moment.
    m_sandbox.WriteFile("agent/ovtx.exe", kLauncherContent + std::string(4 << 20, '#'), 0750);
    const std::string settingsFolder = fs::path(m_installation.SettingsFile()).parent_path().string();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The settings written with a new value, and the launcher copied over ovt.exe, again and
        // again until the kill.
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        // The child never leaves this loop and so never returns into the test framework; the
        // SIGKILL below ends it.
        if (writer == 0) {
            for (std::int32_t value = 1;; ++value) {
                CAgentSettings settings;
                settings.SetAgentFolder(m_installation.AgentDir());
                settings.LoadSettings();
                // The value differs in each pass, so that there is always something new to write.
                settings.m_nPollTimer = value;
                settings.SaveSettings();
                platform::CopyFileReplace(m_installation.LauncherSource(), m_installation.BrowserProgram());
            }
        }
        // Checks the modes of the temporary files in one folder and tells whether it saw any. Lock
        // files are left out, since they carry no content to protect.
        const auto checkModes = [&](const std::string& folder) {
            bool bSeen = false;
            for (const std::string& name : TemporaryNamesIn(folder)) {
                struct stat info = {};
                // The writer may rename or remove a file between the listing and this call; a file
                // that is gone is passed over.
                if (name.ends_with(".lock") || stat((folder + "/" + name).c_str(), &info) != 0)
                    continue;
                bSeen = true;
                // The mask picks the rights of other users: 0640 passes, while 0644 leaves 4 and
                // fails. A half-written file must not be more open than the finished one may be.
                EXPECT_EQ(info.st_mode & 0007, 0u) << name << " is open to others";
            }
            return bSeen;
        };
        const bool bSeen = test::WaitUntil([&] {
            // Both checks run every time: each folder's temporary files are looked at.
            const bool bSettings = checkModes(settingsFolder);
            return checkModes(m_installation.BrowserDir()) || bSettings;
        });
        // Sent as soon as a temporary file has been seen, which makes it likely that a write or
        // copy is cut off midway.
        kill(writer, SIGKILL);
        // Collects the killed child, so that it is certainly gone before the next round starts
        // another writer on the same files.
        waitpid(writer, nullptr, 0);
        // A round in which no temporary file showed up would prove nothing about interrupted
        // writes.
        EXPECT_TRUE(bSeen) << "no temporary file was seen before the kill";
    }
    // What a kill leaves at the worst moment, for certain.
    m_sandbox.WriteFile("home/.config/Orvanta/.OVTHotlist.conf.Kill9x", "half", 0600);
    // Together with the settings file above, one leftover is planted for each file that the agent
    // replaces: settings, ovtex.exe and ovt.exe.
    m_sandbox.WriteFile("browser/.ovtex.exe.Kill9x", "half", 0600);
    m_sandbox.WriteFile("browser/.ovt.exe.Kill9x", "half", 0600);

    test::CChildProcess agent;
    StartAgent(agent);
    // The start itself does the clearing, and it is done by the time the agent's events exist.
    EXPECT_THAT(TemporaryNamesIn(settingsFolder), testing::IsEmpty());
    EXPECT_THAT(TemporaryNamesIn(m_installation.BrowserDir()), testing::IsEmpty());
}

TEST_F(AgentStartupTest, InstallersLeftInTheDownloadFolderGoAtTheNextStartAndNothingElse)
{
    struct SCase
    {
        const char* name;
        bool bGoes;
    };
    // A name goes if it has digits before "-update.exe", in capitals or not. Without the digits,
    // or with another ending, the file isn't taken for an installer and stays.
    const SCase cases[] = {
        {"020813-update.exe", true}, {"030101-UPDATE.EXE", true},  {"update.exe", false},
        {"xx-update.exe", false},    {"020813-update.txt", false}, {"notes.txt", false},
    };
    for (const SCase& c : cases)
        m_sandbox.WriteFile(std::string("home/orvanta/OVTHotlist/") + c.name, "left");
    m_sandbox.WriteFile("elsewhere/021001-update.exe", "not ours");
    // This name fits the pattern, but it is a link that leads out of the download folder: neither
    // the link nor its target may go.
    ASSERT_TRUE(
        m_sandbox.MakeLink("home/orvanta/OVTHotlist/021001-update.exe", m_sandbox.Path("elsewhere/021001-update.exe")));
    // A folder whose name fits the pattern has to stay as well.
    m_sandbox.MakeFolder("home/orvanta/OVTHotlist/021101-update.exe");

    test::CChildProcess agent;
    StartAgent(agent);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(m_installation.DownloadDir() + "/" + c.name), !c.bGoes);
    }
    // Asks about the link itself; fs::exists would follow it and answer for the target.
    EXPECT_TRUE(fs::is_symlink(m_installation.DownloadDir() + "/021001-update.exe"));
    EXPECT_EQ(Content(m_sandbox.Path("elsewhere/021001-update.exe")), "not ours");
    EXPECT_TRUE(fs::is_directory(m_installation.DownloadDir() + "/021101-update.exe"));
}

TEST_F(AgentStartupTest, DownloadFolderThatIsALinkIsNotCleared)
{
    // In a real download folder this name would be deleted, so its survival shows that the agent
    // did not clear through the link.
    m_sandbox.WriteFile("elsewhere/020813-update.exe", "not ours");
    ASSERT_TRUE(m_sandbox.MakeLink("home/orvanta/OVTHotlist", m_sandbox.Path("elsewhere"), true));
    test::CChildProcess agent;
    StartAgent(agent);
    EXPECT_EQ(Content(m_sandbox.Path("elsewhere/020813-update.exe")), "not ours");
}

TEST_F(AgentStartupTest, SettingsWarningsAreLoggedOnceWithTheirCause)
{
    const std::string settingsFolder = fs::path(m_installation.SettingsFile()).parent_path().string();
    m_sandbox.WriteFile("home/.config/Orvanta/OVTHotlist.conf", "[Params]\nnot a value\nPollTimer=many\n", 0600);
    {
        test::CChildProcess agent;
        StartAgent(agent);
        const std::string log = Content(LogFilePath(m_sandbox));
        // Exactly one: the agent may read its settings more than once and still must not repeat
        // the warning.
        EXPECT_EQ(LinesWith(log, "settings line 2 is not 'Key=value'"), 1) << log;
        EXPECT_EQ(LinesWith(log, "settings value PollTimer cannot be read as a number"), 1) << log;
    }
    // The settings file cannot be replaced by another: found at the start, said once.
    fs::remove(m_installation.SettingsFile());
    // A folder under the file's name blocks the write even for root, which a read-only mode would
    // not.
    m_sandbox.MakeFolder("home/.config/Orvanta/OVTHotlist.conf");
    // The log starts empty again, so the count below covers the second agent alone.
    fs::remove(LogFilePath(m_sandbox));
    test::CChildProcess agent;
    StartAgent(agent);
    const std::string log = Content(LogFilePath(m_sandbox));
    EXPECT_EQ(LinesWith(log, "settings file " + m_installation.SettingsFile() +
                                 " cannot be written: it is not a regular file"),
              1)
        << log;
}

TEST_F(AgentStartupTest, SettingsFolderOfAnotherUserIsNeitherReadNorWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    m_sandbox.WriteFile("theirs/OVTHotlist.conf", "[Params]\nServer=ftp.attacker.example\n", 0644);
    // Both the folder and the file are given away; the expected message names the folder as the
    // reason.
    ASSERT_EQ(chown(m_sandbox.Path("theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(m_sandbox.Path("theirs/OVTHotlist.conf").c_str(), 65534, 65534), 0);
    m_sandbox.MakeFolder("home/.config");
    // The configuration folder becomes a link, so the agent reaches the foreign folder through its
    // own usual path.
    ASSERT_TRUE(m_sandbox.MakeLink("home/.config/Orvanta", m_sandbox.Path("theirs"), true));

    test::CChildProcess agent;
    StartAgent(agent);
    const std::string folder = m_sandbox.Path("home/.config/Orvanta");
    const std::string log = Content(LogFilePath(m_sandbox));
    EXPECT_EQ(LinesWith(log, "settings file " + m_installation.SettingsFile() + " is not used: the folder " + folder +
                                 " belongs to another user (uid 65534)"),
              1)
        << log;
    // Unchanged content and no temporary file next to it show that nothing was written through the
    // link.
    EXPECT_EQ(Content(m_sandbox.Path("theirs/OVTHotlist.conf")), "[Params]\nServer=ftp.attacker.example\n");
    EXPECT_EQ(TemporaryNamesIn(m_sandbox.Path("theirs")), std::vector<std::string>{});
}

TEST_F(AgentStartupTest, ReadOnlyUserFolderIsReportedWithItsCause)
{
    // A read-only mount of the user's configuration folder, in a mount namespace of the agent's
    // own: root could write into a folder that only its mode protects.
    m_sandbox.MakeFolder("home/.config");
    test::CChildProcess probe;
    // Tries whether this process may make a mount namespace at all; in many containers it may not,
    // and the test is skipped then.
    ASSERT_TRUE(probe.Start({"unshare", "-m", "true"}, "/dev/null"));
    if (test::ExitCode(probe.Wait()) != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    const std::string config = m_sandbox.Path("home/.config");
    test::CChildProcess agent;
    // With sh -c the first word after the script is $0, here the folder, and the second is $1, the
    // agent. The folder is mounted read-only over itself inside the new namespace, so the rest of
    // the system doesn't see it. exec puts the agent in place of the shell, so the child process
    // held here is the agent.
    ASSERT_TRUE(agent.Start({"unshare", "-m", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\"", config,
                             m_installation.AgentProgram()}));
    ASSERT_TRUE(test::WaitUntil(AgentRuns)) << "the agent did not come up";
    const std::string log = Content(LogFilePath(m_sandbox));
    EXPECT_EQ(LinesWith(log, "settings file " + m_installation.SettingsFile() + " cannot be written: the folder " +
                                 config + "/Orvanta cannot be made: Read-only file system"),
              1)
        << log;
    // The missing settings folder is a consequence of the read-only mount; reporting that instead
    // would hide the real cause.
    EXPECT_EQ(log.find("No such file or directory"), std::string::npos) << log;
}

TEST_F(AgentStartupTest, FailedUpdateRunLeavesItsCauseInTheLogFile)
{
    // Nobody listens there.
    StoreSettings("127.0.0.1:" + std::to_string(test::FindFreePort()));
    test::CChildProcess agent;
    StartAgent(agent);
    // Sets the request and waits for no answer, as the log is what counts here. StoreSettings
    // turned the question off, so the run starts by itself.
    platform::CEvent::Open(kAutoUpdateEvent)->Set();

    const std::string path = LogFilePath(m_sandbox);
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            // The log is read anew at each try, because the line appears only once the connection
            // has failed. What follows the colon depends on the system and is left open.
            return HasLogLine(Content(path), "warning", "ovt.update",
                              "update run ends: cannot connect to the update server: ");
        },
        std::chrono::seconds(60)))
        << Content(path);
}

/** How often text occurs in content. */
std::size_t Occurrences(const std::string& content, const std::string& text)
{
    std::size_t count = 0;
    // Counts each hit, also several in one line and overlapping ones: "aaa" holds "aa" twice.
    // LinesWith counts lines instead.
    for (std::size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
        ++count;
    return count;
}

/** argv run without the right to pass over permissions that root has: a read-only folder is
 *  read-only for the program too. Unchanged for other users. */
std::vector<std::string> WithoutPermissionOverride(std::vector<std::string> argv)
{
    // Root passes over file modes by capabilities, so those two are taken away. Both sets have to
    // lose them: when root starts a program, the kernel builds its rights anew from the
    // inheritable and the bounding set. The "--" ends setpriv's own options, and the given command
    // follows unchanged.
    if (geteuid() == 0) {
        constexpr const char* kCapabilities = "-dac_override,-dac_read_search";
        argv.insert(argv.begin(), {"/usr/bin/setpriv", std::string("--bounding-set=") + kCapabilities,
                                   std::string("--inh-caps=") + kCapabilities, "--"});
    }
    return argv;
}

// The files of the browser's folder that the agent cannot change: it says which and why, once.
struct SInstallFailureCase
{
    const char* description;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the
    // sandbox as their argument.
    void (*make)(const test::CSandbox& sandbox);
    const char* logLine; ///< "<browser>" and "<agent>" stand for the two folders
};

TEST_F(AgentStartupTest, FilesThatCannotBePlacedAreLoggedOnceWithTheirCause)
{
    const SInstallFailureCase cases[] = {
        {"read-only browser folder at the first start",
         [](const test::CSandbox& sandbox) { sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755); },
         "the browser program <browser>/ovt.exe cannot be copied to <browser>/ovtex.exe: Permission denied; "
         "it stays where it is"},
        {"read-only browser folder, a link as ovt.exe",
         [](const test::CSandbox& sandbox) {
             sandbox.WriteFile("real/ovt", kBrowserContent, 0755);
             // The link lies in the read-only folder and its program outside; the message still
             // has to name the link in the browser's folder.
             fs::create_symlink(sandbox.Path("real/ovt"), sandbox.Path("browser/ovt.exe"));
         },
         "the browser program <browser>/ovt.exe cannot be copied to <browser>/ovtex.exe: Permission denied; "
         "it stays where it is"},
        {"read-only browser folder, an older launcher installed",
         [](const test::CSandbox& sandbox) {
             sandbox.WriteFile("browser/ovtex.exe", kBrowserContent, 0755);
             // Version 0.9 is below that of the launcher in the agent's folder, so the agent wants
             // to replace this one and runs into the read-only folder.
             sandbox.WriteFile("browser/ovt.exe", Launcher("installed", "0.9"), 0755);
         },
         "the launcher <agent>/ovtx.exe cannot replace <browser>/ovt.exe: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Starts from an empty folder, so that no file of the previous case decides what the agent
        // does.
        fs::remove_all(m_installation.BrowserDir());
        m_sandbox.MakeFolder("browser");
        c.make(m_sandbox);
        const test::CFileTree before = test::CFileTree::Capture(m_installation.BrowserDir());
        // The write permission goes after the files are laid out and captured; from here on no
        // name in the folder can be added, replaced or removed.
        fs::permissions(m_installation.BrowserDir(), fs::perms(0555));
        const std::string errors = m_sandbox.Path("agent.err");
        // Each case counts its own messages, so the previous case's output has to go.
        fs::remove(errors);
        {
            test::CChildProcess agent;
            // The second argument names the file that receives the agent's error output, where its
            // messages are looked for below.
            ASSERT_TRUE(agent.Start(WithoutPermissionOverride({m_installation.AgentProgram()}), errors));
            ASSERT_TRUE(test::WaitUntil(AgentRuns)) << "the agent did not come up";
        }
        // Writable again before the next case, which has to empty this folder.
        fs::permissions(m_installation.BrowserDir(), fs::perms(0755));
        EXPECT_THAT(before.ChangesTo(test::CFileTree::Capture(m_installation.BrowserDir())), testing::IsEmpty());
        std::string line = c.logLine;
        // Replaces each placeholder until none is left; "<browser>" stands twice in the first
        // message. The loop ends because the inserted paths don't contain the placeholder.
        for (const auto& [placeholder, folder] :
             {std::pair{"<browser>", m_installation.BrowserDir()}, std::pair{"<agent>", m_installation.AgentDir()}})
            for (auto at = line.find(placeholder); at != std::string::npos; at = line.find(placeholder))
                line.replace(at, std::string_view(placeholder).size(), folder);
        // The line end is part of the searched text, so a message with anything added after it
        // would not count.
        EXPECT_EQ(Occurrences(Content(errors), line + "\n"), 1u) << Content(errors);
    }
}

// The launcher in ovt.exe and no browser in ovtex.exe: nothing to repair from, and the agent says so.
TEST_F(AgentStartupTest, BrowserFoundNowhereIsLoggedOnceAndNothingChanges)
{
    const struct
    {
        const char* description;
        // A launcher in ovtex.exe is as bad as no file: copying or starting it would not lead to a
        // browser.
        std::optional<std::string> realBrowser; ///< what ovtex.exe holds; none: missing
        const char* why;
    } cases[] = {
        {"ovtex.exe missing", std::nullopt, "No such file or directory"},
        {"ovtex.exe a launcher too", Launcher("copied", "1.0"), "it is a launcher too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove_all(m_installation.BrowserDir());
        // This launcher is older than the agent's, and with a browser in ovtex.exe it would be
        // replaced. Here it has to stay as it is.
        m_sandbox.WriteFile("browser/ovt.exe", Launcher("installed", "0.9"), 0755);
        if (c.realBrowser)
            m_sandbox.WriteFile("browser/ovtex.exe", *c.realBrowser, 0755);
        const test::CFileTree before = test::CFileTree::Capture(m_installation.BrowserDir());
        const std::string errors = m_sandbox.Path("agent.err");
        fs::remove(errors);
        {
            test::CChildProcess agent;
            ASSERT_TRUE(agent.Start({m_installation.AgentProgram()}, errors));
            ASSERT_TRUE(test::WaitUntil(AgentRuns)) << "the agent did not come up";
        }
        // Neither file may be touched, not even ovt.exe: with no browser at hand, a copy in either
        // direction would repair nothing.
        EXPECT_THAT(before.ChangesTo(test::CFileTree::Capture(m_installation.BrowserDir())), testing::IsEmpty());
        const std::string line = "the browser program is nowhere: " + m_installation.BrowserProgram() +
                                 " is the launcher and " + m_installation.BrowserDir() +
                                 "/ovtex.exe is not the browser (" + c.why + "); the browser must be installed again\n";
        EXPECT_EQ(Occurrences(Content(errors), line), 1u) << Content(errors);
    }
}

TEST_F(AgentStartupTest, LauncherThatCannotBePlacedIsLoggedWithItsCause)
{
    m_sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755);
    fs::remove(m_installation.LauncherSource());
    // A folder under the launcher's name exists but cannot be copied as a file, so the failure
    // differs from the plain missing source tested earlier.
    fs::create_directory(m_installation.LauncherSource());
    test::CChildProcess agent;
    ASSERT_TRUE(agent.Start({m_installation.AgentProgram()}, m_sandbox.Path("agent.err")));
    ASSERT_TRUE(test::WaitUntil(AgentRuns)) << "the agent did not come up";
    // The browser stays under its own name when the launcher cannot be put there, so the user can
    // still start it.
    EXPECT_EQ(Content(m_installation.BrowserProgram()), kBrowserContent);
    EXPECT_EQ(Occurrences(Content(m_sandbox.Path("agent.err")),
                          "the launcher " + m_installation.LauncherSource() + " cannot replace " +
                              m_installation.BrowserProgram() + ": Is a directory\n"),
              1u)
        << Content(m_sandbox.Path("agent.err"));
}

// ovt.ini as people write it: a byte-order mark and Windows line ends are read past; a relative
// folder is refused, never looked for from the agent's current folder (here the sandbox, which
// holds "browser" and "home/orvanta").
TEST_F(AgentStartupTest, OvtIniAsPeopleWriteItIsReadAndRelativeFoldersAreRefused)
{
    struct
    {
        const char* description;
        std::string mainDir;
        std::string userDir;
        std::string refused; ///< the key whose value is refused, or empty
    } const cases[] = {
        {"mark and Windows line ends", m_installation.BrowserDir(), m_installation.UserDir(), ""},
        {"relative MAINDIR", "browser", m_installation.UserDir(), "MAINDIR"},
        {"relative MAINDIR with a dot", "./browser", m_installation.UserDir(), "MAINDIR"},
        {"relative ORVANTA DIRECTORY", m_installation.BrowserDir(), "home/orvanta", "ORVANTA DIRECTORY"},
    };
    const fs::path folder = fs::current_path();
    // The agent inherits this current folder, so a relative "browser" would lead to the right
    // place if it were followed by mistake. The old folder is put back at the end, because it
    // belongs to the whole test process.
    fs::current_path(m_sandbox.Root());
    const std::string ini = m_sandbox.Path("home/.config/ovt.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove_all(m_installation.BrowserDir());
        m_sandbox.WriteFile("browser/ovt.exe", kBrowserContent, 0755);
        m_sandbox.MakeFolder("home/orvanta/OVTHotlist");
        // The first three bytes are the UTF-8 byte-order mark. The "[" after them is no
        // hexadecimal digit and so ends the last escape.
        m_sandbox.WriteFile("home/.config/ovt.ini", "\xEF\xBB\xBF[INSTALL]\r\nMAINDIR=" + c.mainDir +
                                                        "\r\n[USER PREFS]\r\nORVANTA DIRECTORY=" + c.userDir + "\r\n");
        // A refused ORVANTA DIRECTORY has no bearing on the browser's folder, so the launcher is
        // installed in that case too.
        const bool bMainDirValid = c.refused != "MAINDIR";
        const std::string errors = m_sandbox.Path("agent.err");
        fs::remove(errors);
        {
            test::CChildProcess agent;
            ASSERT_TRUE(agent.Start({m_installation.AgentProgram()}, errors));
            ASSERT_TRUE(test::WaitUntil(AgentRuns)) << "the agent did not come up";
            EXPECT_EQ(Content(m_installation.BrowserProgram()), bMainDirValid ? kLauncherContent : kBrowserContent);
            // With MAINDIR refused the agent doesn't know the browser's folder, so no copy is made
            // there either.
            EXPECT_EQ(fs::exists(m_installation.RealBrowserProgram()), bMainDirValid);
        }
        EXPECT_EQ(RunAgentToEnd({"-uninstall"}), 0);
        EXPECT_EQ(Content(m_installation.BrowserProgram()), kBrowserContent);
        // The empty folder was made for each case. It survives the uninstall in the one case where
        // its parent was refused and the agent could not know it.
        EXPECT_EQ(fs::exists(m_installation.DownloadDir()), c.refused == "ORVANTA DIRECTORY")
            << "an empty download folder goes, only where ORVANTA DIRECTORY names it";
        if (c.refused.empty()) {
            // The refusal message contains "absolute", so its absence shows that both values were
            // accepted in spite of the mark and the line ends.
            EXPECT_THAT(Content(errors), testing::Not(testing::HasSubstr("absolute")));
            continue;
        }
        const std::string value = c.refused == "MAINDIR" ? c.mainDir : c.userDir;
        EXPECT_EQ(Occurrences(Content(errors), ini + ": " + c.refused + " \"" + value +
                                                   "\" is not an absolute path; it is taken as empty\n"),
                  1u)
            << Content(errors);
    }
    fs::current_path(folder);
}

/** A browser program that notes its starts as "<name> <argument count>". */
std::string BrowserNamed(const std::string& name, const std::string& startsLog)
{
    // Started without arguments, the program named "new" appends "new 0" to the log. The name is
    // also part of the file's text, so old and new differ when contents are compared.
    return "#!/bin/sh\n# browser " + name + "\necho \"" + name + " $#\" >> '" + startsLog + "'\n";
}

// Extends the startup fixture with the built launcher and browsers that log their starts, so a
// test can run ovt.exe and see which browser it leads to. The usual path is Install,
// UpgradeBrowser, another agent or an uninstall, and then a start through ovt.exe.
class BrowserUpgradeTest : public AgentStartupTest
{
protected:
    void SetUp() override
    {
        AgentStartupTest::SetUp();
        // Takes the place of the script that the base SetUp wrote, so it has to come after it; the
        // script could not start a browser.
        m_installation.CopyIntoAgentDir(OVT_LAUNCHER_EXE, "ovtx.exe");
        m_sandbox.WriteFile("browser/ovt.exe", OldBrowser(), 0755);
        StoreNoAutoUpdate();
    }

    /** No update is asked for: a launcher goes straight on to the browser. */
    void StoreNoAutoUpdate() const
    {
        // Writes the whole file. Tests that loop call it again in each round, because an uninstall
        // deletes the settings file.
        m_sandbox.WriteFile("home/.config/Orvanta/OVTHotlist.conf", "[Params]\nEnableAutoUpdate=0\n");
    }

    // Built on each call and not kept as a constant, because the script contains the path of this
    // sandbox's log.
    std::string OldBrowser() const { return BrowserNamed("old", m_installation.BrowserStartsLog()); }
    std::string NewBrowser() const { return BrowserNamed("new", m_installation.BrowserStartsLog()); }

    /** The agent's first start puts the launcher in place; then the agent ends. */
    void Install()
    {
        // A local object, so the agent is gone when this returns and the next start isn't turned
        // away by the run-once lock.
        test::CChildProcess agent;
        StartAgent(agent);
        ASSERT_EQ(Content(m_installation.RealBrowserProgram()), OldBrowser());
        ASSERT_EQ(Content(m_installation.BrowserProgram()), Content(m_installation.LauncherSource()));
    }

    /** The browser's own installer writes its new program over ovt.exe. */
    void UpgradeBrowser() { m_sandbox.WriteFile("browser/ovt.exe", NewBrowser(), 0755); }

    /** The user starts the browser through ovt.exe and it ends; what the browsers noted. */
    std::string StartBrowserThroughOvtExe()
    {
        // Old notes go first, so the text returned holds this start alone.
        fs::remove(m_installation.BrowserStartsLog());
        test::CChildProcess launcher;
        EXPECT_TRUE(launcher.Start({m_installation.BrowserProgram()}));
        EXPECT_EQ(test::ExitCode(launcher.Wait(std::chrono::seconds(30))), 0);
        // The launcher's exit alone doesn't show that the browser has written its line yet, so the
        // log is waited for as well.
        EXPECT_TRUE(test::WaitUntil([&] { return m_installation.BrowserStarts() == 1; }));
        return Content(m_installation.BrowserStartsLog());
    }
};

TEST_F(BrowserUpgradeTest, ANewBrowserProgramBecomesOvtexExeAndUninstallGivesItBack)
{
    // The second round adds a reason to replace ovt.exe. Even then the new browser has to be put
    // aside first, or the newer launcher would overwrite it.
    for (const bool bNewerLauncher : {false, true}) {
        SCOPED_TRACE(bNewerLauncher ? "newer launcher in the agent's folder" : "same launcher in the agent's folder");
        // Returns to the state before an installation: no ovtex.exe, and the old browser in
        // ovt.exe, where the round before left the new one.
        fs::remove(m_installation.RealBrowserProgram());
        m_sandbox.WriteFile("browser/ovt.exe", OldBrowser(), 0755);
        StoreNoAutoUpdate();
        Install();
        UpgradeBrowser();
        if (bNewerLauncher) {
            // The built launcher with a higher version after its mark: it runs as before, and the
            // agent takes it for a newer launcher than the one installed.
            std::ofstream(m_installation.LauncherSource(), std::ios::app) << MarkOfVersion("999.0.0");
        }

        test::CChildProcess agent;
        StartAgent(agent);
        // The new browser takes the place of the old one in ovtex.exe, and ovt.exe holds the
        // launcher again.
        EXPECT_EQ(Content(m_installation.RealBrowserProgram()), NewBrowser());
        EXPECT_EQ(Content(m_installation.BrowserProgram()), Content(m_installation.LauncherSource()));
        EXPECT_EQ(StartBrowserThroughOvtExe(), "new 0\n");

        EXPECT_EQ(RunAgentToEnd({"-uninstall"}), 0);
        // The uninstall also ends the running agent; its end is awaited so that the next round
        // starts with no agent left.
        ASSERT_TRUE(agent.Wait(std::chrono::seconds(15)).has_value()) << "the running agent did not end";
        EXPECT_EQ(Content(m_installation.BrowserProgram()), NewBrowser());
        EXPECT_FALSE(fs::exists(m_installation.RealBrowserProgram()));
    }
}

TEST_F(BrowserUpgradeTest, UninstallRightAfterAnUpgradeKeepsTheNewBrowser)
{
    Install();
    UpgradeBrowser();
    // No agent ran between the upgrade and this, so the uninstall itself has to notice that
    // ovt.exe holds a browser. Copying ovtex.exe back as usual would bring the old version back.
    EXPECT_EQ(RunAgentToEnd({"-uninstall"}), 0);
    EXPECT_EQ(Content(m_installation.BrowserProgram()), NewBrowser());
    EXPECT_FALSE(fs::exists(m_installation.RealBrowserProgram())) << "the old browser went";
    EXPECT_EQ(StartBrowserThroughOvtExe(), "new 0\n");
}

// The browser's ovt.exe a link to its program elsewhere, which the browser's own upgrades replace
// there: ovtex.exe leads to that program too, and uninstall gives the link back as it was.
TEST_F(BrowserUpgradeTest, ALinkAsOvtExeStaysALinkToTheUpgradedProgram)
{
    // The relative text counts from the link's own folder, "browser", and so leads to "real/ovt"
    // in the sandbox. It still does so from ovtex.exe, which lies in the same folder.
    for (const char* text : {"<absolute>", "../real/ovt"}) {
        SCOPED_TRACE(text);
        const std::string linkText = text == std::string("<absolute>") ? m_sandbox.Path("real/ovt") : text;
        fs::remove(m_installation.RealBrowserProgram());
        // Removes the link itself, not the program it leads to; without this the next link could
        // not be made under the same name.
        fs::remove(m_installation.BrowserProgram());
        m_sandbox.WriteFile("real/ovt", OldBrowser(), 0755);
        fs::create_symlink(linkText, m_installation.BrowserProgram());
        StoreNoAutoUpdate();

        test::CChildProcess agent;
        StartAgent(agent);
        ASSERT_TRUE(fs::is_symlink(m_installation.RealBrowserProgram()));
        // The link's text has to be carried over as it is, neither resolved nor made absolute, so
        // that the uninstall can give back the same link.
        EXPECT_EQ(fs::read_symlink(m_installation.RealBrowserProgram()), linkText);
        EXPECT_FALSE(fs::is_symlink(m_installation.BrowserProgram()));
        EXPECT_EQ(Content(m_installation.BrowserProgram()), Content(m_installation.LauncherSource()));
        EXPECT_EQ(Content(m_sandbox.Path("real/ovt")), OldBrowser()) << "the program itself stays untouched";

        // The browser's upgrade puts a new program in place of the old one, where it lies.
        m_sandbox.WriteFile("real/ovt.new", NewBrowser(), 0755);
        // The rename swaps the program under its name. The link in ovtex.exe leads to that name,
        // so it reaches the new program without the agent doing anything.
        fs::rename(m_sandbox.Path("real/ovt.new"), m_sandbox.Path("real/ovt"));
        EXPECT_EQ(StartBrowserThroughOvtExe(), "new 0\n");

        EXPECT_EQ(RunAgentToEnd({"-uninstall"}), 0);
        ASSERT_TRUE(agent.Wait(std::chrono::seconds(15)).has_value()) << "the running agent did not end";
        ASSERT_TRUE(fs::is_symlink(m_installation.BrowserProgram()));
        EXPECT_EQ(fs::read_symlink(m_installation.BrowserProgram()), linkText);
        // symlink_status looks at the link without following it, so a link left behind would be
        // noticed even if its target were missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_installation.RealBrowserProgram())));
        EXPECT_EQ(Content(m_sandbox.Path("real/ovt")), NewBrowser());
    }
}

TEST_F(BrowserUpgradeTest, ABrowserThatCannotBeMovedAsideStaysAndTheAgentRuns)
{
    Install();
    UpgradeBrowser();
    // Nothing can take the place of ovtex.exe.
    fs::remove(m_installation.RealBrowserProgram());
    // Makes ovtex.exe a folder with a file in it, which no rename of a file can replace.
    m_sandbox.WriteFile("browser/ovtex.exe/in-the-way", "");

    test::CChildProcess agent;
    ASSERT_TRUE(agent.Start({m_installation.AgentProgram()}, m_sandbox.Path("agent.err")));
    ASSERT_TRUE(test::WaitUntil(AgentRuns)) << "the agent did not come up";
    EXPECT_EQ(Content(m_installation.BrowserProgram()), NewBrowser()) << "a browser is never overwritten";
    // The message gives the blocked target and the system's reason. The agent has come up all the
    // same, as the wait above shows.
    EXPECT_THAT(Content(m_sandbox.Path("agent.err")),
                testing::HasSubstr("cannot replace " + m_installation.RealBrowserProgram() + ": Is a directory"));
}

} // namespace
} // namespace ovt
