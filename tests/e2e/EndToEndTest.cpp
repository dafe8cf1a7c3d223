#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"
#include "tests/e2e/Desktop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"
#include "tests/support/Wait.h"

// The real programs on a desktop of their own (Xvfb, openbox, trayer), installed in a sandbox and
// fed by a real FTP server, driven from outside as a person would drive them: windows are found by
// their titles, the tray icon and its menu are clicked, keys are pressed. What the person sees is
// checked on the screen; what the agent told them, in its log. Screenshots of the question and of
// the progress window go to $OVT_SCREENSHOT_DIR when that is set.

namespace fs = std::filesystem;

namespace ovt {
namespace {

using namespace std::chrono_literals;
using test::CChildProcess;
using test::CSandbox;
using test::WaitUntil;
using test::Xdotool;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* kBrowserTitle = "Orvanta - Sample Page";
constexpr const char* kQuestionTitle = "Orvanta";
constexpr const char* kFailureTitle = "Orvanta Navrail";
constexpr const char* kProgressTitle = "Updating Orvanta...";
constexpr const char* kOtherProgramTitle = "Notes";
constexpr const char* kSettingsTitle = "Orvanta's Navrail Settings";
constexpr const char* kHelpTitle = "About Orvanta Navrail";

// What the agent shows, as its log has it: "<title> | <text>".
constexpr const char* kQuestion = "Orvanta | Do you wish to automatically update your menu items?";
constexpr const char* kNothingNew = "Orvanta Navrail | There are no new updates available for download.";
constexpr const char* kAborted = "Orvanta Navrail | Download aborted!";

// The tray menu's items from the top, the separator aside.
enum ETrayMenuItem : size_t
{
    kRunOrvanta,
    kSettings,
    kUpdateNow,
    kHelp,
    kExit,
    kTrayMenuItems
};

std::string Content(const std::string& path)
{
    return CSandbox::ReadFile(path).value_or("");
}

/** The messages the agent showed, in order, from the log it wrote to standard error. */
std::vector<std::string> MessagesIn(const std::string& log)
{
    constexpr std::string_view kPrefix = "ovt.messages: ";
    std::vector<std::string> messages;
    std::istringstream lines(Content(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kPrefix))
            messages.push_back(line.substr(kPrefix.size()));
    }
    return messages;
}

/** Every process (zombies aside) whose program lies below folder. */
std::vector<pid_t> ProcessesBelow(const std::string& folder)
{
    std::vector<pid_t> processes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const fs::path program = fs::read_symlink(entry.path() / "exe", error);
        if (!error && program.string().starts_with(folder + "/"))
            processes.push_back(std::stoi(pid));
    }
    return processes;
}

/** Every running process of the program (a program replaced meanwhile still counts). */
std::vector<pid_t> ProcessesOf(const std::string& program)
{
    std::vector<pid_t> processes;
    for (const pid_t pid : ProcessesBelow(fs::path(program).parent_path())) {
        std::error_code error;
        const std::string running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (running == program || running == program + " (deleted)")
            processes.push_back(pid);
    }
    return processes;
}

class EndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The agent and the browser outlive the launcher that starts them. As a subreaper this
        // process inherits them, so that the test can end and reap them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        // Qt would prefer a StatusNotifier host on a session bus to trayer's XEmbed tray.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        setenv("OVT_BROWSER_LOG", EventsLog().c_str(), 1);
        std::string error;
        ASSERT_TRUE(m_desktop.Start(&error)) << "no desktop: " << error;
        InstallAsPackaged();
    }

    void TearDown() override
    {
        // Whatever the programs started and left running (agents, browsers, launchers).
        for (const pid_t pid : ProcessesBelow(m_sandbox.Root())) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    /** The agent's folder as the package lays it out, beside the browser whose ovt.exe is the
     *  sample browser. */
    void InstallAsPackaged()
    {
        for (const char* name : {"OVTHotlist.exe", "ovtx.exe", "ovtx-message.so", "OVTHelp.htm"})
            m_installation.CopyIntoAgentDir(fs::path(OVT_PROGRAM_DIR) / name, name);
        m_publisher.WritePublicKey(m_installation.AgentDir() + "/OVTHotlist.pub");
        fs::copy_file(OVT_SAMPLE_BROWSER, m_installation.BrowserProgram(), fs::copy_options::overwrite_existing);
    }

    void StartServer(test::SFtpServerOptions options = {})
    {
        m_sandbox.MakeFolder("ftp/update");
        m_pServer = std::make_unique<test::CFtpServer>(test::EFtpServerKind::Pyftpdlib, m_sandbox.Path("ftp"), options);
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

    /** Publishes a signed installer that notes "installed <name>" in the events log when it runs. */
    void Publish(const std::string& name, const std::string& padding = "")
    {
        std::string installer = test::CUpdatePublisher::MarkingInstaller(EventsLog(), "installed " + name);
        if (!padding.empty())
            installer += "exit 0\n#" + padding + "\n";
        m_publisher.Publish(m_sandbox.Path("ftp/update"), name, installer);
    }

    /** The agent's settings with the test's server; change adjusts the rest. */
    void StoreSettings(const std::function<void(CAgentSettings&)>& change = {})
    {
        CAgentSettings settings;
        settings.SetAgentFolder(m_installation.AgentDir());
        settings.LoadSettings();
        settings.m_strServer = m_pServer->Address();
        if (change)
            change(settings);
        settings.SaveSettings();
    }

    /** Records the update as installed just now, as the agent does after a run. */
    void RecordInstalled(const std::string& name)
    {
        CAgentSettings settings;
        settings.LoadSettings();
        settings.RecordDownload(DownloadedFile(name));
    }

    std::string StoredLastDownloadFile() const
    {
        return CSettingsStore("Orvanta", kProfileName).ReadString(kLastDownloadFileValue, "<none>");
    }

    /** Starts the agent as the session does at login, and waits for its icon in the tray. */
    void StartAgent()
    {
        ASSERT_TRUE(m_agent.Start({m_installation.AgentProgram()}, AgentLog()));
        ASSERT_TRUE(WaitUntil([this] { return m_desktop.TrayIconOf(m_agent.Pid()).has_value(); }, 30s))
            << "no tray icon; the agent said:\n"
            << Content(AgentLog());
    }

    /**
     * Starts an update of a large installer from the tray, served slowly (8 MiB at 512 KiB a second:
     * 16 seconds), and returns its progress window once a tenth of the download has arrived; empty
     * (with a failure) when it did not get that far.
     */
    std::optional<std::string> StartSlowDownloadFromTray()
    {
        constexpr std::uintmax_t kSize = 8 << 20;
        Publish("021001-update.exe", std::string(kSize, 'x'));
        test::SFtpServerOptions slow;
        slow.nThrottleBytesPerSecond = 512 << 10;
        StartServer(slow);
        StoreSettings();
        StartAgent();
        ChooseFromTrayMenu(m_agent.Pid(), kUpdateNow);
        std::optional<std::string> progress = m_desktop.WaitForWindow(kProgressTitle);
        EXPECT_TRUE(progress.has_value()) << "no progress window; the agent said:\n" << Content(AgentLog());
        // The window shows how far the download has come.
        const bool bGoing = WaitUntil([&] {
            std::error_code error;
            return fs::file_size(DownloadedFile("021001-update.exe"), error) >= kSize / 10 && !error;
        });
        EXPECT_TRUE(bGoing) << "the download did not get going";
        return bGoing ? progress : std::nullopt;
    }

    /** Opens the agent's tray menu with a right click and clicks the item. */
    void ChooseFromTrayMenu(pid_t agent, ETrayMenuItem item)
    {
        const std::optional<test::SRect> menu = m_desktop.OpenTrayMenu(agent, kTrayMenuItems);
        ASSERT_TRUE(menu.has_value()) << "the tray menu did not open with every item offered";
        ASSERT_TRUE(m_desktop.ChooseMenuItem(*menu, item));
    }

    /** Answers the window with the key. The window has the keyboard by itself, as a person
     *  who just presses the key expects. */
    void AnswerWindow(const char* title, const char* key)
    {
        const std::optional<std::string> window = m_desktop.FindWindow(title);
        ASSERT_TRUE(window.has_value()) << "no window \"" << title << "\"";
        EXPECT_TRUE(WaitUntil([&] { return m_desktop.ActiveWindowTitle() == title; }))
            << "active: " << m_desktop.ActiveWindowTitle();
        ASSERT_TRUE(m_desktop.PressKey(*window, key));
        EXPECT_TRUE(WaitUntil([&] { return !m_desktop.FindWindow(title); })) << "\"" << title << "\" stays";
    }

    /** The user starts the browser: the launcher, installed as ovt.exe. */
    void StartBrowserAsTheUserDoes(CChildProcess& launcher)
    {
        ASSERT_TRUE(launcher.Start({m_installation.BrowserProgram()}, LauncherLog()));
    }

    bool BrowserWindowIsActive() const
    {
        return WaitUntil([this] { return m_desktop.ActiveWindowTitle() == kBrowserTitle; });
    }

    /** Another program the user turns to; it has the keyboard afterwards. */
    void WorkInAnotherProgram(CChildProcess& otherProgram)
    {
        ASSERT_TRUE(otherProgram.Start({"xmessage", "-title", kOtherProgramTitle, "Another program"}, "/dev/null"));
        const std::optional<std::string> other = m_desktop.WaitForWindow(kOtherProgramTitle);
        ASSERT_TRUE(other.has_value());
        ASSERT_TRUE(m_desktop.Activate(*other));
        ASSERT_EQ(m_desktop.ActiveWindowTitle(), kOtherProgramTitle);
    }

    /** Uninstalls while the agent runs, and checks that the agent ended and left nothing behind:
     *  no settings, no download folder, no named object, none of its windows. */
    void UninstallAndExpectNothingLeft()
    {
        CChildProcess uninstaller;
        ASSERT_TRUE(uninstaller.Start({m_installation.AgentProgram(), "-uninstall"}, m_sandbox.Path("uninstall.log")));
        EXPECT_EQ(test::ExitCode(uninstaller.Wait(20s)), 0) << Content(m_sandbox.Path("uninstall.log"));
        EXPECT_EQ(test::ExitCode(m_agent.Wait(20s)), 0) << "the running agent did not end:\n" << Content(AgentLog());
        EXPECT_THAT(ProcessesOf(m_installation.AgentProgram()), IsEmpty());
        EXPECT_FALSE(fs::exists(m_installation.SettingsFile()));
        EXPECT_FALSE(fs::exists(m_sandbox.Path("home/.config/Orvanta")));
        EXPECT_FALSE(fs::exists(m_installation.DownloadDir()));
        for (const char* name : {kAutoUpdateEvent, kAutoUpdateDoneEvent, kUpdateRunningEvent, kShutdownEvent})
            EXPECT_FALSE(platform::CEvent::Open(name)) << name << " is left";
        for (const char* title : {kQuestionTitle, kProgressTitle, kFailureTitle, kSettingsTitle, kHelpTitle})
            EXPECT_FALSE(m_desktop.FindWindow(title)) << "\"" << title << "\" stays";
    }

    std::string DownloadedFile(const std::string& name) const { return m_installation.DownloadDir() + "/" + name; }
    /** What the installers and the browser did, in order: "installed <name>", "argc <n>". */
    std::string EventsLog() const { return m_sandbox.Path("events.log"); }
    std::string AgentLog() const { return m_sandbox.Path("agent-stderr.log"); }
    /** The launcher's standard error, shared by the agent it starts. */
    std::string LauncherLog() const { return m_sandbox.Path("launcher-stderr.log"); }

    CSandbox m_sandbox;
    test::CInstallation m_installation{m_sandbox};
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    test::CDesktop m_desktop;
    std::unique_ptr<test::CFtpServer> m_pServer;
    CChildProcess m_agent;
};

TEST_F(EndToEndTest, FirstBrowserStartAfterInstallationAsksThenInstallsTheUpdateAndStartsTheBrowser)
{
    Publish("021001-update.exe");
    StartServer();
    StoreSettings();
    const std::string browser = Content(m_installation.BrowserProgram());

    // Installation: the agent's first start puts the launcher in place of ovt.exe; then the user
    // ends the agent from its tray menu.
    StartAgent();
    EXPECT_EQ(Content(m_installation.RealBrowserProgram()), browser);
    EXPECT_EQ(Content(m_installation.BrowserProgram()), Content(m_installation.LauncherSource()));
    ChooseFromTrayMenu(m_agent.Pid(), kExit);
    EXPECT_EQ(test::ExitCode(m_agent.Wait(20s)), 0) << Content(AgentLog());
    EXPECT_THAT(MessagesIn(AgentLog()), IsEmpty());

    const std::time_t started = std::time(nullptr);
    CChildProcess launcher;
    StartBrowserAsTheUserDoes(launcher);
    ASSERT_TRUE(m_desktop.WaitForWindow(kQuestionTitle)) << "no question; the launcher said:\n"
                                                         << Content(LauncherLog());
    m_desktop.SaveScreenshot("e2e-question");
    EXPECT_THAT(MessagesIn(LauncherLog()), ElementsAre(kQuestion));
    EXPECT_EQ(Content(EventsLog()), "") << "nothing may happen before the answer";
    AnswerWindow(kQuestionTitle, "Return"); // Yes is the default button

    EXPECT_TRUE(m_desktop.WaitForWindow(kBrowserTitle));
    EXPECT_EQ(test::ExitCode(launcher.Wait(30s)), 0);
    EXPECT_EQ(Content(EventsLog()), "installed 021001-update.exe\nargc 1\n") << "installed, then the browser started";
    EXPECT_EQ(StoredLastDownloadFile(), DownloadedFile("021001-update.exe"));
    const std::int64_t updated = CSettingsStore("Orvanta", kProfileName).ReadNumber64(kLastUpdateTimeValue, 0);
    EXPECT_GE(updated, started);
    EXPECT_LE(updated, std::time(nullptr));
    EXPECT_FALSE(fs::exists(DownloadedFile("021001-update.exe")));
    EXPECT_THAT(MessagesIn(LauncherLog()), ElementsAre(kQuestion)) << "no failure was shown";
    EXPECT_TRUE(BrowserWindowIsActive());
    const std::vector<pid_t> agents = ProcessesOf(m_installation.AgentProgram());
    ASSERT_EQ(agents.size(), 1u) << "the agent the launcher started runs on";
    EXPECT_TRUE(m_desktop.TrayIconOf(agents.front()).has_value());
}

TEST_F(EndToEndTest, NextBrowserStartWithNothingDueStartsTheBrowserAtOnce)
{
    // A newer update waits on the server: were it looked for, it would be installed.
    Publish("021002-update.exe");
    StartServer();
    StoreSettings([](CAgentSettings& settings) {
        settings.m_nUpdateChoice = 1; // every 7 days
        settings.m_nUpdateInterval = 7;
    });
    RecordInstalled("021001-update.exe");
    StartAgent();

    CChildProcess launcher;
    StartBrowserAsTheUserDoes(launcher);
    EXPECT_EQ(test::ExitCode(launcher.Wait(30s)), 0);

    EXPECT_TRUE(m_desktop.WaitForWindow(kBrowserTitle));
    EXPECT_EQ(Content(EventsLog()), "argc 1\n");
    EXPECT_TRUE(BrowserWindowIsActive());
    EXPECT_EQ(m_pServer->ControlConnections(), 0) << "nobody asked the server";
    EXPECT_THAT(MessagesIn(AgentLog()), IsEmpty());
    EXPECT_EQ(Content(LauncherLog()), "");
    EXPECT_EQ(StoredLastDownloadFile(), DownloadedFile("021001-update.exe"));
}

TEST_F(EndToEndTest, BrowserAlreadyRunningComesToTheFrontAndNothingStarts)
{
    // An update is due at every start and none was installed yet: a launcher that went on would
    // make the agent ask.
    Publish("021001-update.exe");
    StartServer();
    StoreSettings();
    StartAgent();
    CChildProcess runningBrowser;
    ASSERT_TRUE(runningBrowser.Start({m_installation.RealBrowserProgram()}));
    ASSERT_TRUE(m_desktop.WaitForWindow(kBrowserTitle));
    // The user works in another program meanwhile.
    CChildProcess otherProgram;
    ASSERT_TRUE(otherProgram.Start({"xmessage", "-title", kOtherProgramTitle, "Another program"}, "/dev/null"));
    const std::optional<std::string> other = m_desktop.WaitForWindow(kOtherProgramTitle);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(m_desktop.Activate(*other));
    ASSERT_EQ(m_desktop.ActiveWindowTitle(), kOtherProgramTitle);

    CChildProcess launcher;
    StartBrowserAsTheUserDoes(launcher);
    EXPECT_EQ(test::ExitCode(launcher.Wait(30s)), 0);

    EXPECT_TRUE(BrowserWindowIsActive()) << "active: " << m_desktop.ActiveWindowTitle();
    EXPECT_EQ(Content(EventsLog()), "argc 1\n") << "the running browser alone";
    EXPECT_TRUE(runningBrowser.IsRunning());
    EXPECT_EQ(ProcessesOf(m_installation.AgentProgram()), std::vector<pid_t>{m_agent.Pid()});
    EXPECT_THAT(MessagesIn(AgentLog()), IsEmpty()) << "the agent was asked for an update";
    EXPECT_EQ(m_pServer->ControlConnections(), 0);
    EXPECT_EQ(Content(LauncherLog()), "");
}

TEST_F(EndToEndTest, UpdateNowFromTheTrayWithNothingNewSaysSo)
{
    Publish("021001-update.exe");
    StartServer();
    StoreSettings();
    RecordInstalled("021001-update.exe");
    StartAgent();

    ChooseFromTrayMenu(m_agent.Pid(), kUpdateNow);
    ASSERT_TRUE(m_desktop.WaitForWindow(kFailureTitle)) << "no message; the agent said:\n" << Content(AgentLog());
    EXPECT_THAT(MessagesIn(AgentLog()), ElementsAre(kNothingNew));
    AnswerWindow(kFailureTitle, "Return");

    EXPECT_EQ(Content(EventsLog()), "") << "nothing installed";
    EXPECT_EQ(StoredLastDownloadFile(), DownloadedFile("021001-update.exe"));
    EXPECT_FALSE(m_desktop.FindWindow(kProgressTitle));
    EXPECT_TRUE(m_agent.IsRunning());
    EXPECT_TRUE(m_desktop.TrayIconOf(m_agent.Pid()).has_value());
}

TEST_F(EndToEndTest, CancelDuringASlowDownloadAbortsItAndInstallsNothing)
{
    // Cancelled after a tenth of the download.
    const std::optional<std::string> progress = StartSlowDownloadFromTray();
    ASSERT_TRUE(progress.has_value());
    m_desktop.SaveScreenshot("e2e-progress");
    ASSERT_TRUE(m_desktop.PressKey(*progress, "Escape"));

    ASSERT_TRUE(m_desktop.WaitForWindow(kFailureTitle)) << "no message; the agent said:\n" << Content(AgentLog());
    EXPECT_THAT(MessagesIn(AgentLog()), ElementsAre(kAborted));
    EXPECT_FALSE(m_desktop.FindWindow(kProgressTitle)) << "the progress window stays";
    AnswerWindow(kFailureTitle, "Return");

    EXPECT_EQ(Content(EventsLog()), "") << "nothing installed";
    EXPECT_EQ(StoredLastDownloadFile(), "<none>") << "nothing recorded";
    // The user may try again: no item of the tray menu is grayed any more.
    EXPECT_TRUE(m_desktop.OpenTrayMenu(m_agent.Pid(), kTrayMenuItems)) << "the update still counts as running";
    EXPECT_TRUE(m_desktop.PressKey("Escape"));
    EXPECT_TRUE(WaitUntil([this] { return !m_desktop.ShowsMoreThanItsIcon(m_agent.Pid()); }));
    EXPECT_TRUE(m_agent.IsRunning());
}

TEST_F(EndToEndTest, UninstallWhileTheAgentRunsEndsItAndRestoresTheBrowser)
{
    StartServer();
    StoreSettings();
    const std::string browser = Content(m_installation.BrowserProgram());
    StartAgent();
    ASSERT_EQ(Content(m_installation.RealBrowserProgram()), browser);
    m_sandbox.MakeFolder("home/orvanta/OVTHotlist"); // left by an earlier update

    CChildProcess uninstaller;
    ASSERT_TRUE(uninstaller.Start({m_installation.AgentProgram(), "-uninstall"}, m_sandbox.Path("uninstall.log")));
    EXPECT_EQ(test::ExitCode(uninstaller.Wait(20s)), 0) << Content(m_sandbox.Path("uninstall.log"));

    EXPECT_EQ(test::ExitCode(m_agent.Wait(20s)), 0) << "the running agent did not end:\n" << Content(AgentLog());
    EXPECT_THAT(ProcessesOf(m_installation.AgentProgram()), IsEmpty());
    EXPECT_EQ(Content(m_installation.BrowserProgram()), browser) << "ovt.exe is the browser again";
    EXPECT_FALSE(fs::exists(m_installation.RealBrowserProgram()));
    EXPECT_FALSE(fs::exists(m_installation.SettingsFile()));
    EXPECT_FALSE(fs::exists(m_sandbox.Path("home/.config/Orvanta")));
    EXPECT_FALSE(fs::exists(m_installation.DownloadDir()));
    EXPECT_THAT(MessagesIn(AgentLog()), IsEmpty());

    // The browser starts as it did before the agent was there.
    CChildProcess browserStart;
    ASSERT_TRUE(browserStart.Start({m_installation.BrowserProgram()}));
    EXPECT_TRUE(m_desktop.WaitForWindow(kBrowserTitle));
    EXPECT_EQ(Content(EventsLog()), "argc 1\n");
    EXPECT_THAT(ProcessesOf(m_installation.AgentProgram()), IsEmpty());
}

/** Whether the window asks the window manager for neither a minimise button nor minimising. */
bool AsksForNoMinimising(const test::CDesktop& desktop, const std::string& window)
{
    // Motif hints: flags, functions, decorations, ...; the flags say which of the two count.
    constexpr unsigned long kFunctionsGiven = 1, kDecorationsGiven = 2;
    constexpr unsigned long kAll = 1, kMinimiseFunction = 8, kMinimiseButton = 32;
    const std::vector<std::string> hints = desktop.PropertyValues(window, "_MOTIF_WM_HINTS");
    if (hints.size() < 3)
        return false;
    const unsigned long flags = std::stoul(hints[0], nullptr, 0);
    const unsigned long functions = std::stoul(hints[1], nullptr, 0);
    const unsigned long decorations = std::stoul(hints[2], nullptr, 0);
    return (flags & kFunctionsGiven) && !(functions & (kAll | kMinimiseFunction)) && (flags & kDecorationsGiven) &&
           !(decorations & (kAll | kMinimiseButton));
}

TEST_F(EndToEndTest, SettingsChosenTwiceFromTheTrayShowOneDialogAtTheFront)
{
    StartServer();
    StoreSettings();
    StartAgent();
    ChooseFromTrayMenu(m_agent.Pid(), kSettings);
    const std::optional<std::string> dialog = m_desktop.WaitForWindow(kSettingsTitle);
    ASSERT_TRUE(dialog.has_value()) << "no settings dialog; the agent said:\n" << Content(AgentLog());
    // It has no taskbar entry to come back from, so it asks for no minimising.
    EXPECT_TRUE(AsksForNoMinimising(m_desktop, *dialog));
    CChildProcess otherProgram;
    WorkInAnotherProgram(otherProgram);

    ChooseFromTrayMenu(m_agent.Pid(), kSettings);
    EXPECT_TRUE(WaitUntil([this] { return m_desktop.ActiveWindowTitle() == kSettingsTitle; }))
        << "active: " << m_desktop.ActiveWindowTitle();
    EXPECT_EQ(m_desktop.FindWindows(kSettingsTitle), std::vector<std::string>{*dialog}) << "a second dialog";

    // A window manager that minimises it all the same: the Settings command brings it back.
    ASSERT_TRUE(Xdotool({"windowminimize", "--sync", *dialog}));
    ASSERT_FALSE(m_desktop.FindWindow(kSettingsTitle));
    ChooseFromTrayMenu(m_agent.Pid(), kSettings);
    EXPECT_TRUE(WaitUntil([this] { return m_desktop.ActiveWindowTitle() == kSettingsTitle; }))
        << "active: " << m_desktop.ActiveWindowTitle();
    EXPECT_EQ(m_desktop.FindWindows(kSettingsTitle), std::vector<std::string>{*dialog});

    ChooseFromTrayMenu(m_agent.Pid(), kHelp);
    const std::optional<std::string> help = m_desktop.WaitForWindow(kHelpTitle);
    ASSERT_TRUE(help.has_value());
    EXPECT_TRUE(AsksForNoMinimising(m_desktop, *help));
    AnswerWindow(kHelpTitle, "Escape");
    ASSERT_TRUE(m_desktop.Activate(*dialog));
    AnswerWindow(kSettingsTitle, "Escape");
    EXPECT_TRUE(m_agent.IsRunning());
}

TEST_F(EndToEndTest, UninstallWhileTheQuestionIsOpenEndsTheAgentAsANoWould)
{
    Publish("021001-update.exe");
    StartServer();
    StoreSettings([](CAgentSettings& settings) {
        settings.m_nUpdateInterval = 0; // the update timer expires as the agent starts
        settings.m_bEnableAutoUpdate = 1;
        settings.m_bAskForConfirmation = 1;
    });
    StartAgent();
    ASSERT_TRUE(m_desktop.WaitForWindow(kQuestionTitle)) << "no question; the agent said:\n" << Content(AgentLog());

    UninstallAndExpectNothingLeft();
    EXPECT_EQ(Content(EventsLog()), "") << "nothing installed";
    EXPECT_EQ(m_pServer->ControlConnections(), 0) << "the question counted as Yes";
}

TEST_F(EndToEndTest, UninstallDuringADownloadCancelsItAndLeavesNothing)
{
    // Cut short after a tenth of the download.
    ASSERT_TRUE(StartSlowDownloadFromTray().has_value());

    UninstallAndExpectNothingLeft();
    EXPECT_EQ(Content(EventsLog()), "") << "nothing installed";
    EXPECT_THAT(MessagesIn(AgentLog()), IsEmpty()) << "a message held the agent up";
}

TEST_F(EndToEndTest, UninstallWhileTheSettingsAreOpenClosesThemAndLeavesNothing)
{
    StartServer();
    StoreSettings();
    StartAgent();
    ChooseFromTrayMenu(m_agent.Pid(), kSettings);
    const std::optional<std::string> dialog = m_desktop.WaitForWindow(kSettingsTitle);
    ASSERT_TRUE(dialog.has_value()) << "no settings dialog; the agent said:\n" << Content(AgentLog());
    // The user has changed a value and not yet confirmed it.
    ASSERT_TRUE(m_desktop.PressKey(*dialog, "space")); // "Enable Auto-Update" has the keyboard

    UninstallAndExpectNothingLeft();
}

} // namespace
} // namespace ovt
