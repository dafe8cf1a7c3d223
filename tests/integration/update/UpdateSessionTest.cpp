#include "agent/update/UpdateSession.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "agent/qt/ProgressDlg.h"
#include "agent/qt/QtUpdateUi.h"
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

using test::CFtpServer;
using test::EFtpServerKind;

struct SServerMode
{
    EFtpServerKind kind;
    bool bPassive;
};

std::string ModeName(const testing::TestParamInfo<SServerMode>& info)
{
    return std::string(CFtpServer::KindName(info.param.kind)) + (info.param.bPassive ? "Passive" : "Active");
}

/** The progress window on the screen, once it shows how far the download got; null before. */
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

class UpdateSessionTest : public testing::TestWithParam<SServerMode>
{
public: // the case tables below publish through the fixture
    static void SetUpTestSuite() { ASSERT_TRUE(platform::InitializeNetwork()); }

    void SetUp() override
    {
        std::string reason;
        if (!CFtpServer::IsAvailable(GetParam().kind, &reason))
            GTEST_SKIP() << reason;
        m_settings.m_strOrvantaDirectory = m_sandbox.Path("home/orvanta");
        m_settings.m_strPathToFile = "/update/";
        m_settings.m_bPassiveFTP = GetParam().bPassive;
        m_settings.SetAgentFolder(m_sandbox.Path("agent"));
        m_sandbox.MakeFolder("agent");
        m_sandbox.MakeFolder("home/orvanta");
        m_publisher.WritePublicKey(m_sandbox.Path("agent/OVTHotlist.pub"));
    }

    /** Publishes a signed installer that leaves its label in the mark file when run. */
    void PublishInstaller(const std::string& name, const std::string& folder = "update")
    {
        m_publisher.Publish(m_sandbox.Path("ftp/" + folder), name,
                            test::CUpdatePublisher::MarkingInstaller(MarkFile(), name));
    }

    bool StartServer(test::SFtpServerOptions options = {})
    {
        m_pServer = std::make_unique<CFtpServer>(GetParam().kind, m_sandbox.Path("ftp"), options);
        std::string error;
        const bool bStarted = m_pServer->Start(&error);
        EXPECT_TRUE(bStarted) << error;
        m_settings.m_strServer = m_pServer->Address();
        return bStarted;
    }

    std::unique_ptr<CUpdateSession> MakeSession()
    {
        return std::make_unique<CUpdateSession>(m_settings, m_ui, m_settings.m_strServer, m_settings.m_strUser,
                                                m_settings.m_strPassword, m_settings.m_strPathToFile,
                                                m_settings.m_bPassiveFTP != 0);
    }

    /** A session with its progress window, connected to a server that serves a large installer
     *  slowly (8 MiB at 256 KiB/s); null when that could not be set up. */
    std::unique_ptr<CUpdateSession> ConnectForSlowDownload()
    {
        m_publisher.Publish(m_sandbox.Path("ftp/update"), "021001-update.exe", std::string(8 << 20, 'x'));
        test::SFtpServerOptions options;
        options.nThrottleBytesPerSecond = 256 * 1024;
        if (!StartServer(options))
            return nullptr;
        auto session = MakeSession();
        const bool bReady = session->ShowProgress(false) && session->Connect();
        EXPECT_TRUE(bReady) << session->m_strMessage;
        return bReady ? std::move(session) : nullptr;
    }

    /** One update run as the agent makes it: connect, then check and install. */
    bool Run(std::string* pMessage = nullptr)
    {
        auto session = MakeSession();
        const bool ok = session->Connect() && session->CheckAndInstall("");
        if (pMessage)
            *pMessage = session->m_strMessage;
        return ok;
    }

    std::string MarkFile() const { return m_sandbox.Path("installed.log"); }
    std::string Installed() const { return test::CSandbox::ReadFile(MarkFile()).value_or(""); }
    std::string DownloadPath(const std::string& name) const
    {
        return m_sandbox.Path("home/orvanta/OVTHotlist/" + name);
    }
    std::string DownloadFolder() const { return m_sandbox.Path("home/orvanta/OVTHotlist"); }
    bool DownloadFolderIsEmpty() const
    {
        return !fs::exists(DownloadFolder()) || fs::is_empty(DownloadFolder());
    }

    test::CSandbox m_sandbox;
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    CAgentSettings m_settings;
    CQtUpdateUi m_ui;
    std::unique_ptr<CFtpServer> m_pServer;
};

TEST_P(UpdateSessionTest, InstallsTheNewestUpdateOnceAndRecordsIt)
{
    for (const char* name : {"020813-update.exe", "021001-update.exe", "020901-update.exe"})
        PublishInstaller(name);
    ASSERT_TRUE(StartServer());

    std::string message;
    const auto before = static_cast<std::int32_t>(std::time(nullptr));
    ASSERT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
    EXPECT_FALSE(fs::exists(DownloadPath("021001-update.exe"))) << "the installer is deleted after it ran";
    EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath("021001-update.exe"));
    EXPECT_GE(m_settings.m_nLastUpdateTime, before);

    CAgentSettings stored;
    stored.LoadSettings();
    EXPECT_EQ(stored.m_strLastDownloadFile, DownloadPath("021001-update.exe"));

    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "There are no new updates available for download.");
    EXPECT_EQ(Installed(), "021001-update.exe\n");
}

TEST_P(UpdateSessionTest, RecordedFileInAnotherLetterCaseIsNotFetchedAgain)
{
    PublishInstaller("021001-update.exe");
    ASSERT_TRUE(StartServer());
    m_settings.m_strLastDownloadFile = DownloadPath("021001-UPDATE.EXE");

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "There are no new updates available for download.");
    EXPECT_EQ(Installed(), "");
    EXPECT_TRUE(DownloadFolderIsEmpty());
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
        {"names that do not match the mask", {"021001-update.zip", "021001.exe"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_sandbox.Path("ftp"));
        m_sandbox.MakeFolder("ftp/update");
        for (const auto& name : c.names)
            PublishInstaller(name);
        m_pServer = nullptr;
        ASSERT_TRUE(StartServer());
        std::string message;
        EXPECT_FALSE(Run(&message)) << c.description;
        EXPECT_EQ(message, "No Update Available.") << c.description;
        EXPECT_EQ(Installed(), "") << c.description;
    }
}

TEST_P(UpdateSessionTest, RefusedFolderFallsBackToTheLoginFolder)
{
    PublishInstaller("021001-update.exe", ".");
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
             t.m_publisher.Publish(t.m_sandbox.Path("ftp/update"), "021001-update.exe",
                                   test::CUpdatePublisher::MarkingInstaller(t.MarkFile(), "unsigned"), false);
         }},
        {"installer changed after signing",
         [](UpdateSessionTest& t) {
             t.PublishInstaller("021001-update.exe");
             t.m_sandbox.WriteFile("ftp/update/021001-update.exe",
                                   test::CUpdatePublisher::MarkingInstaller(t.MarkFile(), "tampered"));
         }},
        {"signed by an unknown key",
         [](UpdateSessionTest& t) {
             const test::CUpdatePublisher stranger(t.m_sandbox.Path("stranger"));
             stranger.Publish(t.m_sandbox.Path("ftp/update"), "021001-update.exe",
                              test::CUpdatePublisher::MarkingInstaller(t.MarkFile(), "stranger"));
         }},
        {"old signed installer renamed to a newer date",
         [](UpdateSessionTest& t) {
             t.PublishInstaller("020101-update.exe");
             fs::rename(t.m_sandbox.Path("ftp/update/020101-update.exe"),
                        t.m_sandbox.Path("ftp/update/991231-update.exe"));
             fs::rename(t.m_sandbox.Path("ftp/update/020101-update.exe.minisig"),
                        t.m_sandbox.Path("ftp/update/991231-update.exe.minisig"));
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_sandbox.Path("ftp"));
        c.publish(*this);
        m_pServer = nullptr;
        ASSERT_TRUE(StartServer());
        std::string message;
        EXPECT_FALSE(Run(&message)) << c.description;
        EXPECT_EQ(message, "Error installing update.") << c.description;
        EXPECT_EQ(Installed(), "") << c.description;
        EXPECT_TRUE(DownloadFolderIsEmpty()) << c.description;
        EXPECT_EQ(m_settings.m_strLastDownloadFile, "") << c.description;
    }
}

TEST_P(UpdateSessionTest, InstallerThatCannotStartIsKeptAndNotRecorded)
{
    m_publisher.Publish(m_sandbox.Path("ftp/update"), "021001-update.exe", "no program at all\n");
    ASSERT_TRUE(StartServer());

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Error installing update.");
    EXPECT_TRUE(fs::exists(DownloadPath("021001-update.exe")));
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
}

TEST_P(UpdateSessionTest, LogsInWithUserAndPassword)
{
    PublishInstaller("021001-update.exe");
    test::SFtpServerOptions options;
    options.bAnonymous = false;
    options.strUser = "reader";
    options.strPassword = "s3cret pass";
    ASSERT_TRUE(StartServer(options));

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

TEST_P(UpdateSessionTest, ServerKilledInMidTransferIsARetrievalError)
{
    m_publisher.Publish(m_sandbox.Path("ftp/update"), "021001-update.exe", std::string(4 << 20, 'x'));
    test::SFtpServerOptions options;
    options.nThrottleBytesPerSecond = 256 * 1024;
    ASSERT_TRUE(StartServer(options));

    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        m_pServer->Kill();
    });
    std::string message;
    const bool ok = Run(&message);
    killer.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Error retrieving update file.");
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
    EXPECT_FALSE(fs::exists(DownloadFolder())) << "the partial download and its folder stay";
}

TEST_P(UpdateSessionTest, CancelInTheProgressWindowAbortsTheDownload)
{
    const auto session = ConnectForSlowDownload();
    ASSERT_TRUE(session);
    bool bSawProgress = false;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (CProgressDlg* progress = ProgressWindowWithProgress()) {
            bSawProgress = true;
            progress->m_wndCancel->click();
        }
    });
    clicker.start(100);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->CheckAndInstall(""));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the download was not stopped";
    EXPECT_TRUE(bSawProgress);
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<CProgressDlg*>(window) && window->isVisible()) << "the progress window stays";
    // The connection is closed: a further check does nothing and keeps the message.
    EXPECT_FALSE(session->CheckAndInstall(""));
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
    EXPECT_EQ(Installed(), "");
    EXPECT_FALSE(fs::exists(DownloadFolder())) << "the partial download and its folder stay";
}

TEST_P(UpdateSessionTest, CancelWorksWhileTheServerSendsNothing)
{
    const auto session = ConnectForSlowDownload();
    ASSERT_TRUE(session);
    bool bPaused = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        CProgressDlg* progress = ProgressWindowWithProgress();
        if (progress && !bPaused) {
            m_pServer->Pause(); // the server goes silent in the middle of the transfer
            bPaused = true;
            QTimer::singleShot(500, progress->m_wndCancel, &QPushButton::click);
        }
    });
    watcher.start(50);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->CheckAndInstall(""));
    // Far below the one minute after which a silent transfer is given up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(bPaused);
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    m_pServer->Resume();
}

TEST_P(UpdateSessionTest, OlderInstallerThanTheInstalledOneIsNeverRun)
{
    PublishInstaller("020901-update.exe");
    ASSERT_TRUE(StartServer());
    m_settings.m_strLastDownloadFile = DownloadPath("021001-update.exe");

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "There are no new updates available for download.");
    EXPECT_EQ(Installed(), "");
    EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath("021001-update.exe"));
}

TEST_P(UpdateSessionTest, InstallThatCannotBeRecordedIsReported)
{
    PublishInstaller("021001-update.exe");
    ASSERT_TRUE(StartServer());
    // A folder where the settings file should be: nothing can be written there, even by root.
    m_sandbox.MakeFolder("home/.config/Orvanta/OVTHotlist.conf");

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Error installing update.");
    EXPECT_EQ(Installed(), "021001-update.exe\n");
    EXPECT_TRUE(DownloadFolderIsEmpty());
}

TEST_P(UpdateSessionTest, LinkPlantedAtTheDownloadPathIsReplacedNotFollowed)
{
    PublishInstaller("021001-update.exe");
    ASSERT_TRUE(StartServer());
    m_sandbox.WriteFile("victim", "precious");
    m_sandbox.MakeFolder("home/orvanta/OVTHotlist");
    fs::create_symlink(m_sandbox.Path("victim"), DownloadPath("021001-update.exe"));

    std::string message;
    EXPECT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("victim")), "precious");
}

TEST_P(UpdateSessionTest, InstallerSwappedRightAfterItsCheckNeverRuns)
{
    PublishInstaller("021001-update.exe");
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
    m_publisher.Publish(m_sandbox.Path("ftp/update"), "021001-update.exe", std::string(4 << 20, 'x'));
    ASSERT_TRUE(StartServer());

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "Error retrieving update file.");
    EXPECT_FALSE(fs::exists(DownloadFolder()));
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
}

INSTANTIATE_TEST_SUITE_P(Servers, UpdateSessionTest,
                         testing::Values(SServerMode{EFtpServerKind::Pyftpdlib, true},
                                         SServerMode{EFtpServerKind::Pyftpdlib, false},
                                         SServerMode{EFtpServerKind::Vsftpd, true},
                                         SServerMode{EFtpServerKind::Vsftpd, false}),
                         ModeName);

} // namespace
} // namespace ovt
