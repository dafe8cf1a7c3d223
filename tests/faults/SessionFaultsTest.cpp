// An update run in-process against real FTP servers that fail it: a server that dies or stalls,
// and a listing full of hostile names. After each fault nothing is run unverified, nothing is
// recorded, nothing is written outside the download folder, the stored settings stay as they were,
// and the next run against a working server installs the update.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "agent/qt/ProgressDlg.h"
#include "agent/qt/QtUpdateUi.h"
#include "agent/update/UpdateSession.h"
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "tests/faults/FaultChecks.h"
#include "tests/support/FileTree.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

using namespace std::chrono_literals;
using test::CFileTree;
using test::CFtpServer;
using test::EFtpServerKind;

constexpr const char* kInstaller = "021001-update.exe";
constexpr std::size_t kBigInstallerBytes = 4 << 20;
constexpr std::uint64_t kThrottleBytesPerSecond = 256 * 1024;
constexpr const char* kUser = "reader";
constexpr const char* kPassword = "s3cret pass";
constexpr std::size_t kMaxNameBytes = 255; // the longest file name the file systems here allow

// What the session tells the user.
constexpr const char* kNoConnection = "Unable to establish connection to the Internet";
constexpr const char* kRetrievalError = "Error retrieving update file.";
constexpr const char* kInstallError = "Error installing update.";
constexpr const char* kNoUpdate = "No Update Available.";

// Below the sandbox: where the installed updates leave their marks, the settings file and the
// download folder.
constexpr const char* kMarkFile = "installed.log";
constexpr const char* kStoreFile = "home/.config/Orvanta/OVTHotlist.conf";
constexpr const char* kDownloadFolder = "home/orvanta/OVTHotlist";

class SessionFaultsTest : public testing::TestWithParam<EFtpServerKind>
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(platform::InitializeNetwork()); }

    void SetUp() override
    {
        std::string reason;
        if (!CFtpServer::IsAvailable(GetParam(), &reason))
            GTEST_SKIP() << reason;
        // The run works from a folder of the sandbox, so that a file it wrongly wrote relative to
        // its working folder shows up in the sandbox too.
        m_sandbox.MakeFolder("cwd");
        m_previousFolder = fs::current_path();
        fs::current_path(m_sandbox.Path("cwd"));

        m_sandbox.MakeFolder("agent");
        m_sandbox.MakeFolder("home/orvanta");
        m_publisher.WritePublicKey(m_sandbox.Path("agent/OVTHotlist.pub"));
        m_settings.SetAgentFolder(m_sandbox.Path("agent"));
        m_settings.m_strOrvantaDirectory = m_sandbox.Path("home/orvanta");
        m_settings.m_strUser = kUser;
        m_settings.m_strPassword = kPassword;
        m_settings.m_bPassiveFTP = 1;
        m_settings.m_nUpdateChoice = 1;
        m_settings.m_nUpdateInterval = 14;
        m_settings.m_bEnableAutoUpdate = 0;
        m_settings.m_bAskForConfirmation = 0;
        m_settings.m_nPollTimer = 2500;
        m_settings.SaveSettings();
        m_strStoredBefore = StoreText();
    }

    void TearDown() override
    {
        if (m_pServer)
            m_pServer->Resume();
        if (!m_previousFolder.empty())
            fs::current_path(m_previousFolder);
    }

    std::string Path(const std::string& relative) const { return m_sandbox.Path(relative); }
    std::string StoreText() const { return test::CSandbox::ReadFile(Path(kStoreFile)).value_or(""); }
    std::string Installed() const { return test::CSandbox::ReadFile(Path(kMarkFile)).value_or(""); }
    std::string DownloadPath(const std::string& name) const { return Path(kDownloadFolder) + "/" + name; }

    /** An installer that leaves its label in the mark file when it runs, signed where a
     *  signature can name it: its signature file's name must fit in a file name, and the trusted
     *  comment that names it is one line. */
    void PublishInstaller(const std::string& name, const std::string& label)
    {
        const bool bSign = name.size() + std::string_view(".minisig").size() <= kMaxNameBytes &&
                           name.find_first_of("\r\n") == std::string::npos;
        m_publisher.Publish(Path("ftp/update"), name, test::CUpdatePublisher::MarkingInstaller(Path(kMarkFile), label),
                            bSign);
    }

    /** A signed installer of kBigInstallerBytes that leaves its mark when it runs. */
    void PublishBigInstaller()
    {
        const std::string program = test::CUpdatePublisher::MarkingInstaller(Path(kMarkFile), kInstaller) + "exit 0\n";
        m_publisher.Publish(Path("ftp/update"), kInstaller, program + std::string(kBigInstallerBytes, '#'));
    }

    /** Older dated installers by the thousand, so that the listing is long. */
    void PublishCrowd()
    {
        for (int i = 0; i < 3000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%06d-crowd-update.exe", i);
            m_sandbox.WriteFile(std::string("ftp/update/") + name, "crowd");
        }
    }

    /** Starts a server of the test's kind on the sandbox's ftp folder, with the one account. */
    void StartServer(std::uint64_t nThrottle = 0, const test::SFtpScript& script = {})
    {
        if (m_pServer)
            m_pServer->Resume();
        test::SFtpServerOptions options;
        options.bAnonymous = false;
        options.strUser = kUser;
        options.strPassword = kPassword;
        options.nThrottleBytesPerSecond = nThrottle;
        options.script = script;
        m_pServer = std::make_unique<CFtpServer>(GetParam(), Path("ftp"), options);
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
        m_settings.m_strServer = m_pServer->Address();
    }

    std::unique_ptr<CUpdateSession> MakeSession(const platform::SFtpTimeouts& timeouts = test::ShortFtpTimeouts())
    {
        auto session = std::make_unique<CUpdateSession>(m_settings, m_ui, m_settings.m_strServer, m_settings.m_strUser,
                                                        m_settings.m_strPassword, m_settings.m_strPathToFile,
                                                        m_settings.m_bPassiveFTP != 0);
        session->SetTimeouts(timeouts);
        return session;
    }

    /** One update run as the agent makes it; its message in *pMessage. */
    bool Run(std::string* pMessage, const platform::SFtpTimeouts& timeouts = test::ShortFtpTimeouts())
    {
        const auto session = MakeSession(timeouts);
        const bool ok = session->Connect() && session->CheckAndInstall("");
        *pMessage = session->m_strMessage;
        return ok;
    }

    /** Runs the session's check and, on another thread, does fault to the server as soon as
     *  moment says so; what failed to come in the description. */
    bool CheckWithFaultAt(CUpdateSession& session, const std::function<bool()>& moment,
                          const std::function<void()>& fault, const char* description)
    {
        std::atomic<bool> bEnded{false};
        std::atomic<bool> bStruck{false};
        std::thread watcher([&] {
            if (test::WaitUntil([&] { return bEnded || moment(); }, 30s) && !bEnded) {
                fault();
                bStruck = true;
            }
        });
        const bool ok = session.CheckAndInstall("");
        bEnded = true;
        watcher.join();
        EXPECT_TRUE(bStruck) << description;
        return ok;
    }

    /** As CheckWithFaultAt, once the first bytes of the installer have arrived. */
    bool CheckWithFaultInMidDownload(CUpdateSession& session, const std::function<void()>& fault)
    {
        const auto arrived = [this] {
            std::error_code error;
            return fs::file_size(DownloadPath(kInstaller), error) > 0 && !error;
        };
        return CheckWithFaultAt(session, arrived, fault, "the download never started");
    }

    /** Whether the server has been asked for a listing. */
    bool IsListingAsked() const
    {
        for (const std::string& command : m_pServer->Commands())
            if (command.starts_with("LIST") || command.starts_with("NLST") || command.starts_with("MLSD"))
                return true;
        return false;
    }

    /** As CheckWithFaultAt, once the server has been asked for the listing (which takes a while
     *  for the crowd at the throttled speed). */
    bool CheckWithFaultInMidListing(CUpdateSession& session, const std::function<void()>& fault)
    {
        return CheckWithFaultAt(
            session, [this] { return IsListingAsked(); }, fault, "the listing was never asked for");
    }

    /** After a failed run: nothing ran, nothing was recorded, the store is as it was, and nothing
     *  in the download folder can be run. */
    void ExpectNothingLost() const
    {
        EXPECT_EQ(Installed(), "") << "an installer ran";
        EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
        EXPECT_EQ(StoreText(), m_strStoredBefore) << "the stored settings changed";
        for (const std::string& file : test::ExecutableFilesIn(Path(kDownloadFolder)))
            ADD_FAILURE() << "left executable: " << file;
    }

    /** A working server in place of the faulty one: the same update now installs, once, and the
     *  store keeps every other value. */
    void ExpectTheNextRunInstalls()
    {
        StartServer();
        std::string message;
        EXPECT_TRUE(Run(&message)) << message;
        EXPECT_EQ(Installed(), std::string(kInstaller) + "\n");
        CAgentSettings stored;
        stored.LoadSettings();
        EXPECT_EQ(stored.m_strLastDownloadFile, DownloadPath(kInstaller));
        EXPECT_EQ(stored.m_strUser, kUser);
        EXPECT_EQ(stored.m_strPassword, kPassword);
        EXPECT_EQ(stored.m_bPassiveFTP, 1);
        EXPECT_EQ(stored.m_nUpdateChoice, 1);
        EXPECT_EQ(stored.m_nUpdateInterval, 14);
        EXPECT_EQ(stored.m_bEnableAutoUpdate, 0);
        EXPECT_EQ(stored.m_bAskForConfirmation, 0);
        EXPECT_EQ(stored.m_nPollTimer, 2500);
    }

    /** Undoes a successful run: the installer's mark and its record go. */
    void ForgetInstallation()
    {
        fs::remove(Path(kMarkFile));
        m_settings.m_strLastDownloadFile.clear();
        m_sandbox.WriteFile(kStoreFile, m_strStoredBefore);
    }

    /** What changed in the sandbox since before, but for the server's folder. */
    std::set<std::string> ChangesSince(const CFileTree& before) const
    {
        std::set<std::string> changes;
        for (const std::string& path : before.ChangesTo(CFileTree::Capture(m_sandbox.Root())))
            if (!path.starts_with("ftp/") && path != "ftp")
                changes.insert(path);
        return changes;
    }

    test::CSandbox m_sandbox;
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    CAgentSettings m_settings;
    CQtUpdateUi m_ui;
    std::unique_ptr<CFtpServer> m_pServer;
    std::string m_strStoredBefore;
    fs::path m_previousFolder;
};

TEST_P(SessionFaultsTest, ServerKilledInMidDownloadLosesNothing)
{
    PublishBigInstaller();
    StartServer(kThrottleBytesPerSecond);

    const auto session = MakeSession();
    ASSERT_TRUE(session->Connect()) << session->m_strMessage;
    EXPECT_FALSE(CheckWithFaultInMidDownload(*session, [this] { m_pServer->Kill(); }));
    EXPECT_EQ(session->m_strMessage, kRetrievalError);
    ExpectNothingLost();

    ExpectTheNextRunInstalls();
}

TEST_P(SessionFaultsTest, StalledServerTimesOutAndLosesNothing)
{
    enum class EStall
    {
        BeforeTheGreeting,
        AfterTheLogin,
        InMidListing,
        InMidDownload,
    };
    struct
    {
        const char* description;
        EStall stall;
        std::set<std::string> messages;
    } const cases[] = {
        {"before its greeting", EStall::BeforeTheGreeting, {kNoConnection}},
        // The directory change is the first request after the login; a time-out is not a refusal.
        {"after the login", EStall::AfterTheLogin, {"Unable to set PathToFile [28].\n"}},
        // The entries of a listing cut off still count: the newest of them cannot be fetched from
        // the stalled server. Cut off before the first, there is no update.
        {"in mid-listing", EStall::InMidListing, {kNoUpdate, kRetrievalError}},
        {"in mid-download", EStall::InMidDownload, {kRetrievalError}},
    };
    PublishBigInstaller();
    PublishCrowd();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove(Path(kMarkFile));
        fs::remove_all(Path(kDownloadFolder));
        m_settings.m_strLastDownloadFile.clear();
        m_settings.SaveSettings();
        m_strStoredBefore = StoreText();
        StartServer(kThrottleBytesPerSecond);

        const auto session = MakeSession();
        bool ok = false;
        switch (c.stall) {
        case EStall::BeforeTheGreeting:
            m_pServer->Pause();
            ok = session->Connect();
            break;
        case EStall::AfterTheLogin:
            ASSERT_TRUE(session->Connect()) << session->m_strMessage;
            m_pServer->Pause();
            ok = session->CheckAndInstall("");
            break;
        case EStall::InMidListing:
            ASSERT_TRUE(session->Connect()) << session->m_strMessage;
            ok = CheckWithFaultInMidListing(*session, [this] { m_pServer->Pause(); });
            break;
        case EStall::InMidDownload:
            ASSERT_TRUE(session->Connect()) << session->m_strMessage;
            ok = CheckWithFaultInMidDownload(*session, [this] { m_pServer->Pause(); });
            break;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(c.messages.contains(session->m_strMessage)) << session->m_strMessage;
        ExpectNothingLost();

        ExpectTheNextRunInstalls();
        // The next case starts from a store without the record of this one.
        fs::remove(Path(kStoreFile));
    }
}

/** A name of the longest length a file name can have, with the given start. */
std::string LongName(const std::string& start)
{
    const std::string end = "-update.exe";
    return start + std::string(kMaxNameBytes - start.size() - end.size(), 'L') + end;
}

TEST_P(SessionFaultsTest, HostileNamesBesideAValidInstallerLeaveOnlyItInstalled)
{
    // Newer than the valid installer, but with a path separator or a colon: never candidates.
    const std::vector<std::string> pathTricks = {
        "991231\\..\\..\\..\\escape-update.exe",
        "991230\\x-update.exe",
        "..\\..\\991229-update.exe",
        "991228:stream-update.exe",
        "991227:..:..:escape-update.exe",
    };
    // Candidates at most, all of them older than the valid installer or without a date.
    const std::vector<std::string> oddNames = {
        "010101\x01-update.exe",
        "010102\t-update.exe",
        "010103\x1b[2J\x1b[H-update.exe",
        "010104\x7f\x08\x08-update.exe",
        "\x01\x02\x03-update.exe",
        "..-update.exe",
        "...-update.exe",
        "010105..-update.exe",
        "-update.exe",
        LongName("010106"),
        LongName("x"),
        "\xff\xfe-update.exe",
        // A line feed lets a name make up a listing line of its own, here an older entry.
        "010107\n-rw-r--r-- 1 ftp ftp 5 Jan 01  2000 010108-update.exe",
    };
    for (const std::string& name : pathTricks)
        PublishInstaller(name, "path trick");
    for (const std::string& name : oddNames)
        PublishInstaller(name, "odd name");
    // A folder with the newest date of all.
    m_sandbox.WriteFile("ftp/update/991231-update.exe/inside", "a folder");
    PublishCrowd();
    PublishInstaller(kInstaller, kInstaller);
    StartServer();
    const CFileTree before = CFileTree::Capture(m_sandbox.Root());

    std::string message;
    EXPECT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), std::string(kInstaller) + "\n");
    EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath(kInstaller));
    // The download folder that the run made goes again with the installer.
    EXPECT_EQ(ChangesSince(before), (std::set<std::string>{kMarkFile, kStoreFile}));
}

TEST_P(SessionFaultsTest, HostileNewestNameIsNeverRunAndWritesOnlyIntoTheDownloadFolder)
{
    struct
    {
        const char* description;
        std::string name;
        bool bSkipped; ///< the listing drops the name, so the valid installer is the newest
    } const cases[] = {
        {"control characters", "991231\x1b[2J\x07\x01-update.exe", true},
        {"white space before the date", "  991231-update.exe", false},
        {"dots", "991231..-update.exe", false},
        {"dots and white space", "991231 .. -update.exe", false},
        {"255 bytes", LongName("991231"), false},
        {"bytes that are no text", "991231\xff\xfe\x80-update.exe", false},
        // The servers list a line feed as it is: the name makes up a newer entry of a file that
        // does not exist where the listing is LIST; a machine-readable listing drops it.
        {"a line feed that makes up an entry", "021002\n-rw-r--r-- 1 ftp ftp 5 Jan 01  2000 991231-update.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove_all(Path("ftp"));
        PublishInstaller(kInstaller, kInstaller);
        // Unsigned: whoever put it there has no publisher key.
        m_publisher.Publish(Path("ftp/update"), c.name,
                            test::CUpdatePublisher::MarkingInstaller(Path(kMarkFile), "hostile"), false);
        StartServer();
        const CFileTree before = CFileTree::Capture(m_sandbox.Root());

        std::string message;
        if (Run(&message)) {
            EXPECT_EQ(Installed(), std::string(kInstaller) + "\n") << "only the valid installer may run";
            ForgetInstallation();
            continue;
        }
        EXPECT_FALSE(c.bSkipped) << message;
        // A server that lists such a name in another form cannot send it at all.
        EXPECT_TRUE(message == kInstallError || message == kRetrievalError) << message;
        ExpectNothingLost();
        for (const std::string& path : ChangesSince(before))
            EXPECT_EQ(path, kDownloadFolder) << "written outside the download folder";
        EXPECT_TRUE(!fs::exists(Path(kDownloadFolder)) || fs::is_empty(Path(kDownloadFolder)));
    }
}

/** A server that means harm or is badly broken: a script of ours plays it (pyftpdlib only). */
using HostileServerTest = SessionFaultsTest;

/** The highest resident memory of this process so far, in KiB. */
long PeakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_P(HostileServerTest, EveryStepIsBoundedAndLeavesNothingBehind)
{
    using test::EFileBehaviour;
    using test::EListingMode;
    const std::string signature = std::string(kInstaller) + ".minisig";
    const std::vector<std::string> undatedLines = {"-rw-r--r-- 1 0 0 5 Jan 01 2024 new-update.exe"};
    platform::SFtpTimeouts bounded = test::ShortFtpTimeouts();
    bounded.listing = 2s;
    bounded.transferBase = 2s;
    bounded.nMinimumRate = 1 << 20;
    platform::SFtpTimeouts sizeBoundFirst = bounded;
    sizeBoundFirst.listing = 120s;
    struct
    {
        const char* description;
        std::function<void(test::SFtpScript&)> script;
        const platform::SFtpTimeouts& timeouts;
        const char* message;
    } const cases[] = {
        {"a listing that drips", [](test::SFtpScript& s) { s.listingMode = EListingMode::Drip; }, bounded, kNoUpdate},
        {"an endless listing",
         [&](test::SFtpScript& s) {
             s.listingLines = undatedLines;
             s.listingMode = EListingMode::Endless;
         },
         sizeBoundFirst, kNoUpdate},
        {"an installer that never ends", [](test::SFtpScript& s) { s.files[kInstaller] = EFileBehaviour::Endless; },
         bounded, kRetrievalError},
        {"an installer that trickles", [](test::SFtpScript& s) { s.files[kInstaller] = EFileBehaviour::Drip; }, bounded,
         kRetrievalError},
        {"an endless signature", [&](test::SFtpScript& s) { s.files[signature] = EFileBehaviour::Endless; }, bounded,
         kInstallError},
    };
    PublishInstaller(kInstaller, kInstaller);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        test::SFtpScript script;
        c.script(script);
        StartServer(0, script);
        const long peakBefore = PeakMemoryKiB();
        const auto started = std::chrono::steady_clock::now();
        std::string message;
        EXPECT_FALSE(Run(&message, c.timeouts));
        // Far below what the server would take: its bounds ended the run, not the server.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_EQ(message, c.message);
        EXPECT_LT(PeakMemoryKiB() - peakBefore, 32 * 1024) << "memory grew with what the server sent";
        EXPECT_FALSE(fs::exists(Path(kDownloadFolder))) << "something of the run stayed on disk";
        ExpectNothingLost();
    }
    ExpectTheNextRunInstalls();
}

TEST_P(HostileServerTest, CancelEndsADrippingListingAtOnce)
{
    PublishInstaller(kInstaller, kInstaller);
    test::SFtpScript script;
    script.listingMode = test::EListingMode::Drip;
    StartServer(0, script);
    const auto session = MakeSession();
    ASSERT_TRUE(session->ShowProgress(false));
    ASSERT_TRUE(session->Connect()) << session->m_strMessage;

    std::chrono::steady_clock::time_point clicked;
    // Looks from the session's own event handling until the listing has been asked for.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!IsListingAsked())
            return;
        look.stop();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* progress = qobject_cast<CProgressDlg*>(window); progress && progress->isVisible()) {
                EXPECT_TRUE(progress->m_wndCancel->isVisible()) << "no Cancel while the listing comes";
                clicked = std::chrono::steady_clock::now();
                progress->m_wndCancel->click();
            }
        }
    });
    look.start(10);
    EXPECT_FALSE(session->CheckAndInstall(""));
    ASSERT_NE(clicked, std::chrono::steady_clock::time_point{}) << "no progress window during the listing";
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, 1s);
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    ExpectNothingLost();
}

INSTANTIATE_TEST_SUITE_P(Scripted, HostileServerTest, testing::Values(EFtpServerKind::Pyftpdlib),
                         [](const auto& info) { return std::string(CFtpServer::KindName(info.param)); });

INSTANTIATE_TEST_SUITE_P(Servers, SessionFaultsTest, testing::Values(EFtpServerKind::Pyftpdlib, EFtpServerKind::Vsftpd),
                         [](const auto& info) { return std::string(CFtpServer::KindName(info.param)); });

} // namespace
} // namespace ovt
