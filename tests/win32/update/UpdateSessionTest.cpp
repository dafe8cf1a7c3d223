// The update run of the Windows build: WinINet against real FTP servers on the Linux side of
// 127.0.0.1 (started through the FTP broker that runs around this program), the registry store, and
// installers that are a real Windows program, signed per name by minisign on the Linux side before
// the tests (make_signatures.py --installers). The progress window is played by the test.
#include "agent/update/UpdateSession.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <process.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedUpdateUi.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

using test::CFtpServer;
using test::SWindowLog;

/** The signed installers and the keys, where the fixture left them (Wine's drive Z:). */
constexpr const char* kInstallerFixtures = OVT_INSTALLER_FIXTURES;
/** The variable that names the file the installers append their names to. */
constexpr const char* kMarkFileVariable = "OVT_MARK_FILE";

/** A server to test against: its kind (as the test's name shows it) and the transfer mode. */
struct SServerMode
{
    test::EFtpServerKind kind;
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

/** A file the fixture made, "" when it is not there (the test then fails on what it misses). */
std::string ReadFixture(const std::string& relative)
{
    std::ifstream file(std::string(kInstallerFixtures) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class UpdateSessionTest : public testing::TestWithParam<SServerMode>
{
public: // the case tables below publish through the fixture
    static void SetUpTestSuite() { ASSERT_TRUE(platform::InitializeNetwork()); }

    void SetUp() override
    {
        std::string reason;
        // pyftpdlib runs wherever the broker around this program does.
        ASSERT_TRUE(CFtpServer::IsAvailable(test::EFtpServerKind::Pyftpdlib, &reason)) << reason;
        if (!CFtpServer::IsAvailable(GetParam().kind, &reason))
            GTEST_SKIP() << reason;
        ASSERT_FALSE(ReadFixture("keys/publisher.pub").empty()) << "no installer fixtures in " << kInstallerFixtures;
        // A registry key of this test's own, deleted after it: tests of one Wine session never meet.
        m_settings.SetRegistryKey("OrvantaTest-" + std::to_string(_getpid()) + "-" + std::to_string(s_nextTest++));
        m_settings.m_strOrvantaDirectory = m_sandbox.Path("home/orvanta");
        m_settings.m_strPathToFile = "/update/";
        m_settings.m_bPassiveFTP = GetParam().bPassive;
        m_settings.SetAgentFolder(m_sandbox.Path("agent"));
        m_sandbox.MakeFolder("home/orvanta");
        m_sandbox.WriteFile("agent/OVTHotlist.pub", ReadFixture("keys/publisher.pub"));
        m_environment.Set(kMarkFileVariable, MarkFile());
        NewServer();
    }

    void TearDown() override { m_settings.DeleteSettings(); }

    /** A new server with an empty folder (the one before stops); started by StartServer. */
    void NewServer(std::uint64_t nThrottleBytesPerSecond = 0)
    {
        m_pServer.reset();
        test::SFtpServerOptions options;
        options.nThrottleBytesPerSecond = nThrottleBytesPerSecond;
        m_pServer = std::make_unique<CFtpServer>(GetParam().kind, options);
    }

    bool StartServer()
    {
        std::string error;
        const bool bStarted = m_pServer->Start(&error);
        EXPECT_TRUE(bStarted) << error;
        return bStarted;
    }

    /** Publishes the installer under name with its signature by key ("publisher", or "stranger",
     *  whom the agent does not trust); content, where given, stands in for the signed bytes. */
    void Publish(const std::string& name, const std::string& key = "publisher", const std::string* pContent = nullptr)
    {
        ASSERT_TRUE(m_pServer->WriteFile("update/" + name, pContent ? *pContent : ReadFixture(key + "/" + name)));
        const std::string signature = ReadFixture(key + "/" + name + ".minisig");
        ASSERT_FALSE(signature.empty()) << "no fixture signature of " << name << " by " << key;
        ASSERT_TRUE(m_pServer->WriteFile("update/" + name + ".minisig", signature));
    }

    /** Publishes bytes that take long to arrive from a throttled server (8 MiB at 256 KiB/s),
     *  under a genuine signature, so the run gets to the download; the check is never reached. */
    bool ServeSlowDownload()
    {
        NewServer(256 * 1024);
        const std::string filler(8 << 20, 'x');
        Publish("021001-update.exe", "publisher", &filler);
        return StartServer();
    }

    std::unique_ptr<CUpdateSession> MakeSession()
    {
        return std::make_unique<CUpdateSession>(m_settings, m_ui, m_pServer->Address(), m_settings.m_strUser,
                                                m_settings.m_strPassword, m_settings.m_strPathToFile,
                                                m_settings.m_bPassiveFTP != 0);
    }

    /** One update run as the agent makes it: progress window, connect, then check and install. */
    bool Run(std::string* pMessage)
    {
        const auto session = MakeSession();
        const bool ok = session->ShowProgress(false) && session->Connect() && session->CheckAndInstall("");
        *pMessage = session->m_strMessage;
        return ok;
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

    std::string MarkFile() const { return m_sandbox.Path("installed.log"); }
    std::string Installed() const { return test::CSandbox::ReadFile(MarkFile()).value_or(""); }
    std::string DownloadFolder() const { return m_sandbox.Path("home/orvanta") + "\\OVTHotlist"; }
    std::string DownloadPath(const std::string& name) const { return DownloadFolder() + "\\" + name; }
    bool DownloadFolderIsEmpty() const { return !fs::exists(DownloadFolder()) || fs::is_empty(DownloadFolder()); }

    test::CSandbox m_sandbox;
    test::CScopedEnvironment m_environment;
    CAgentSettings m_settings;
    test::CScriptedUpdateUi m_ui{MarkFile()};
    std::unique_ptr<CFtpServer> m_pServer;
    static inline int s_nextTest = 0;
};

TEST_P(UpdateSessionTest, InstallsTheNewestUpdateOnceAndRecordsIt)
{
    for (const char* name : {"020813-update.exe", "021001-update.exe", "020901-update.exe"})
        Publish(name);
    ASSERT_TRUE(StartServer());

    std::string message;
    const auto before = static_cast<std::int32_t>(std::time(nullptr));
    ASSERT_TRUE(Run(&message)) << message;
    EXPECT_EQ(Installed(), "021001-update.exe\n");
    EXPECT_FALSE(fs::exists(DownloadPath("021001-update.exe"))) << "the installer is deleted after it ran";
    EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath("021001-update.exe"));
    EXPECT_GE(m_settings.m_nLastUpdateTime, before);

    CAgentSettings stored = m_settings;
    stored.m_strLastDownloadFile.clear();
    stored.LoadSettings();
    EXPECT_EQ(stored.m_strLastDownloadFile, DownloadPath("021001-update.exe")) << "not recorded in the registry";
    EXPECT_EQ(stored.m_nLastUpdateTime, m_settings.m_nLastUpdateTime);

    ASSERT_EQ(m_ui.m_windows.size(), 1u);
    const SWindowLog& window = *m_ui.m_windows.front();
    EXPECT_EQ(window.statuses, (std::vector<std::string>{"Checking for internet connection...",
                                                         "Requesting update...", "Receiving update..."}));
    EXPECT_TRUE(window.bCancelShown);
    EXPECT_TRUE(window.bBarShown);
    ASSERT_FALSE(window.percents.empty());
    EXPECT_EQ(window.percents.back(), 100);
    EXPECT_TRUE(window.bClosed);
    EXPECT_FALSE(window.bInstalledWhenClosed) << "the window stayed while the installer ran";

    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "There are no new updates available for download.");
    EXPECT_EQ(Installed(), "021001-update.exe\n");
}

TEST_P(UpdateSessionTest, RecordedNewestInstallerIsNeitherFetchedNorRun)
{
    Publish("020813-update.exe");
    Publish("021001-update.exe");
    ASSERT_TRUE(StartServer());
    // Recorded in another letter case: the same file to Windows.
    m_settings.m_strLastDownloadFile = DownloadPath("021001-UPDATE.EXE");

    std::string message;
    EXPECT_FALSE(Run(&message));
    EXPECT_EQ(message, "There are no new updates available for download.");
    EXPECT_EQ(Installed(), "");
    EXPECT_FALSE(InstallerWasRequested());
    EXPECT_TRUE(DownloadFolderIsEmpty());
    EXPECT_EQ(m_settings.m_strLastDownloadFile, DownloadPath("021001-UPDATE.EXE"));
}

TEST_P(UpdateSessionTest, RefusedSignatureLeavesNothingAndRunsNothing)
{
    struct
    {
        const char* description;
        std::function<void(UpdateSessionTest&)> publish;
    } const cases[] = {
        {"signed by a key the agent does not trust",
         [](UpdateSessionTest& t) { t.Publish("021001-update.exe", "stranger"); }},
        {"installer changed after signing",
         [](UpdateSessionTest& t) {
             const std::string changed = ReadFixture("publisher/021001-update.exe") + "changed";
             t.Publish("021001-update.exe", "publisher", &changed);
         }},
        {"signature of another installer",
         [](UpdateSessionTest& t) {
             ASSERT_TRUE(t.m_pServer->WriteFile("update/021001-update.exe", ReadFixture("publisher/020813-update.exe")));
             ASSERT_TRUE(t.m_pServer->WriteFile("update/021001-update.exe.minisig",
                                                ReadFixture("publisher/020813-update.exe.minisig")));
         }},
        {"no signature",
         [](UpdateSessionTest& t) {
             ASSERT_TRUE(t.m_pServer->WriteFile("update/021001-update.exe", ReadFixture("publisher/021001-update.exe")));
         }},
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

TEST_P(UpdateSessionTest, CancelDuringASlowDownloadAbortsIt)
{
    ASSERT_TRUE(ServeSlowDownload());
    m_ui.m_cancelWhen = test::ShowsProgress;
    const auto session = MakeSession();
    ASSERT_TRUE(session->ShowProgress(false));
    ASSERT_TRUE(session->Connect()) << session->m_strMessage;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->CheckAndInstall(""));
    // The whole file would take 32 s to arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the download was not stopped";
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    ASSERT_EQ(m_ui.m_windows.size(), 1u);
    EXPECT_TRUE(m_ui.m_windows.front()->bClosed);
    // The connection is closed: a further check does nothing and keeps the message.
    EXPECT_FALSE(session->CheckAndInstall(""));
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    EXPECT_EQ(Installed(), "");
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
    EXPECT_FALSE(fs::exists(DownloadFolder())) << "the partial download and its folder stay";
}

INSTANTIATE_TEST_SUITE_P(Servers, UpdateSessionTest,
                         testing::Values(SServerMode{test::EFtpServerKind::Pyftpdlib, true},
                                         SServerMode{test::EFtpServerKind::Pyftpdlib, false},
                                         SServerMode{test::EFtpServerKind::Vsftpd, true},
                                         SServerMode{test::EFtpServerKind::Vsftpd, false}),
                         ModeName);

} // namespace
} // namespace ovt
