#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"
#include "tests/integration/launcher/TestWindows.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Children.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowKeys.h"
#include "tests/support/Xvfb.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

using namespace std::chrono_literals;
using platform::CEvent;
using test::CChildProcess;
using test::CSandbox;
using test::CTestWindows;
using test::CXvfb;
using test::WaitUntil;

constexpr const char* kAgentName = "OVTHotlist.exe";
constexpr const char* kBrowserName = "ovtex.exe";
const std::set<std::string> kStartedPrograms{kAgentName, kBrowserName};
// The launcher's messages as it writes them where no box can be shown.
constexpr const char* kInvalidInstallation = "Orvanta: OVT installation invalid. Please reinstall Orvanta.\n";
constexpr const char* kAgentNotUp = "Error: Error launching Navrail.\n";
// The log lines of the same messages shown in a box.
constexpr const char* kInvalidInstallationShown =
    "ovt.messages: Orvanta | OVT installation invalid. Please reinstall Orvanta.\n";
constexpr const char* kAgentNotUpShown = "ovt.messages: Error | Error launching Navrail.\n";

// Where the launcher finds its message module decides which box the user sees, never whether.
struct SModulePlace
{
    const char* name;
    bool bBesideTheLauncher; ///< in the browser's folder, where the installed launcher runs
    bool bInInstallDir;
    bool bInstallDirStale; ///< InstallDir names a folder that has gone
};

const SModulePlace kModulePlaces[] = {
    {"InTheAgentsFolder", false, true, false},
    {"BesideTheLauncherWithInstallDirStale", true, false, true},
    {"NowhereSoTheLauncherDrawsItsOwnBox", false, false, true},
};

// The launcher as a real process in a sandbox installation, against the real agent or a stand-in.
class LauncherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The agent and the browser that a launcher starts outlive it. As a subreaper this process
        // inherits them, so the test can wait for them and end them.
        ASSERT_TRUE(test::BecomeSubreaper());
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        // Installed as the agent installs it: the real browser aside, the launcher in its place,
        // and the launcher's message module in the agent's folder.
        m_sandbox.WriteFile("browser/ovtex.exe", test::CInstallation::SampleBrowser(m_installation.BrowserStartsLog()),
                            0755);
        fs::copy_file(OVT_LAUNCHER_EXE, m_installation.BrowserProgram(), fs::copy_options::overwrite_existing);
        m_installation.CopyIntoAgentDir(OVT_MESSAGE_MODULE, "ovtx-message.so");
    }

    void TearDown() override
    {
        m_agent.Kill();
        for (const test::SChildInfo& child : test::ChildrenNamed(kStartedPrograms)) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }

    /** The real agent in the agent's folder; its windows go to Qt's offscreen platform. */
    void UseRealAgent()
    {
        m_installation.CopyIntoAgentDir(OVT_AGENT_EXE, kAgentName);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    /** An agent that never comes up: it notes its start and ends. */
    void UseAgentThatNeverComesUp()
    {
        m_sandbox.WriteFile(std::string("agent/") + kAgentName,
                            "#!/bin/sh\necho \"agent $#\" >> '" + AgentStartsLog() + "'\n", 0755);
    }

    /** In place of ovt.exe, a launcher that gives the agent 1.5 s to come up instead of 15 s, for
     *  the tests that wait for an agent in vain. */
    void UseLauncherWithBriefAgentWait()
    {
        fs::copy_file(OVT_BRIEF_AGENT_WAIT_LAUNCHER_EXE, m_installation.BrowserProgram(),
                      fs::copy_options::overwrite_existing);
    }

    /** The settings as the agent keeps them: InstallDir is the agent's folder, updates are checked
     *  at every browser start, bInstalled records an update. */
    void StoreSettings(bool bAutoUpdate, bool bConfirm, bool bInstalled, const std::string& server = "127.0.0.1:1")
    {
        CAgentSettings settings;
        settings.SetAgentFolder(m_installation.AgentDir());
        settings.LoadSettings();
        settings.m_bEnableAutoUpdate = bAutoUpdate;
        settings.m_bAskForConfirmation = bConfirm;
        settings.m_nUpdateChoice = 0;
        settings.m_strServer = server;
        settings.SaveSettings();
        if (bInstalled)
            settings.RecordDownload(m_installation.DownloadDir() + "/020813-update.exe");
    }

    void StartAgent()
    {
        ASSERT_TRUE(m_agent.Start({m_installation.AgentProgram()}));
        ASSERT_TRUE(WaitUntil(AgentRuns)) << "the agent did not come up";
    }

    /** The agent makes its request event first and its answer event right after: both are there. */
    static bool AgentRuns() { return CEvent::Open(kAutoUpdateEvent) && CEvent::Open(kAutoUpdateDoneEvent); }

    void StartLauncher(CChildProcess& launcher, const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> argv{m_installation.BrowserProgram()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(launcher.Start(argv, LauncherErrorLog()));
    }

    /** Runs a launcher that must end by itself; its exit code. */
    int RunLauncherToEnd(const std::vector<std::string>& arguments = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        CChildProcess launcher;
        StartLauncher(launcher, arguments);
        const std::optional<int> status = launcher.Wait(timeout);
        EXPECT_TRUE(status.has_value()) << "the launcher did not end";
        return test::ExitCode(status);
    }

    /** Starts a launcher while the agent asks its question (nobody answers it), and returns once
     *  the launcher has sent its request: it clears the answer the test leaves signalled first. */
    void StartLauncherWhileTheAgentAsks(CChildProcess& launcher)
    {
        // The handle goes before the agent does: the launcher's wait must see the agent as the last
        // holder that could answer.
        const auto done = CEvent::Open(kAutoUpdateDoneEvent);
        ASSERT_TRUE(done);
        done->Set();
        StartLauncher(launcher);
        ASSERT_TRUE(WaitUntil([&] { return !done->IsSignaled(); })) << "no request";
    }

    /** Waits until every agent stand-in and browser the launchers started has ended, so that their
     *  logs are complete, and reaps them. Only for tests whose agent is a stand-in that ends. */
    void WaitForStartedPrograms()
    {
        EXPECT_TRUE(WaitUntil([] {
            for (const test::SChildInfo& child : test::ChildrenNamed(kStartedPrograms))
                if (!child.bEnded)
                    return false;
            return true;
        }));
        for (const test::SChildInfo& child : test::ChildrenNamed(kStartedPrograms))
            waitpid(child.pid, nullptr, 0);
    }

    /** As WaitForStartedPrograms, for the browsers alone (the real agent goes on running). */
    void WaitForBrowsers()
    {
        EXPECT_TRUE(WaitUntil([] {
            for (const test::SChildInfo& child : test::ChildrenNamed({kBrowserName}))
                if (!child.bEnded)
                    return false;
            return true;
        }));
        for (const test::SChildInfo& child : test::ChildrenNamed({kBrowserName}))
            waitpid(child.pid, nullptr, 0);
    }

    /** Puts the message module where place says, and nowhere else. */
    void PlaceMessageModule(const SModulePlace& place)
    {
        for (const std::string& folder : {m_installation.AgentDir(), m_installation.BrowserDir()})
            fs::remove(fs::path(folder) / "ovtx-message.so");
        if (place.bInInstallDir)
            m_installation.CopyIntoAgentDir(OVT_MESSAGE_MODULE, "ovtx-message.so");
        if (place.bBesideTheLauncher)
            fs::copy_file(OVT_MESSAGE_MODULE, fs::path(m_installation.BrowserDir()) / "ovtx-message.so");
        CSettingsStore("Orvanta", kProfileName)
            .WriteString(kInstallDirValue, place.bInstallDirStale ? m_sandbox.Path("gone") : m_installation.AgentDir());
    }

    std::string AgentStartsLog() const { return m_sandbox.Path("agent-starts.log"); }
    std::string LauncherErrorLog() const { return m_sandbox.Path("launcher-stderr.log"); }
    static std::string Content(const std::string& path) { return CSandbox::ReadFile(path).value_or(""); }
    std::string BrowserLog() const { return Content(m_installation.BrowserStartsLog()); }
    std::string AgentLog() const { return Content(AgentStartsLog()); }
    /** What the launcher, and every program it started, wrote to standard error. */
    std::string LauncherErrors() const { return Content(LauncherErrorLog()); }
    /** Whether the launcher reported one of its failures (the agent it starts shares its stderr). */
    bool LauncherReported() const
    {
        const std::string errors = LauncherErrors();
        return errors.find(kInvalidInstallation) != std::string::npos || errors.find(kAgentNotUp) != std::string::npos;
    }

    CSandbox m_sandbox;
    test::CInstallation m_installation{m_sandbox};
    CChildProcess m_agent;
};

TEST_F(LauncherTest, AgentNotRunningIsStartedAndItsUpdateRunsBeforeTheBrowser)
{
    UseRealAgent();
    test::CUpdatePublisher publisher(m_sandbox.Path("publisher"));
    publisher.WritePublicKey(m_installation.AgentDir() + "/OVTHotlist.pub");
    // The installer writes into the browser's log: the order of the two lines is the order of events.
    publisher.Publish(m_sandbox.Path("ftp/update"), "021001-update.exe",
                      test::CUpdatePublisher::MarkingInstaller(m_installation.BrowserStartsLog(), "installed 021001"));
    test::CFtpServer server(test::EFtpServerKind::Pyftpdlib, m_sandbox.Path("ftp"));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    StoreSettings(true, false, false, server.Address());
    ASSERT_FALSE(AgentRuns());

    EXPECT_EQ(RunLauncherToEnd({}, std::chrono::seconds(60)), 0);
    WaitForBrowsers();
    EXPECT_EQ(BrowserLog(), "installed 021001\nstarted 0\n");
    EXPECT_TRUE(AgentRuns()) << "the agent goes on running";
    EXPECT_FALSE(LauncherReported());
}

TEST_F(LauncherTest, DueUpdateIsRequestedAndWaitedForDespiteALeftOverAnswer)
{
    StoreSettings(true, true, true);
    // The test plays the agent.
    const auto autoUpdate = CEvent::Create(kAutoUpdateEvent);
    const auto done = CEvent::Create(kAutoUpdateDoneEvent);
    ASSERT_TRUE(autoUpdate && done);
    done->Set(); // left over from an earlier update run

    CChildProcess launcher;
    StartLauncher(launcher);
    ASSERT_TRUE(WaitUntil([&] { return autoUpdate->IsSignaled(); })) << "no request";
    EXPECT_FALSE(done->IsSignaled()) << "the old answer was not cleared before the request";
    EXPECT_FALSE(launcher.Wait(500ms).has_value()) << "the launcher did not wait for the answer";
    EXPECT_EQ(m_installation.BrowserStarts(), 0);

    autoUpdate->Reset();
    done->Set();
    EXPECT_EQ(test::ExitCode(launcher.Wait(10s)), 0);
    WaitForStartedPrograms();
    EXPECT_EQ(BrowserLog(), "started 0\n");
    EXPECT_EQ(LauncherErrors(), "");
}

TEST_F(LauncherTest, NoUpdateDueStartsTheBrowserAtOnceWithTheLaunchersArguments)
{
    StoreSettings(false, true, true);
    const auto autoUpdate = CEvent::Create(kAutoUpdateEvent);
    const auto done = CEvent::Create(kAutoUpdateDoneEvent);
    ASSERT_TRUE(autoUpdate && done);

    EXPECT_EQ(RunLauncherToEnd({"-uninstall", "http://example.org/", "--new-window"}), 0);
    EXPECT_FALSE(autoUpdate->IsSignaled()) << "a request although none was due";
    WaitForStartedPrograms();
    EXPECT_EQ(BrowserLog(), "started 3\n");
    EXPECT_EQ(LauncherErrors(), "");
}

TEST_F(LauncherTest, MissingMainDirReportsAnInvalidInstallationAndStartsNothing)
{
    UseAgentThatNeverComesUp();
    StoreSettings(true, true, false);
    for (const bool bIniMissing : {false, true}) {
        SCOPED_TRACE(bIniMissing ? "no ovt.ini" : "empty MAINDIR");
        if (bIniMissing)
            fs::remove(m_sandbox.Path("home/.config/ovt.ini"));
        else
            m_installation.WriteOvtIni("", m_installation.UserDir());
        fs::remove(LauncherErrorLog());

        EXPECT_EQ(RunLauncherToEnd(), 0);
        EXPECT_EQ(LauncherErrors(), kInvalidInstallation);
    }
    WaitForStartedPrograms();
    EXPECT_EQ(AgentLog(), "");
    EXPECT_EQ(BrowserLog(), "");
}

// Whatever stands as ovtex.exe that is no browser program: the launcher never starts it, and it
// never starts itself through it.
struct SNoBrowserCase
{
    const char* name;
    void (*make)(const CSandbox& sandbox, const std::string& realBrowser);
    const char* cause;
};

const SNoBrowserCase kNoBrowserCases[] = {
    {"ACopyOfTheLauncher",
     [](const CSandbox&, const std::string& realBrowser) {
         fs::copy_file(OVT_LAUNCHER_EXE, realBrowser, fs::copy_options::overwrite_existing);
     },
     "it is a launcher, not the browser"},
    {"ALinkToALauncher",
     [](const CSandbox& sandbox, const std::string& realBrowser) {
         fs::copy_file(OVT_LAUNCHER_EXE, sandbox.Path("elsewhere-ovtx.exe"));
         fs::remove(realBrowser);
         fs::create_symlink(sandbox.Path("elsewhere-ovtx.exe"), realBrowser);
     },
     "it is a launcher, not the browser"},
    {"Missing", [](const CSandbox&, const std::string& realBrowser) { fs::remove(realBrowser); },
     "No such file or directory"},
    {"AFolder",
     [](const CSandbox&, const std::string& realBrowser) {
         fs::remove(realBrowser);
         fs::create_directory(realBrowser);
     },
     "Is a directory"},
};

TEST_F(LauncherTest, OvtexExeThatIsNoBrowserReportsAnInvalidInstallationAndStartsNothing)
{
    StoreSettings(false, true, true);
    const auto autoUpdate = CEvent::Create(kAutoUpdateEvent); // the agent runs
    for (const SNoBrowserCase& c : kNoBrowserCases) {
        SCOPED_TRACE(c.name);
        m_sandbox.WriteFile("browser/ovtex.exe", test::CInstallation::SampleBrowser(m_installation.BrowserStartsLog()),
                            0755);
        c.make(m_sandbox, m_installation.RealBrowserProgram());
        fs::remove(LauncherErrorLog());

        EXPECT_EQ(RunLauncherToEnd(), 0);
        // A program the launcher started is this process's child now, running or ended.
        EXPECT_TRUE(test::ChildrenNamed({kBrowserName, "ovtx.exe"}).empty()) << "a launcher started another";
        EXPECT_EQ(LauncherErrors(), "ovt.launcher: the browser program " + m_installation.RealBrowserProgram() +
                                        " cannot be started: " + c.cause + "\n" + kInvalidInstallation);
    }
    EXPECT_EQ(BrowserLog(), "");
}

// ovt.ini as people write it: a byte-order mark and Windows line ends are read past; a relative
// folder is refused, never looked for from the folder the launcher was started in (here the
// sandbox, where "browser" would be found).
struct SOvtIniCase
{
    const char* name;
    const char* mainDir; ///< written as it is; "<browser>" stands for the absolute browser folder
    bool bMark;
    bool bValid;
};

const SOvtIniCase kOvtIniCases[] = {
    {"MarkAndWindowsLineEnds", "<browser>", true, true},
    {"Relative", "browser", false, false},
    {"RelativeWithDot", "./browser", true, false},
    {"RelativeWithEndingSlash", "browser/", false, false},
};

TEST_F(LauncherTest, OvtIniAsPeopleWriteItIsReadAndARelativeMainDirIsRefused)
{
    StoreSettings(false, true, true);
    const auto autoUpdate = CEvent::Create(kAutoUpdateEvent); // the agent runs
    const fs::path folder = fs::current_path();
    fs::current_path(m_sandbox.Root());
    for (const SOvtIniCase& c : kOvtIniCases) {
        SCOPED_TRACE(c.name);
        const std::string mainDir = c.mainDir == std::string("<browser>") ? m_installation.BrowserDir() : c.mainDir;
        const std::string ini = m_sandbox.Path("home/.config/ovt.ini");
        m_sandbox.WriteFile("home/.config/ovt.ini",
                            std::string(c.bMark ? "\xEF\xBB\xBF" : "") + "[INSTALL]\r\nMAINDIR=" + mainDir + "\r\n");
        fs::remove(LauncherErrorLog());
        fs::remove(m_installation.BrowserStartsLog());

        EXPECT_EQ(RunLauncherToEnd(), 0);
        WaitForStartedPrograms();
        EXPECT_EQ(BrowserLog(), c.bValid ? "started 0\n" : "");
        EXPECT_EQ(LauncherErrors(), c.bValid ? std::string()
                                             : "ovt.settings: " + ini + ": MAINDIR \"" + mainDir +
                                                   "\" is not an absolute path; it is taken as empty\n" +
                                                   kInvalidInstallation);
    }
    fs::current_path(folder);
}

TEST_F(LauncherTest, AgentThatNeverComesUpGivesAnErrorAndTheBrowserStillStarts)
{
    UseAgentThatNeverComesUp();
    UseLauncherWithBriefAgentWait();
    StoreSettings(true, true, false);

    EXPECT_EQ(RunLauncherToEnd({"--argument"}, std::chrono::seconds(40)), 0);
    WaitForStartedPrograms();
    EXPECT_EQ(LauncherErrors(), kAgentNotUp);
    EXPECT_EQ(AgentLog(), "agent 0\n") << "started once, from InstallDir, without arguments";
    EXPECT_EQ(BrowserLog(), "started 1\n");
}

// Where no X server or compositor answers, the launcher cannot look for windows and the agent
// cannot come up: the browser still starts, and neither program crashes on Qt's way out.
struct SNoDisplayCase
{
    const char* name;
    const char* display;        ///< DISPLAY, or null for unset
    const char* qtPlatform;     ///< QT_QPA_PLATFORM, or null for unset
    const char* waylandDisplay; ///< WAYLAND_DISPLAY, or null for unset
};

const SNoDisplayCase kNoDisplayCases[] = {
    {"NoDisplayAtAll", nullptr, nullptr, nullptr},
    {"XServerGone", ":93", nullptr, nullptr},
    {"WaylandWithoutCompositor", nullptr, "wayland", "wayland-gone"},
    {"WaylandOrXcbWithNeither", ":93", "wayland;xcb", nullptr},
};

class LauncherWithoutDisplay : public LauncherTest, public testing::WithParamInterface<SNoDisplayCase>
{
};

TEST_P(LauncherWithoutDisplay, StartsTheBrowserEndsWithZeroAndNoProgramCrashes)
{
    UseRealAgent();
    UseLauncherWithBriefAgentWait(); // the agent ends for want of a display
    StoreSettings(false, true, true);
    const SNoDisplayCase& environment = GetParam();
    for (const auto& [variable, value] :
         {std::pair{"DISPLAY", environment.display}, std::pair{"QT_QPA_PLATFORM", environment.qtPlatform},
          std::pair{"WAYLAND_DISPLAY", environment.waylandDisplay}}) {
        if (value)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    }

    EXPECT_EQ(RunLauncherToEnd({"--argument"}, std::chrono::seconds(40)), 0);
    WaitForBrowsers();
    EXPECT_EQ(BrowserLog(), "started 1\n");
    // The agent shares the launcher's standard error: it said why it ended, and Qt never aborted it.
    const std::string errors = LauncherErrors();
    EXPECT_NE(errors.find("no display to show the agent on"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Qt platform plugin"), std::string::npos) << errors;
    EXPECT_NE(errors.find(kAgentNotUp), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(, LauncherWithoutDisplay, testing::ValuesIn(kNoDisplayCases),
                         [](const testing::TestParamInfo<SNoDisplayCase>& info) {
                             return std::string(info.param.name);
                         });

struct SUnusableFolderCase
{
    const char* name;
    void (*make)(const CSandbox& sandbox); ///< makes run/orvanta, the folder of the named objects
    const char* reason;
    bool bNeedsRoot = false; ///< only root can give a folder to another user
};

class LauncherWithUnusableObjectFolder : public LauncherTest, public testing::WithParamInterface<SUnusableFolderCase>
{
};

// The launcher cannot reach the agent without the folder, but the user still gets the browser.
TEST_P(LauncherWithUnusableObjectFolder, StartsTheBrowserAloneAndSaysWhy)
{
    const SUnusableFolderCase& test = GetParam();
    if (test.bNeedsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    UseAgentThatNeverComesUp();
    StoreSettings(true, true, false); // an update would be due
    test.make(m_sandbox);

    EXPECT_EQ(RunLauncherToEnd({"--flag"}), 0);
    WaitForStartedPrograms();
    EXPECT_EQ(BrowserLog(), "started 1\n");
    EXPECT_EQ(AgentLog(), "") << "an agent could not be reached either";
    const std::string errors = LauncherErrors();
    EXPECT_NE(errors.find("the browser starts alone"), std::string::npos) << errors;
    EXPECT_NE(errors.find(test.reason), std::string::npos) << errors;
    EXPECT_FALSE(LauncherReported()) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    , LauncherWithUnusableObjectFolder,
    testing::Values(SUnusableFolderCase{"OwnedByAnotherUser",
                                        [](const CSandbox& s) {
                                            s.MakeFolder("run/orvanta", 0700);
                                            ASSERT_EQ(chown(s.Path("run/orvanta").c_str(), 65534, 65534), 0);
                                        },
                                        "belongs to another user (uid 65534)", true},
                    SUnusableFolderCase{"OpenToOthers", [](const CSandbox& s) { s.MakeFolder("run/orvanta", 0777); },
                                        "is open to other users (mode 0777)"},
                    SUnusableFolderCase{"NotAFolder", [](const CSandbox& s) { s.WriteFile("run/orvanta", ""); },
                                        "is not a folder"}),
    [](const testing::TestParamInfo<SUnusableFolderCase>& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, EmptyInstallDirStartsTheAgentBesideTheLauncherNeverOneOnPathOrInTheCurrentFolder)
{
    // Programs of the agent's name on PATH and in the launcher's current folder (on PATH as ".")
    // leave a mark when they run; the real agent lies beside the launcher.
    const std::string planted = "#!/bin/sh\necho planted >> '" + m_sandbox.Path("planted-mark") + "'\n";
    m_sandbox.WriteFile(std::string("on-path/") + kAgentName, planted, 0755);
    m_sandbox.WriteFile(std::string("current/") + kAgentName, planted, 0755);
    fs::copy_file(OVT_AGENT_EXE, fs::path(m_installation.BrowserDir()) / kAgentName);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StoreSettings(false, true, true);
    CSettingsStore("Orvanta", kProfileName).WriteString(kInstallDirValue, "");
    const std::string path = std::getenv("PATH");
    setenv("PATH", (m_sandbox.Path("on-path") + ":.:" + path).c_str(), 1);
    const fs::path folder = fs::current_path();
    fs::current_path(m_sandbox.Path("current"));

    EXPECT_EQ(RunLauncherToEnd({}, std::chrono::seconds(30)), 0);
    fs::current_path(folder);
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(AgentRuns()) << "the agent beside the launcher did not start";
    WaitForBrowsers();
    EXPECT_EQ(BrowserLog(), "started 0\n");
    EXPECT_FALSE(LauncherReported());
    EXPECT_FALSE(fs::exists(m_sandbox.Path("planted-mark"))) << "a program of the agent's name elsewhere ran";
}

TEST_F(LauncherTest, SecondLauncherWhileTheFirstWaitsEndsAtOnceWithoutAMessage)
{
    UseRealAgent();
    StoreSettings(true, true, true); // the agent asks, and nobody answers
    StartAgent();
    CChildProcess first;
    StartLauncherWhileTheAgentAsks(first);

    EXPECT_EQ(RunLauncherToEnd(), 0);
    EXPECT_EQ(LauncherErrors(), "");
    EXPECT_TRUE(first.IsRunning());
    EXPECT_EQ(m_installation.BrowserStarts(), 0);

    m_agent.Kill();
    EXPECT_EQ(test::ExitCode(first.Wait(20s)), 0);
    WaitForBrowsers();
    EXPECT_EQ(BrowserLog(), "started 0\n") << "the browser starts once, from the first launcher";
}

TEST_F(LauncherTest, AgentKilledWhileTheLauncherWaitsReleasesItAndTheBrowserStarts)
{
    UseRealAgent();
    StoreSettings(true, true, true);
    StartAgent();
    CChildProcess launcher;
    StartLauncherWhileTheAgentAsks(launcher);
    EXPECT_FALSE(launcher.Wait(500ms).has_value()) << "the launcher did not wait for the agent";
    EXPECT_EQ(m_installation.BrowserStarts(), 0);

    m_agent.Kill();
    EXPECT_EQ(test::ExitCode(launcher.Wait(20s)), 0);
    WaitForBrowsers();
    EXPECT_EQ(BrowserLog(), "started 0\n");
    EXPECT_EQ(LauncherErrors(), "");
}

// The launcher on a real X display, with and without a window manager.
class LauncherOnDisplayTest : public LauncherTest, public testing::WithParamInterface<CXvfb::EWindowManager>
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_xvfb.Start(GetParam(), &error)) << error;
    }

    CXvfb m_xvfb;
};

TEST_P(LauncherOnDisplayTest, BrowserWindowComesToTheFrontAndNothingStarts)
{
    UseAgentThatNeverComesUp(); // were the launcher to go on, it would start it and wait long
    StoreSettings(true, true, false);
    for (const char* title : {"Orvanta", "ORVANTA - page", "orvanta"}) {
        SCOPED_TRACE(title);
        CTestWindows windows;
        const xcb_window_t browser = windows.Create(title);
        windows.Create("Editor");

        EXPECT_EQ(RunLauncherToEnd(), 0);
        EXPECT_TRUE(windows.WaitUntilInFront(browser));
    }
    WaitForStartedPrograms();
    EXPECT_EQ(AgentLog(), "");
    EXPECT_EQ(BrowserLog(), "");
    EXPECT_EQ(LauncherErrors(), "");
}

TEST_P(LauncherOnDisplayTest, OtherWindowsLeaveTheStartAlone)
{
    StoreSettings(false, true, true);
    const auto autoUpdate = CEvent::Create(kAutoUpdateEvent); // the agent runs
    CTestWindows windows;
    for (const char* title : {"Orv", "My Orvanta", ""})
        windows.Create(title);
    const auto stacking = windows.Stacking();

    EXPECT_EQ(RunLauncherToEnd(), 0);
    WaitForStartedPrograms();
    EXPECT_EQ(BrowserLog(), "started 0\n");
    EXPECT_EQ(windows.Stacking(), stacking);
}

TEST_P(LauncherOnDisplayTest, InvalidInstallationIsABoxTitledOrvantaThatWaitsForTheUser)
{
    UseAgentThatNeverComesUp();
    StoreSettings(true, true, false);
    m_installation.WriteOvtIni("", m_installation.UserDir());
    for (const SModulePlace& place : kModulePlaces) {
        SCOPED_TRACE(place.name);
        PlaceMessageModule(place);
        fs::remove(LauncherErrorLog());
        CChildProcess launcher;
        StartLauncher(launcher);

        CTestWindows windows;
        std::optional<xcb_window_t> box;
        ASSERT_TRUE(WaitUntil([&] { return (box = windows.FindByTitle("Orvanta")).has_value(); }))
            << "no box; the launcher said: " << LauncherErrors();
        EXPECT_FALSE(launcher.Wait(300ms).has_value()) << "the launcher did not wait for the box";
        windows.Close(*box);
        const std::optional<int> status = launcher.Wait(10s);
        ASSERT_TRUE(status.has_value()) << "closing the box did not end the launcher";
        // Not the exit code: under LeakSanitizer a leak inside libdbus, which Qt's GUI loads, turns it
        // into 1 unless the run suppresses that library's leaks.
        EXPECT_TRUE(WIFEXITED(*status)) << LauncherErrors();
        EXPECT_FALSE(LauncherReported()) << "the message went to the terminal";
        EXPECT_NE(LauncherErrors().find(kInvalidInstallationShown), std::string::npos) << LauncherErrors();
    }
    WaitForStartedPrograms();
    EXPECT_EQ(AgentLog(), "");
    EXPECT_EQ(BrowserLog(), "");
}

TEST_P(LauncherOnDisplayTest, AgentFolderMovedAwayGivesAnErrorBoxAndThenTheBrowser)
{
    UseAgentThatNeverComesUp();
    UseLauncherWithBriefAgentWait();
    StoreSettings(true, true, false);
    // Agent, message module and all; InstallDir still names the old place.
    fs::rename(m_installation.AgentDir(), m_sandbox.Path("agent-moved"));
    CChildProcess launcher;
    StartLauncher(launcher);

    // The agent is waited for before the box comes.
    std::string error;
    CTestWindows windows;
    ASSERT_TRUE(WaitUntil([&] { return windows.FindByTitle("Error").has_value(); }, 40s))
        << "no box; the launcher said: " << LauncherErrors();
    EXPECT_EQ(m_installation.BrowserStarts(), 0) << "the browser started before the user read the box";
    ASSERT_TRUE(test::PressKeyInWindow("Error", "Return", 20s, &error)) << error;
    const std::optional<int> status = launcher.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the box went, the launcher did not end";
    EXPECT_EQ(test::ExitCode(status), 0) << LauncherErrors();
    WaitForStartedPrograms();
    EXPECT_EQ(BrowserLog(), "started 0\n");
    EXPECT_EQ(LauncherErrors(), kAgentNotUpShown) << "the message went to the terminal";
}

TEST_P(LauncherOnDisplayTest, ArgumentsReachTheBrowserWithAndWithoutItsWindow)
{
    StoreSettings(false, true, true);
    const auto autoUpdate = CEvent::Create(kAutoUpdateEvent); // the agent runs
    // A browser with a window of its own, which logs its arguments.
    fs::copy_file(OVT_SAMPLE_BROWSER, m_installation.RealBrowserProgram(), fs::copy_options::overwrite_existing);
    const std::string log = m_sandbox.Path("browser-arguments.log");
    setenv("OVT_BROWSER_LOG", log.c_str(), 1);
    const std::vector<std::string> opened{"https://example.org/a b", "--flag"};
    const std::string start = "argc 3\narg 1 https://example.org/a b\narg 2 --flag\n";

    // No browser window yet.
    EXPECT_EQ(RunLauncherToEnd(opened), 0);
    CTestWindows windows;
    std::optional<xcb_window_t> browser;
    ASSERT_TRUE(WaitUntil([&] { return (browser = windows.FindByTitle("Orvanta - Sample Page")).has_value(); }));
    EXPECT_EQ(Content(log), start);

    // Its window now there: the arguments still go to a start of the browser (which, being a
    // sample, opens a second window on top of the first).
    windows.Create("Editor");
    EXPECT_EQ(RunLauncherToEnd(opened), 0);
    EXPECT_TRUE(WaitUntil([&] { return Content(log) == start + start; })) << Content(log);
    const xcb_window_t first = *browser;
    ASSERT_TRUE(WaitUntil([&] { return (browser = windows.FindByTitle("Orvanta - Sample Page")) != first; }));

    // Without arguments the window comes to the front, and nothing starts.
    windows.Create("Editor");
    EXPECT_EQ(RunLauncherToEnd(), 0);
    EXPECT_TRUE(windows.WaitUntilInFront(*browser));
    EXPECT_EQ(test::ChildrenNamed({kBrowserName}).size(), 2u);
    EXPECT_EQ(Content(log), start + start);
    EXPECT_EQ(LauncherErrors(), "");
    unsetenv("OVT_BROWSER_LOG");
}

INSTANTIATE_TEST_SUITE_P(, LauncherOnDisplayTest,
                         testing::Values(CXvfb::EWindowManager::None, CXvfb::EWindowManager::Openbox),
                         [](const auto& info) {
                             return info.param == CXvfb::EWindowManager::None ? "NoWindowManager" : "Openbox";
                         });

} // namespace
} // namespace ovt
