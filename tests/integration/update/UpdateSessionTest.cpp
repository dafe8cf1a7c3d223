// The update run against real FTP servers on 127.0.0.1 (on Windows started through the FTP broker
// that runs around the test program), with real installers signed by minisign: what it installs,
// what it refuses, and that it leaves nothing behind. The progress window is played by the test
// (CScriptedUpdateUi); on Linux the Qt window's own Cancel is tested too.
#include "agent/update/UpdateSession.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fstream>
#include <iterator>
#else
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#endif

#include <gtest/gtest.h>

#ifndef _WIN32
#include "agent/qt/ProgressDlg.h"
#include "agent/qt/QtUpdateUi.h"
#endif
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/FtpServer.h"
#include "tests/support/LogSinkCapture.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedUpdateUi.h"
#ifdef _WIN32
#include "tests/support/win32/ReadOnlyKey.h"
#else
#include "tests/support/UpdatePublisher.h"
#endif

namespace fs = std::filesystem;

namespace ovt {
namespace {

using test::CFtpServer;
using test::CScriptedUpdateUi;
using test::EFtpServerKind;
using test::SWindowLog;

/** A server to test against: its kind (as the test's name shows it) and the transfer mode. */
struct SServerMode
{
    EFtpServerKind kind;
    bool bPassive;
};

std::string ModeName(const testing::TestParamInfo<SServerMode>& info)
{
    return std::string(test::FtpServerKindName(info.param.kind)) + (info.param.bPassive ? "Passive" : "Active");
}

/** How GoogleTest shows a mode in the list of tests: by name, never by its bytes. */
void PrintTo(const SServerMode& mode, std::ostream* pStream)
{
    *pStream << test::FtpServerKindName(mode.kind) << (mode.bPassive ? " passive" : " active");
}

#ifdef _WIN32
constexpr const char* kSeparator = "\\";
#else
constexpr const char* kSeparator = "/";
#endif

/** What the publisher put on the server under a name. */
enum class EPublication
{
    Installer,          ///< the installer, signed by the publisher
    StrangersInstaller, ///< the installer, signed by a key the agent does not trust
    NoProgram,          ///< a text that is no program, signed by the publisher
};

#ifdef _WIN32
/**
 * The publications of a Windows installer (tests/win32/MarkInstaller.cpp) that appends its own file
 * name to the file OVT_MARK_FILE names: the agent starts installers with its own environment. A
 * Windows program under Wine cannot wait for the real minisign, so the fixture signed each name's
 * copy on the Linux side before the tests (make_signatures.py --installers); the names the tests
 * publish are those listed for it in tests/win32/CMakeLists.txt.
 */
class CPublications
{
public:
    CPublications(const test::CSandbox&, const std::string& markFile) { m_environment.Set("OVT_MARK_FILE", markFile); }

    std::string PublicKey() const { return ReadFixture("keys/publisher.pub"); }
    std::string Content(const std::string& name, EPublication publication) const
    {
        return ReadFixture(std::string(Folder(publication)) + "/" + name);
    }
    std::string Signature(const std::string& name, EPublication publication) const
    {
        return ReadFixture(std::string(Folder(publication)) + "/" + name + ".minisig");
    }

private:
    static const char* Folder(EPublication publication)
    {
        // In the order of EPublication.
        constexpr const char* kFolders[] = {"publisher", "stranger", "no-program"};
        return kFolders[static_cast<int>(publication)];
    }
    /** A file the fixture made, "" when it is not there (the test then fails on what it misses). */
    static std::string ReadFixture(const std::string& relative)
    {
        std::ifstream file(std::string(OVT_INSTALLER_FIXTURES) + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    test::CScopedEnvironment m_environment;
};
#else
/**
 * The publications of a shell script that appends the name it was published as to the mark file,
 * each signed with the real minisign when asked for.
 */
class CPublications
{
public:
    CPublications(const test::CSandbox& sandbox, std::string markFile)
        : m_strFolder(sandbox.Path("publisher")), m_publisher(m_strFolder + "/publisher"),
          m_stranger(m_strFolder + "/stranger"), m_strMarkFile(std::move(markFile))
    {}

    std::string PublicKey() const
    {
        m_publisher.WritePublicKey(m_strFolder + "/key.pub");
        return test::CSandbox::ReadFile(m_strFolder + "/key.pub").value_or("");
    }
    std::string Content(const std::string& name, EPublication publication) const
    {
        if (publication == EPublication::NoProgram)
            return "no program at all\n";
        return test::CUpdatePublisher::MarkingInstaller(m_strMarkFile, name);
    }
    std::string Signature(const std::string& name, EPublication publication) const
    {
        const std::string signedFile = m_strFolder + "/signed/" + name;
        (publication == EPublication::StrangersInstaller ? m_stranger : m_publisher)
            .Publish(m_strFolder + "/signed", name, Content(name, publication));
        return test::CSandbox::ReadFile(signedFile + ".minisig").value_or("");
    }

private:
    std::string m_strFolder;
    test::CUpdatePublisher m_publisher;
    test::CUpdatePublisher m_stranger;
    std::string m_strMarkFile;
};
#endif

class UpdateSessionTest : public testing::TestWithParam<SServerMode>
{
public: // the case tables below publish through the fixture
    static void SetUpTestSuite() { ASSERT_TRUE(platform::InitializeNetwork()); }

    void SetUp() override
    {
        // A store of this test's own, deleted after it: on Windows all tests of a run share the
        // registry. The sandbox's name is the test's own.
        m_settings.SetRegistryKey(StoreKeyName());
        std::string reason;
        // pyftpdlib runs wherever test servers can run at all (on Windows, the broker around this program).
        ASSERT_TRUE(CFtpServer::IsAvailable(test::EFtpServerKind::Pyftpdlib, &reason)) << reason;
        if (!CFtpServer::IsAvailable(GetParam().kind, &reason))
            GTEST_SKIP() << reason;
        const std::string publicKey = m_publications.PublicKey();
        ASSERT_FALSE(publicKey.empty()) << "no publisher key";
        m_settings.m_strOrvantaDirectory = m_sandbox.Path("home/orvanta");
        m_settings.m_strPathToFile = "/update/";
        m_settings.m_bPassiveFTP = GetParam().bPassive;
        m_settings.SetAgentFolder(m_sandbox.Path("agent"));
        m_sandbox.MakeFolder("home/orvanta");
        m_sandbox.WriteFile("agent/OVTHotlist.pub", publicKey);
        NewServer();
    }

    void TearDown() override { m_settings.DeleteSettings(); }

    /** A new server with an empty folder (the one before stops); started by StartServer. */
    void NewServer(const test::SFtpServerOptions& options = {})
    {
        m_pServer.reset();
        m_pServer = std::make_unique<CFtpServer>(GetParam().kind, options);
    }

    bool StartServer()
    {
        std::string error;
        const bool bStarted = m_pServer->Start(&error);
        EXPECT_TRUE(bStarted) << error;
        m_settings.m_strServer = m_pServer->Address();
        return bStarted;
    }

    /** Serves the publication under name in folder, with its signature where it has one. */
    void Publish(const std::string& name, EPublication publication = EPublication::Installer,
                 const std::string& folder = "update")
    {
        PublishAs(name, name, publication, folder);
    }

    /** Serves the publication signed as signedName under servedName, and its signature under the
     *  name that goes with servedName. */
    void PublishAs(const std::string& servedName, const std::string& signedName,
                   EPublication publication = EPublication::Installer, const std::string& folder = "update")
    {
        const std::string signature = m_publications.Signature(signedName, publication);
        ASSERT_FALSE(signature.empty()) << "no signature of " << signedName;
        Serve(folder + "/" + servedName, m_publications.Content(signedName, publication));
        Serve(folder + "/" + servedName + ".minisig", signature);
    }

    void Serve(const std::string& relative, const std::string& content)
    {
        ASSERT_TRUE(m_pServer->WriteFile(relative, content)) << relative;
    }

    /** Bytes that take long to arrive from a throttled server (8 MiB at 256 KiB/s), under the
     *  installer's genuine signature, so the run gets to the download; the check is never reached. */
    bool ServeSlowDownload()
    {
        test::SFtpServerOptions options;
        options.nThrottleBytesPerSecond = 256 * 1024;
        NewServer(options);
        Serve("update/021001-update.exe", std::string(8 << 20, 'x'));
        Serve("update/021001-update.exe.minisig",
              m_publications.Signature("021001-update.exe", EPublication::Installer));
        return StartServer();
    }

    /** A session with its progress window, connected to the slow server of ServeSlowDownload; null
     *  when that could not be set up. */
    std::unique_ptr<CUpdateSession> ConnectForSlowDownload(IUpdateUi& ui)
    {
        if (!ServeSlowDownload())
            return nullptr;
        auto session = MakeSession(ui);
        const bool bReady = session->ShowProgress(false) && session->Connect();
        EXPECT_TRUE(bReady) << session->m_strMessage;
        return bReady ? std::move(session) : nullptr;
    }

    std::unique_ptr<CUpdateSession> MakeSession(IUpdateUi& ui)
    {
        return std::make_unique<CUpdateSession>(m_settings, ui, m_settings.m_strServer, m_settings.m_strUser,
                                                m_settings.m_strPassword, m_settings.m_strPathToFile,
                                                m_settings.m_bPassiveFTP != 0);
    }
    std::unique_ptr<CUpdateSession> MakeSession() { return MakeSession(m_ui); }

    /** One update run as the agent makes it: progress window and status, connect, then check and
     *  install. */
    bool Run(std::string* pMessage)
    {
        const auto session = MakeSession();
        const bool ok = session->ShowProgress(false);
        session->SetProgressStatus("Checking for updates...");
        const bool bInstalled = ok && session->Connect() && session->CheckAndInstall("");
        *pMessage = session->m_strMessage;
        return bInstalled;
    }

    /** Whether the server was asked for the installer itself (not its signature). */
    bool InstallerWasRequested() const
    {
        for (const std::string& command : m_pServer->Commands()) {
            if (command.starts_with("RETR ") && !command.ends_with(".minisig"))
                return true;
        }
        return false;
    }

    std::string StoreKeyName() const { return "OrvantaTest-" + fs::path(m_sandbox.Root()).filename().string(); }
    std::string MarkFile() const { return m_sandbox.Path("installed.log"); }
    std::string Installed() const { return test::CSandbox::ReadFile(MarkFile()).value_or(""); }
    std::string DownloadFolder() const { return m_sandbox.Path("home/orvanta") + kSeparator + "OVTHotlist"; }
    std::string DownloadPath(const std::string& name) const { return DownloadFolder() + kSeparator + name; }
    bool DownloadFolderIsEmpty() const { return !fs::exists(DownloadFolder()) || fs::is_empty(DownloadFolder()); }

    test::CSandbox m_sandbox;
    CPublications m_publications{m_sandbox, MarkFile()};
    CAgentSettings m_settings;
    CScriptedUpdateUi m_ui{MarkFile()};
    std::unique_ptr<CFtpServer> m_pServer;
};

TEST_P(UpdateSessionTest, InstallsTheNewestUpdateOnceAndRecordsIt)
{
    for (const char* name : {"020813-update.exe", "021001-update.exe", "020901-update.exe"})
        Publish(name);
    ASSERT_TRUE(StartServer());

    std::string message;
    const std::int64_t before = std::time(nullptr);
    ASSERT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
    EXPECT_FALSE(fs::exists(DownloadPath("021001-update.exe"))) << "the installer is deleted after it ran";
    EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath("021001-update.exe"));
    EXPECT_GE(m_settings.m_nLastUpdateTime, before);

    CAgentSettings stored = m_settings;
    stored.m_strLastDownloadFile.clear();
    stored.LoadSettings();
    EXPECT_EQ(stored.m_strLastDownloadFile, DownloadPath("021001-update.exe")) << "not recorded in the store";
    EXPECT_EQ(stored.m_nLastUpdateTime, m_settings.m_nLastUpdateTime);

    // The progress window follows the run and goes before the installer runs.
    ASSERT_EQ(m_ui.m_windows.size(), 1u);
    const SWindowLog& window = *m_ui.m_windows.front();
    EXPECT_FALSE(window.bControlsAtStart);
    EXPECT_TRUE(window.bOnTop) << "a status brings the window on top to stay";
    EXPECT_EQ(window.statuses,
              (std::vector<std::string>{"Checking for updates...", "Checking for internet connection...",
                                        "Requesting update...", "Receiving update..."}));
    EXPECT_TRUE(window.bCancelShown);
    EXPECT_TRUE(window.bBarShown);
    ASSERT_FALSE(window.percents.empty());
    EXPECT_TRUE(std::is_sorted(window.percents.begin(), window.percents.end()));
    EXPECT_EQ(window.percents.back(), 100);
    EXPECT_TRUE(window.bClosed);
    EXPECT_FALSE(window.bInstalledWhenClosed) << "the window stayed while the installer ran";
    EXPECT_GT(m_ui.m_nPumps, 0) << "the run never let waiting events through";

    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "There are no new updates available for download.");
    EXPECT_EQ(Installed(), "021001-update.exe\n");
}

TEST_P(UpdateSessionTest, NoInstallerNewerThanTheRecordedOneMeansNothingIsFetchedOrRun)
{
    struct
    {
        const char* description;
        std::vector<std::string> published;
        std::string recorded;
    } const cases[] = {
        // The same file to the agent, on every system.
        {"the newest recorded in another letter case",
         {"020813-update.exe", "021001-update.exe"},
         DownloadPath("021001-UPDATE.EXE")},
        {"only older ones than the recorded one", {"020901-update.exe"}, DownloadPath("021001-update.exe")},
        // As a Windows agent records it, in a user folder whose name is not ASCII: the name after
        // the last separator counts.
        {"an older one than the one recorded with a Windows path",
         {"021001-update.exe"},
         "C:\\Users\\Zoë\\Orvanta\\OVTHotlist\\201231-update.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        NewServer();
        for (const std::string& name : c.published)
            Publish(name);
        ASSERT_TRUE(StartServer());
        m_settings.m_strLastDownloadFile = c.recorded;

        std::string message;
        EXPECT_FALSE(Run(&message));
        EXPECT_EQ(message, "There are no new updates available for download.");
        EXPECT_EQ(Installed(), "");
        EXPECT_FALSE(InstallerWasRequested());
        EXPECT_TRUE(DownloadFolderIsEmpty());
        EXPECT_EQ(m_settings.m_strLastDownloadFile, c.recorded);
    }
}

TEST_P(UpdateSessionTest, NamesThatAreNoCalendarDateNeverStopARealUpdate)
{
    struct
    {
        const char* description;
        std::vector<std::string> undatedBeside; ///< published beside 261217-update.exe
        std::string recorded;
    } const cases[] = {
        {"recorded month 13, day 32", {}, DownloadPath("991332-update.exe")},
        {"recorded eight digits", {}, DownloadPath("99123199-update.exe")},
        {"published month 13, day 32, and zeros", {"991332-update.exe", "000000-update.exe"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        NewServer();
        Publish("261217-update.exe");
        // Never fetched: the content of an installer, without a signature, serves.
        for (const std::string& name : c.undatedBeside)
            Serve("update/" + name, m_publications.Content("021001-update.exe", EPublication::Installer));
        ASSERT_TRUE(StartServer());
        m_settings.m_strLastDownloadFile = c.recorded;
        fs::remove(MarkFile());

        std::string message;
        EXPECT_TRUE(Run(&message)) << message;
        EXPECT_EQ(Installed(), "261217-update.exe\n");
        EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath("261217-update.exe"));
    }
}

TEST_P(UpdateSessionTest, NothingDatedMeansNoUpdate)
{
    struct
    {
        const char* description;
        std::vector<std::string> names;
    } const cases[] = {
        {"empty folder", {}},
        {"undated names", {"new-update.exe", "0208-update.exe", "latest-update.exe"}},
        {"names that are no calendar date",
         {"991332-update.exe", "000000-update.exe", "230229-update.exe", "20020813-update.exe"}},
        {"names that do not match the mask", {"021001-update.zip", "021001.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        NewServer();
        ASSERT_TRUE(m_pServer->MakeFolder("update"));
        // Never fetched: the content of the installer, without a signature, serves.
        for (const auto& name : c.names)
            Serve("update/" + name, m_publications.Content("021001-update.exe", EPublication::Installer));
        ASSERT_TRUE(StartServer());
        std::string message;
        EXPECT_FALSE(Run(&message));
        EXPECT_EQ(message, "No Update Available.");
        EXPECT_EQ(Installed(), "");
        EXPECT_FALSE(InstallerWasRequested());
    }
}

TEST_P(UpdateSessionTest, RefusedFolderFallsBackToTheLoginFolder)
{
    Publish("021001-update.exe", EPublication::Installer, ".");
    ASSERT_TRUE(StartServer());
    m_settings.m_strPathToFile = "/no/such/folder/";

    std::string message;
    EXPECT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
}

TEST_P(UpdateSessionTest, UnverifiedInstallersAreDeletedAndNeverRun)
{
    struct
    {
        const char* description;
        std::function<void(UpdateSessionTest&)> publish;
    } const cases[] = {
        {"no signature",
         [](UpdateSessionTest& t) {
             t.Serve("update/021001-update.exe",
                     t.m_publications.Content("021001-update.exe", EPublication::Installer));
         }},
        {"installer changed after signing",
         [](UpdateSessionTest& t) {
             t.Publish("021001-update.exe");
             t.Serve("update/021001-update.exe",
                     t.m_publications.Content("021001-update.exe", EPublication::Installer) + "changed");
         }},
        {"signed by a key the agent does not trust",
         [](UpdateSessionTest& t) { t.Publish("021001-update.exe", EPublication::StrangersInstaller); }},
        {"signature of another installer",
         [](UpdateSessionTest& t) { t.PublishAs("021001-update.exe", "020813-update.exe"); }},
        {"old signed installer renamed to a newer date",
         [](UpdateSessionTest& t) { t.PublishAs("991231-update.exe", "020101-update.exe"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        NewServer();
        c.publish(*this);
        ASSERT_TRUE(StartServer());
        std::string message;
        EXPECT_FALSE(Run(&message));
        EXPECT_EQ(message, "Error installing update.");
        EXPECT_EQ(Installed(), "");
        EXPECT_TRUE(DownloadFolderIsEmpty());
        EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
    }
}

TEST_P(UpdateSessionTest, InstallerThatCannotStartIsKeptAndNotRecorded)
{
    Publish("021001-update.exe", EPublication::NoProgram);
    ASSERT_TRUE(StartServer());

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Error installing update.");
    EXPECT_TRUE(fs::exists(DownloadPath("021001-update.exe")));
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
}

TEST_P(UpdateSessionTest, InstallerThatReportsAFailureIsRemovedNotRecordedAndTriedAgain)
{
    struct
    {
        const char* exitCode;
        bool bInstalled;
    } const cases[] = {
        {"1", false},
#ifdef _WIN32
        // Installed, and the system must restart (3010) or is restarting (1641) to finish.
        {"3010", true},
        {"1641", true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("exit code ") + c.exitCode);
        NewServer();
        Publish("021001-update.exe");
        ASSERT_TRUE(StartServer());
        m_settings.m_strLastDownloadFile.clear();
        fs::remove(MarkFile());
        test::CScopedEnvironment environment;
        environment.Set("OVT_INSTALLER_EXIT", c.exitCode);
        const test::CLogSinkCapture log("ovt.update");

        std::string message;
        EXPECT_EQ(Run(&message), c.bInstalled) << message;
        EXPECT_EQ(message, c.bInstalled ? "" : "Error installing update.");
        EXPECT_EQ(Installed(), "021001-update.exe\n") << "the installer did not run";
        EXPECT_TRUE(log.Contains(std::string("021001-update.exe ended: exit code ") + c.exitCode));
        EXPECT_TRUE(DownloadFolderIsEmpty()) << "the installer stays after it ran";
        EXPECT_EQ(m_settings.m_strLastDownloadFile, c.bInstalled ? DownloadPath("021001-update.exe") : "");
        if (c.bInstalled)
            continue;

        // Unrecorded, the same installer runs again on the next run.
        environment.Set("OVT_INSTALLER_EXIT", "0");
        EXPECT_TRUE(Run(&message)) << message;
        EXPECT_EQ(Installed(), "021001-update.exe\n021001-update.exe\n");
        EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath("021001-update.exe"));
    }
}

TEST_P(UpdateSessionTest, DownloadFolderOfAnotherUserIsRefused)
{
    std::string whyNot;
    const std::string folder = test::AnotherUsersDownloadFolder(m_sandbox, whyNot);
    if (folder.empty())
        GTEST_SKIP() << whyNot;
    m_settings.m_strOrvantaDirectory = fs::path(folder).parent_path().string();
    Publish("021001-update.exe");
    ASSERT_TRUE(StartServer());
    const test::CLogSinkCapture log("ovt.update");

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Error retrieving update file.");
    EXPECT_TRUE(log.Contains("belongs to another user"));
    EXPECT_FALSE(InstallerWasRequested());
    EXPECT_EQ(Installed(), "");
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
}

TEST_P(UpdateSessionTest, LogsInWithUserAndPassword)
{
    test::SFtpServerOptions options;
    options.bAnonymous = false;
    options.strUser = "reader";
    options.strPassword = "s3cret pass";
    NewServer(options);
    Publish("021001-update.exe");
    ASSERT_TRUE(StartServer());

    std::string message;
    EXPECT_FALSE(Run(&message)) << "anonymous login must be refused";
    EXPECT_EQ(message, "Unable to establish connection to the Internet");

    m_settings.m_strUser = options.strUser;
    m_settings.m_strPassword = "wrong";
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Unable to establish connection to the Internet");

    m_settings.m_strPassword = options.strPassword;
    EXPECT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
}

TEST_P(UpdateSessionTest, LinkPlantedAtTheDownloadPathIsReplacedNotFollowed)
{
    Publish("021001-update.exe");
    ASSERT_TRUE(StartServer());
    m_sandbox.WriteFile("victim", "precious");
    ASSERT_TRUE(m_sandbox.MakeLink("home/orvanta/OVTHotlist/021001-update.exe", m_sandbox.Path("victim")));

    std::string message;
    EXPECT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("victim")), "precious");
}

TEST_P(UpdateSessionTest, UpdateThatCouldNotBeRecordedIsNotInstalled)
{
    Publish("021001-update.exe");
    ASSERT_TRUE(StartServer());
#ifdef _WIN32
    // A store that everyone may only read.
    m_settings.SaveSettings();
    const test::CReadOnlyKey readOnly("Software\\" + StoreKeyName() + "\\OVTHotlist\\Params");
    ASSERT_TRUE(readOnly.IsReadOnly());
#else
    // A folder where the settings file should be: nothing can be written there, even by root.
    m_sandbox.MakeFolder("home/.config/" + StoreKeyName() + "/OVTHotlist.conf");
#endif

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Error installing update.");
    // Installed but not recorded, it would be installed again at every start.
    EXPECT_EQ(Installed(), "");
    EXPECT_TRUE(DownloadFolderIsEmpty());
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
}

TEST_P(UpdateSessionTest, ServerKilledInMidTransferIsARetrievalError)
{
    ASSERT_TRUE(ServeSlowDownload());
    bool bKilled = false;
    m_ui.m_cancelWhen = [&](const SWindowLog& window) {
        if (!bKilled && test::ShowsProgress(window)) {
            m_pServer->Kill();
            bKilled = true;
        }
        return false;
    };

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_TRUE(bKilled) << "the download never showed progress";
    EXPECT_EQ(message, "Error retrieving update file.");
    EXPECT_EQ(Installed(), "");
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
    EXPECT_FALSE(fs::exists(DownloadFolder())) << "the partial download and its folder stay";
}

TEST_P(UpdateSessionTest, CancelDuringASlowDownloadAbortsItAndLeavesNothing)
{
    m_ui.m_cancelWhen = test::ShowsProgress;
    const auto session = ConnectForSlowDownload(m_ui);
    ASSERT_TRUE(session);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->CheckAndInstall(""));
    // The whole file would take 32 s to arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the download was not stopped";
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    EXPECT_STREQ(session->Message().source, "Download aborted!");
    EXPECT_STREQ(session->Message().context, "UpdateSession");
    ASSERT_EQ(m_ui.m_windows.size(), 1u);
    EXPECT_TRUE(m_ui.m_windows.front()->bClosed);
    // The connection is closed: a further check does nothing and keeps the message.
    EXPECT_FALSE(session->CheckAndInstall(""));
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    EXPECT_FALSE(fs::exists(MarkFile()));
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
    EXPECT_FALSE(fs::exists(DownloadFolder())) << "the partial download and its folder stay";
}

#ifndef _WIN32
// What only Linux can arrange: a race on the download folder watched with inotify and a full disk on
// a small file system of its own; and the agent's Qt progress window.

TEST_P(UpdateSessionTest, InstallerSwappedRightAfterItsCheckNeverRuns)
{
    Publish("021001-update.exe");
    ASSERT_TRUE(StartServer());
    m_sandbox.MakeFolder("home/orvanta/OVTHotlist");
    m_sandbox.WriteFile("swap", test::CUpdatePublisher::MarkingInstaller(MarkFile(), "swapped"), 0755);

    // Whoever may write the download folder waits for the installer to become executable (the
    // moment its check has passed) and puts another program under its name.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, DownloadFolder().c_str(), IN_ATTRIB), 0);
    std::atomic<bool> bSwapped = false;
    std::atomic<bool> bStop = false;
    std::thread racer([&] {
        pollfd ready{watch, POLLIN, 0};
        while (!bStop && !bSwapped) {
            if (poll(&ready, 1, 20) <= 0)
                continue;
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
            fs::rename(m_sandbox.Path("swap"), DownloadPath("021001-update.exe"));
            bSwapped = true;
        }
    });

    std::string message;
    const bool ok = Run(&message);
    bStop = true;
    racer.join();
    close(watch);
    EXPECT_TRUE(bSwapped) << "the racer never saw the installer";
    EXPECT_TRUE(ok) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
}

TEST_P(UpdateSessionTest, FullDiskEndsTheRunAndFreesWhatItWrote)
{
    // A small file system of its own for the browser's user folder, where this machine allows one.
    const std::string userFolder = m_sandbox.Path("home/orvanta");
    if (mount("ovt-test", userFolder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root): " << std::strerror(errno);
    struct SUnmount
    {
        std::string path;
        ~SUnmount() { umount2(path.c_str(), MNT_DETACH); }
    } const unmount{userFolder};
    Serve("update/021001-update.exe", std::string(4 << 20, 'x'));
    Serve("update/021001-update.exe.minisig", m_publications.Signature("021001-update.exe", EPublication::Installer));
    ASSERT_TRUE(StartServer());

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Error retrieving update file.");
    EXPECT_FALSE(fs::exists(DownloadFolder()));
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
}

/** The Qt progress window on the screen, once it shows how far the download got; null before. */
CProgressDlg* ProgressWindowWithProgress()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* progress = qobject_cast<CProgressDlg*>(window);
        if (progress && progress->isVisible() && progress->m_wndCancel->isVisible() &&
            progress->PercentText() != " 0 %")
            return progress;
    }
    return nullptr;
}

TEST_P(UpdateSessionTest, CancelInTheProgressWindowAbortsTheDownload)
{
    struct
    {
        const char* description;
        std::function<void(UpdateSessionTest&, QPushButton* pCancel)> press;
    } const cases[] = {
        {"while bytes arrive", [](UpdateSessionTest&, QPushButton* pCancel) { pCancel->click(); }},
        {"while the server sends nothing",
         [](UpdateSessionTest& t, QPushButton* pCancel) {
             t.m_pServer->Pause(); // the server goes silent in the middle of the transfer
             // Cancel comes once the server has been silent for a while.
             QTimer::singleShot(500, pCancel, &QPushButton::click);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CQtUpdateUi ui;
        const auto session = ConnectForSlowDownload(ui);
        ASSERT_TRUE(session);
        bool bPressed = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            CProgressDlg* progress = ProgressWindowWithProgress();
            if (progress && !bPressed) {
                bPressed = true;
                c.press(*this, progress->m_wndCancel);
            }
        });
        watcher.start(50);

        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(session->CheckAndInstall(""));
        // Far below the 32 s the whole file takes to arrive, and the one minute after which a silent
        // transfer is given up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
            << "the download was not stopped";
        EXPECT_TRUE(bPressed) << "the window never showed progress";
        EXPECT_EQ(session->m_strMessage, "Download aborted!");
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<CProgressDlg*>(window) && window->isVisible()) << "the progress window stays";
        // The connection is closed: a further check does nothing and keeps the message.
        EXPECT_FALSE(session->CheckAndInstall(""));
        EXPECT_EQ(session->m_strMessage, "Download aborted!");
        EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
        EXPECT_EQ(Installed(), "");
        EXPECT_FALSE(fs::exists(DownloadFolder())) << "the partial download and its folder stay";
        m_pServer->Resume();
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Servers, UpdateSessionTest,
                         testing::Values(SServerMode{EFtpServerKind::Pyftpdlib, true},
                                         SServerMode{EFtpServerKind::Pyftpdlib, false},
                                         SServerMode{EFtpServerKind::Vsftpd, true},
                                         SServerMode{EFtpServerKind::Vsftpd, false}),
                         ModeName);

} // namespace
} // namespace ovt
