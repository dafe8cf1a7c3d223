// The agent and the launcher as real processes in a sandbox installation, faced with bad input and
// with faults of the system around them: a garbage settings file, a missing or overlong ovt.ini, an
// agent killed in mid-update while a launcher waits, twenty launchers started at once. After each:
// no crash, no installer run unverified, the settings intact, and the browser still starts where
// it should.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <QSettings>

#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"
#include "shared/UpdateRequest.h"
#include "tests/faults/FaultChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Children.h"
#include "tests/support/FileTree.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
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
using test::CFileTree;
using test::CSandbox;

constexpr const char* kAgentName = "OVTHotlist.exe";
constexpr const char* kBrowserName = "ovtex.exe";
constexpr const char* kInstaller = "021001-update.exe";
constexpr std::size_t kMaxIniValueBytes = 259;

// The agent's boxes as it logs them, and their titles.
constexpr const char* kQuestionLine = "ovt.messages: Orvanta | Do you wish to automatically update your menu items?\n";
constexpr const char* kQuestionTitle = "Orvanta";
constexpr const char* kFailureTitle = "Orvanta Navrail";
// The launcher's messages as it writes them where no box can be shown.
constexpr const char* kInvalidInstallation = "Orvanta: OVT installation invalid. Please reinstall Orvanta.\n";
constexpr const char* kAgentNotUp = "Error: Error launching Navrail.\n";

// Below the sandbox.
constexpr const char* kStoreFile = "home/.config/Orvanta/OVTHotlist.conf";
constexpr const char* kMarkFile = "installed.log";

using test::RandomBytes;

std::string Content(const std::string& path)
{
    return CSandbox::ReadFile(path).value_or("");
}

/** The settings a test stores before the agent starts. */
struct SStoredSettings
{
    std::string strServer = "127.0.0.1:1";
    std::int32_t bEnableAutoUpdate = 1;
    std::int32_t bAskForConfirmation = 0;
};

class ProgramFaultsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The programs are sanitizer builds in the test builds; leaks inside system libraries that
        // they cannot free are no finding of theirs.
        if (!std::getenv("LSAN_OPTIONS"))
            setenv("LSAN_OPTIONS", "suppressions=" OVT_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
    }

    void SetUp() override
    {
        // The agent and the browser that a launcher starts outlive it; this process inherits them.
        ASSERT_TRUE(test::BecomeSubreaper());
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The programs work from a folder of the sandbox, so that a file they wrongly wrote
        // relative to their working folder shows up in the sandbox too.
        m_sandbox.MakeFolder("cwd");
        m_sandbox.MakeFolder("logs");
        m_previousFolder = fs::current_path();
        fs::current_path(m_sandbox.Path("cwd"));

        // Installed as a user's would be before the agent's first start: the browser as ovt.exe,
        // and the agent's folder with both programs, the message module and the publisher key.
        m_sandbox.WriteFile("browser/ovt.exe", Browser(), 0755);
        m_installation.CopyIntoAgentDir(OVT_AGENT_EXE, kAgentName);
        m_installation.CopyIntoAgentDir(OVT_LAUNCHER_EXE, "ovtx.exe");
        m_installation.CopyIntoAgentDir(OVT_MESSAGE_MODULE, "ovtx-message.so");
        m_publisher.WritePublicKey(m_installation.AgentDir() + "/OVTHotlist.pub");
    }

    void TearDown() override
    {
        m_agent.Kill();
        test::KillChildrenNamed({kAgentName, kBrowserName});
        if (!m_previousFolder.empty())
            fs::current_path(m_previousFolder);
    }

    /** The sample browser: notes each start with the id of the launcher that started it. */
    std::string Browser() const
    {
        return "#!/bin/sh\necho \"${OVT_LAUNCHER_ID:-none}\" >> '" + m_installation.BrowserStartsLog() + "'\n";
    }

    /** Who started the browser, one id a start. */
    std::vector<std::string> BrowserStarts() const
    {
        std::vector<std::string> ids;
        std::istringstream log(Content(m_installation.BrowserStartsLog()));
        for (std::string id; std::getline(log, id);)
            ids.push_back(id);
        return ids;
    }

    std::string Path(const std::string& relative) const { return m_sandbox.Path(relative); }
    std::string AgentErrorLog() const { return Path("logs/agent.err"); }
    std::string LauncherErrorLog(const std::string& id) const { return Path("logs/launcher-" + id + ".err"); }
    std::string Installed() const { return Content(Path(kMarkFile)); }

    void StoreSettings(const SStoredSettings& values)
    {
        CAgentSettings settings;
        settings.SetAgentFolder(m_installation.AgentDir());
        settings.LoadSettings();
        settings.m_strServer = values.strServer;
        settings.m_bEnableAutoUpdate = values.bEnableAutoUpdate;
        settings.m_bAskForConfirmation = values.bAskForConfirmation;
        settings.SaveSettings();
    }

    /** A server for the update, with a signed installer that leaves its mark when it runs. */
    std::unique_ptr<test::CFtpServer> StartServer(const std::string& installer,
                                                  std::uint64_t nThrottleBytesPerSecond = 0)
    {
        m_publisher.Publish(Path("ftp/update"), kInstaller, installer);
        test::SFtpServerOptions options;
        options.nThrottleBytesPerSecond = nThrottleBytesPerSecond;
        auto server = std::make_unique<test::CFtpServer>(test::EFtpServerKind::Pyftpdlib, Path("ftp"), options);
        std::string error;
        EXPECT_TRUE(server->Start(&error)) << error;
        return server;
    }

    std::string MarkingInstaller() const
    {
        return test::CUpdatePublisher::MarkingInstaller(Path(kMarkFile), kInstaller);
    }

    static bool AgentRuns() { return CEvent::Open(kAutoUpdateEvent) != nullptr; }

    /** Starts the agent from its folder and waits until it is up. */
    void StartAgent()
    {
        ASSERT_TRUE(m_agent.Start({m_installation.AgentProgram()}, AgentErrorLog()));
        ASSERT_TRUE(test::WaitUntil(AgentRuns, 30s)) << "the agent did not come up: " << Content(AgentErrorLog());
    }

    /** Ends the running agent as an uninstall does, and checks that it ended cleanly. The agent is
     *  this test's own or one that a launcher started. */
    void ShutDownAgent()
    {
        const std::vector<test::SChildInfo> adopted = test::ChildrenNamed({kAgentName});
        auto shutdown = CEvent::Open(kShutdownEvent);
        ASSERT_TRUE(shutdown) << "no agent runs";
        shutdown->Set();
        std::optional<int> status;
        if (m_agent.IsRunning()) {
            status = m_agent.Wait(30s);
        } else {
            ASSERT_EQ(adopted.size(), 1u) << "not one agent";
            status = test::WaitForChild(adopted.front().pid, 30s);
        }
        EXPECT_EQ(test::ExitCode(status), 0) << "the agent did not end cleanly";
        // The event lives on while the test holds it; a later agent must not find it set.
        shutdown->Reset();
        shutdown.reset();
        ASSERT_TRUE(test::WaitUntil([] { return !AgentRuns(); }));
    }

    /** Starts a launcher as the browser, from path; id reaches the browser it starts. It sees no
     *  display, so that it writes its messages to its standard error rather than into boxes. */
    void StartLauncher(CChildProcess& launcher, const std::string& path, const std::string& id)
    {
        const std::optional<std::string> display =
            std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
        unsetenv("DISPLAY");
        setenv("OVT_LAUNCHER_ID", id.c_str(), 1);
        ASSERT_TRUE(launcher.Start({path}, LauncherErrorLog(id)));
        unsetenv("OVT_LAUNCHER_ID");
        if (display)
            setenv("DISPLAY", display->c_str(), 1);
    }

    /** Waits until every browser started so far has ended, so that the log is complete. */
    void WaitForBrowsers()
    {
        EXPECT_TRUE(test::WaitUntil([] {
            for (const test::SChildInfo& child : test::ChildrenNamed({kBrowserName}))
                if (!child.bEnded)
                    return false;
            return true;
        }));
        test::KillChildrenNamed({kBrowserName});
    }

    /** Waits for the line in the agent's standard error, then presses the key in the box. */
    void AnswerAgentBox(const std::string& line, const std::string& title, const std::string& key)
    {
        ASSERT_TRUE(test::WaitUntil([&] { return Content(AgentErrorLog()).find(line) != std::string::npos; }, 30s))
            << "the agent did not say: " << line << "\nit said: " << Content(AgentErrorLog());
        std::string error;
        ASSERT_TRUE(test::PressKeyInWindow(title, key, 30s, &error)) << error;
    }

    /** Every program's standard error so far holds no sanitizer report. */
    void ExpectNoSanitizerReports() const
    {
        for (const auto& entry : fs::directory_iterator(Path("logs"))) {
            const std::string errors = Content(entry.path());
            EXPECT_FALSE(test::HasSanitizerReport(errors)) << entry.path() << ":\n" << errors;
        }
    }

    /** What changed in the sandbox since before, leaving out what is expected to change: the
     *  runtime folder, the logs (the test's and the agent's own log file), the server's folder and
     *  the settings file. */
    std::set<std::string> ChangesSince(const CFileTree& before) const
    {
        std::set<std::string> changes;
        for (const std::string& path : before.ChangesTo(CFileTree::Capture(m_sandbox.Root()))) {
            bool bExpected = path == kStoreFile;
            for (const std::string folder : {"run", "logs", "ftp", "home/.local/state"})
                bExpected = bExpected || path == folder || path.starts_with(folder + "/");
            if (!bExpected)
                changes.insert(path);
        }
        return changes;
    }

    CSandbox m_sandbox;
    test::CInstallation m_installation{m_sandbox};
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    CChildProcess m_agent;
    fs::path m_previousFolder;
};

/** Whether the store holds the value in a form it can read, whatever default the reader gives. */
bool IsReadableNumber(const CSettingsStore& store, const char* name)
{
    return store.ReadNumber(name, INT32_MIN) == store.ReadNumber(name, INT32_MAX);
}

bool IsReadableString(const CSettingsStore& store, const char* name)
{
    return store.ReadString(name, "\x01") == store.ReadString(name, "\x02");
}

TEST_F(ProgramFaultsTest, GarbageSettingsAreRewrittenReadableAndTheBrowserStillStarts)
{
    struct
    {
        const char* description;
        std::string content;
        // What the agent keeps of it; everything else takes the agent's default.
        std::string strUser;
        std::string strPassword;
        std::string strPathToFile;
        std::int32_t nUpdateInterval;
        std::int32_t nPollTimer;
        std::int64_t nLastUpdateTime;
    } const cases[] = {
        {"random bytes", RandomBytes(64 * 1024, 7), "", "", "/update/", 7, 1000, 0},
        {"hand-edited with wrong types and huge numbers",
         "[Params]\n"
         "Server=@ByteArray(\\x01\\x02)\n"
         "User=kept\n"
         "Pass=hunter2\n"
         "PassiveFTP=yes\n"
         "PathToFile=/kept/\n"
         "UpdateChoice=99999999999999999999\n"
         "UpdateInterval=2147483647\n"
         "EnableAutoUpdate=1e9\n"
         "AskForConfirmation=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x18QTime)\n"
         "PollTimer=-2147483649\n"
         "LastDownloadFile=@Point(1 2)\n"
         "LastUpdateTime=-2147483648\n"
         "InstallDir=@Rect(1 2 3 4)\n"
         "Junk=" +
             std::string(100000, 'j') + "\n[Params\n=\n\x01\x02\x03=\xff\n",
         "kept", "hunter2", "/kept/", INT32_MAX, 1000, INT32_MIN},
    };
    // The agent asks its question, as its defaults say: on a display, so that the test can answer.
    test::CXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(test::CXvfb::EWindowManager::None, &error)) << error;
    unsetenv("QT_QPA_PLATFORM");
    std::vector<std::string> browserStarts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string id = std::to_string(browserStarts.size());
        m_sandbox.WriteFile(kStoreFile, c.content);
        fs::remove(AgentErrorLog());
        StartAgent();

        // Rewritten: every value the agent saves reads back, with what was readable kept.
        const CSettingsStore store("Orvanta", kProfileName);
        for (const char* name : {kPassiveFtpValue, kUpdateChoiceValue, kUpdateIntervalValue, kEnableAutoUpdateValue,
                                 kAskForConfirmationValue, kPollTimerValue, kLastUpdateTimeValue})
            EXPECT_TRUE(IsReadableNumber(store, name)) << name;
        for (const char* name : {kServerValue, kUserValue, kPathToFileValue, kInstallDirValue})
            EXPECT_TRUE(IsReadableString(store, name)) << name;
        const QVariant pass =
            QSettings(QString::fromStdString(Path(kStoreFile)), QSettings::IniFormat).value("Params/Pass");
        EXPECT_EQ(pass.typeId(), QMetaType::QByteArray) << "the password is not stored protected";
        const CAgentSettings defaults;
        CAgentSettings stored;
        stored.LoadSettings();
        EXPECT_EQ(stored.m_strServer, defaults.m_strServer);
        EXPECT_EQ(stored.m_strUser, c.strUser);
        EXPECT_EQ(stored.m_strPassword, c.strPassword);
        EXPECT_EQ(stored.m_bPassiveFTP, defaults.m_bPassiveFTP);
        EXPECT_EQ(stored.m_strPathToFile, c.strPathToFile);
        EXPECT_EQ(stored.m_nUpdateChoice, defaults.m_nUpdateChoice);
        EXPECT_EQ(stored.m_nUpdateInterval, c.nUpdateInterval);
        EXPECT_EQ(stored.m_bEnableAutoUpdate, defaults.m_bEnableAutoUpdate);
        EXPECT_EQ(stored.m_bAskForConfirmation, defaults.m_bAskForConfirmation);
        EXPECT_EQ(stored.m_nPollTimer, c.nPollTimer);
        EXPECT_EQ(stored.m_strLastDownloadFile, "");
        EXPECT_EQ(stored.m_nLastUpdateTime, c.nLastUpdateTime);
        EXPECT_EQ(store.ReadString(kInstallDirValue, ""), m_installation.AgentDir() + "/");

        // The browser starts through the launcher the agent put in its place, once the user has
        // said no to the update.
        CChildProcess launcher;
        StartLauncher(launcher, m_installation.BrowserProgram(), id);
        AnswerAgentBox(kQuestionLine, kQuestionTitle, "Escape");
        EXPECT_EQ(test::ExitCode(launcher.Wait(30s)), 0);
        WaitForBrowsers();
        browserStarts.push_back(id);
        EXPECT_EQ(BrowserStarts(), browserStarts);
        EXPECT_EQ(Content(LauncherErrorLog(id)), "");

        CAgentSettings after;
        after.LoadSettings();
        EXPECT_EQ(after.m_strUser, c.strUser);
        EXPECT_EQ(after.m_strPassword, c.strPassword);
        ShutDownAgent();
    }
    EXPECT_EQ(Installed(), "");
    ExpectNoSanitizerReports();
}

TEST_F(ProgramFaultsTest, MissingOvtIniLeavesTheAgentRunningButRefusingUpdates)
{
    const auto server = StartServer(MarkingInstaller());
    StoreSettings({.strServer = server->Address(), .bEnableAutoUpdate = 1, .bAskForConfirmation = 0});
    fs::remove(Path("home/.config/ovt.ini"));
    test::CXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(test::CXvfb::EWindowManager::None, &error)) << error;
    unsetenv("QT_QPA_PLATFORM");
    const CFileTree before = CFileTree::Capture(m_sandbox.Root());

    StartAgent();
    // Asked as a launcher asks, the agent refuses to update without the browser's user folder:
    // a box without a text, and no connection.
    auto request = std::async(std::launch::async, [] { return RequestUpdateAndWait(*CEvent::Open(kAutoUpdateEvent)); });
    AnswerAgentBox(std::string("ovt.messages: ") + kFailureTitle + " | \n", kFailureTitle, "Return");
    ASSERT_EQ(request.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(request.get(), EUpdateRequestResult::Answered);
    EXPECT_EQ(server->ControlConnections(), 0);

    // The launcher finds no browser to start and says so.
    CChildProcess launcher;
    StartLauncher(launcher, m_installation.LauncherSource(), "launcher");
    EXPECT_EQ(test::ExitCode(launcher.Wait(30s)), 0);
    EXPECT_EQ(Content(LauncherErrorLog("launcher")), kInvalidInstallation);

    ShutDownAgent();
    // Nothing installed, copied or downloaded anywhere: the browser's and the working folder stay.
    EXPECT_EQ(ChangesSince(before), std::set<std::string>{});
    EXPECT_TRUE(BrowserStarts().empty());
    EXPECT_EQ(Installed(), "");
    ExpectNoSanitizerReports();
}

/** Makes a folder below the sandbox whose absolute path is exactly length bytes long. */
std::string FolderOfLength(const CSandbox& sandbox, const std::string& name, std::size_t length)
{
    std::string path = sandbox.Path(name);
    while (path.size() < length) {
        // Components of at most 200 bytes; the last one fills up to the length.
        const std::size_t left = length - path.size() - 1;
        path += "/" + std::string(std::min<std::size_t>(left, 200), 'd');
    }
    fs::create_directories(path);
    return path;
}

TEST_F(ProgramFaultsTest, OverlongOvtIniValuesAreCutAndWrittenNowhereElse)
{
    const std::string deepBrowser = FolderOfLength(m_sandbox, "deep-browser", kMaxIniValueBytes);
    const std::string deepUser = FolderOfLength(m_sandbox, "deep-user", kMaxIniValueBytes);
    ASSERT_EQ(deepBrowser.size(), kMaxIniValueBytes);
    m_sandbox.WriteFile(deepBrowser.substr(m_sandbox.Root().size() + 1) + "/ovt.exe", Browser(), 0755);
    struct
    {
        const char* description;
        std::string strMainDir;
        std::string strUserDir;
        bool bFoldersExist; ///< the first 259 bytes of both values name real folders
    } const cases[] = {
        // One byte more or less than 259 names no folder.
        {"cut to real folders", deepBrowser + "x/" + std::string(60, 'm'), deepUser + "y/" + std::string(60, 'u'),
         true},
        {"pointing nowhere", Path("nowhere/") + std::string(300, 'm'), Path("nowhere-user/") + std::string(300, 'u'),
         false},
    };
    const auto server = StartServer(MarkingInstaller());
    test::CXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(test::CXvfb::EWindowManager::None, &error)) << error;
    unsetenv("QT_QPA_PLATFORM");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove(Path(kStoreFile));
        fs::remove(Path(kMarkFile));
        StoreSettings({.strServer = server->Address(), .bEnableAutoUpdate = 1, .bAskForConfirmation = 0});
        m_installation.WriteOvtIni(c.strMainDir, c.strUserDir);
        fs::remove(AgentErrorLog());
        const CFileTree before = CFileTree::Capture(m_sandbox.Root());

        // The agent puts the launcher into the browser's folder, and the launcher's update request
        // downloads into the user's.
        StartAgent();
        CChildProcess launcher;
        StartLauncher(launcher, c.bFoldersExist ? deepBrowser + "/ovt.exe" : m_installation.LauncherSource(),
                      c.description);
        if (!c.bFoldersExist)
            AnswerAgentBox(std::string("ovt.messages: ") + kFailureTitle + " | Error retrieving update file.\n",
                           kFailureTitle, "Return");
        EXPECT_EQ(test::ExitCode(launcher.Wait(60s)), 0);
        WaitForBrowsers();
        // Without a browser to start the launcher says the installation is invalid.
        EXPECT_EQ(Content(LauncherErrorLog(c.description))
                      .ends_with("Orvanta: OVT installation invalid. Please reinstall Orvanta.\n"),
                  !c.bFoldersExist)
            << Content(LauncherErrorLog(c.description));
        ShutDownAgent();

        CAgentSettings stored;
        stored.LoadSettings();
        if (c.bFoldersExist) {
            EXPECT_EQ(BrowserStarts(), std::vector<std::string>{c.description});
            EXPECT_EQ(Installed(), std::string(kInstaller) + "\n");
            EXPECT_EQ(stored.m_strLastDownloadFile, deepUser + "/OVTHotlist/" + kInstaller);
            EXPECT_EQ(Content(deepBrowser + "/" + kBrowserName), Browser());
            EXPECT_EQ(Content(deepBrowser + "/ovt.exe"), Content(m_installation.LauncherSource()));
            const std::string browserFolder = deepBrowser.substr(m_sandbox.Root().size() + 1);
            // The download folder that the run made goes again with the installer.
            EXPECT_EQ(ChangesSince(before),
                      (std::set<std::string>{browserFolder + "/ovt.exe", browserFolder + "/" + kBrowserName, kMarkFile,
                                             "browser-starts.log"}));
        } else {
            EXPECT_TRUE(BrowserStarts().empty());
            EXPECT_EQ(Installed(), "");
            EXPECT_EQ(stored.m_strLastDownloadFile, "");
            EXPECT_EQ(ChangesSince(before), std::set<std::string>{});
        }
        fs::remove(m_installation.BrowserStartsLog());
    }
    ExpectNoSanitizerReports();
}

TEST_F(ProgramFaultsTest, AgentKilledInMidUpdateReleasesTheLauncherAndLosesNothing)
{
    // Slow enough to be caught in the middle.
    auto server = StartServer(MarkingInstaller() + "exit 0\n" + std::string(4 << 20, '#'), 256 * 1024);
    StoreSettings({.strServer = server->Address(), .bEnableAutoUpdate = 1, .bAskForConfirmation = 0});
    const std::string partial = m_installation.DownloadDir() + "/" + kInstaller;
    StartAgent();

    CChildProcess launcher;
    StartLauncher(launcher, m_installation.BrowserProgram(), "waiting");
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            std::error_code error;
            return fs::file_size(partial, error) > 0 && !error;
        },
        30s))
        << "the download did not start";
    EXPECT_TRUE(launcher.IsRunning()) << "the launcher did not wait for the update";
    EXPECT_TRUE(BrowserStarts().empty());
    m_agent.Kill();

    EXPECT_EQ(test::ExitCode(launcher.Wait(30s)), 0) << "the launcher was not released";
    WaitForBrowsers();
    EXPECT_EQ(BrowserStarts(), std::vector<std::string>{"waiting"});
    EXPECT_EQ(Content(LauncherErrorLog("waiting")), "");
    EXPECT_EQ(Installed(), "");
    EXPECT_EQ(test::ExecutableFilesIn(m_installation.DownloadDir()), std::vector<std::string>{});
    CAgentSettings stored;
    stored.LoadSettings();
    EXPECT_EQ(stored.m_strLastDownloadFile, "");
    EXPECT_EQ(stored.m_strServer, server->Address());
    EXPECT_EQ(stored.m_bAskForConfirmation, 0);

    // The next browser start, with the server at full speed, starts the agent again and installs
    // the update that was cut off.
    server = StartServer(MarkingInstaller());
    CSettingsStore("Orvanta", kProfileName).WriteString(kServerValue, server->Address());
    CChildProcess next;
    StartLauncher(next, m_installation.BrowserProgram(), "next");
    EXPECT_EQ(test::ExitCode(next.Wait(60s)), 0);
    WaitForBrowsers();
    EXPECT_EQ(BrowserStarts(), (std::vector<std::string>{"waiting", "next"}));
    EXPECT_EQ(Installed(), std::string(kInstaller) + "\n");
    ShutDownAgent();
    ExpectNoSanitizerReports();
}

TEST_F(ProgramFaultsTest, TwentyLaunchersAtOnceEachStartTheBrowserAtMostOnceAndNoneHangs)
{
    constexpr int kLaunchers = 20;
    // No update ever installed and automatic updates off: every launcher that gets past the
    // mutex asks, and the agent answers at once.
    StoreSettings({.bEnableAutoUpdate = 0});
    // The agent's first start puts the launcher in place of the browser.
    StartAgent();
    ShutDownAgent();
    ASSERT_EQ(Content(m_installation.BrowserProgram()), Content(m_installation.LauncherSource()));

    for (const bool bAgentRuns : {true, false}) {
        SCOPED_TRACE(bAgentRuns ? "the agent runs" : "the launchers start the agent");
        fs::remove(m_installation.BrowserStartsLog());
        if (bAgentRuns)
            StartAgent();

        std::vector<std::unique_ptr<CChildProcess>> launchers;
        std::set<std::string> ids;
        for (int i = 0; i < kLaunchers; ++i) {
            launchers.push_back(std::make_unique<CChildProcess>());
            ids.insert(std::to_string(i));
            StartLauncher(*launchers.back(), m_installation.BrowserProgram(), std::to_string(i));
        }
        for (int i = 0; i < kLaunchers; ++i) {
            EXPECT_EQ(test::ExitCode(launchers[i]->Wait(60s)), 0) << "launcher " << i;
            const std::string errors = Content(LauncherErrorLog(std::to_string(i)));
            EXPECT_EQ(errors.find(kAgentNotUp), std::string::npos) << "launcher " << i;
            EXPECT_EQ(errors.find(kInvalidInstallation), std::string::npos) << "launcher " << i;
        }
        WaitForBrowsers();

        // Those that got past the mutex started the browser once each; the others none.
        std::vector<std::string> starts = BrowserStarts();
        EXPECT_GE(starts.size(), 1u);
        EXPECT_EQ(std::set<std::string>(starts.begin(), starts.end()).size(), starts.size())
            << "a launcher started the browser twice: " << testing::PrintToString(starts);
        for (const std::string& id : starts)
            EXPECT_TRUE(ids.contains(id)) << "started by " << id;
        // Exactly one agent was ever started, and it still answers.
        EXPECT_EQ(test::ChildrenNamed({kAgentName}).size(), 1u);
        CChildProcess last;
        StartLauncher(last, m_installation.BrowserProgram(), "last");
        EXPECT_EQ(test::ExitCode(last.Wait(30s)), 0);
        WaitForBrowsers();
        starts.push_back("last");
        EXPECT_EQ(BrowserStarts(), starts);
        ShutDownAgent();
    }
    ExpectNoSanitizerReports();
}

TEST_F(ProgramFaultsTest, UninstallEndsAnUpdateStuckInADrippingListingAtOnce)
{
    m_publisher.Publish(Path("ftp/update"), kInstaller, MarkingInstaller());
    test::SFtpServerOptions options;
    options.script.listingMode = test::EListingMode::Drip;
    test::CFtpServer server(test::EFtpServerKind::Pyftpdlib, Path("ftp"), options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    StoreSettings({.strServer = server.Address(), .bEnableAutoUpdate = 1, .bAskForConfirmation = 0});
    StartAgent();

    // Asked for an update as a launcher asks; the server takes for ever with its listing.
    auto request = CEvent::Open(kAutoUpdateEvent);
    ASSERT_TRUE(request);
    request->Set();
    request.reset();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            for (const std::string& command : server.Commands())
                if (command.starts_with("MLSD") || command.starts_with("LIST"))
                    return true;
            return false;
        },
        30s))
        << "the listing was never asked for";

    CChildProcess uninstall;
    ASSERT_TRUE(uninstall.Start({m_installation.AgentProgram(), "-uninstall"}, Path("logs/uninstall.err")));
    EXPECT_EQ(test::ExitCode(uninstall.Wait(30s)), 0);
    const auto shutDown = std::chrono::steady_clock::now();
    EXPECT_EQ(test::ExitCode(m_agent.Wait(30s)), 0);
    // The listing's own bound is two minutes; the agent must not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - shutDown, 2s);
    EXPECT_EQ(Installed(), "");
    EXPECT_FALSE(fs::exists(m_installation.DownloadDir()));
    ExpectNoSanitizerReports();
}

} // namespace
} // namespace ovt
