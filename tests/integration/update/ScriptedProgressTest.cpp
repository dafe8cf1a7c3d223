// The update session through its progress-window interface, with a window played by the test and
// no toolkit at all: what any front-end's window is told, and a Cancel that comes only through
// the interface.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/update/ProgressWindow.h"
#include "agent/update/UpdateSession.h"
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScriptedUpdateUi.h"
#include "tests/support/UpdatePublisher.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

using test::CScriptedUpdateUi;
using test::SWindowLog;

// Runs an update session against a local FTP server and checks the log that a scripted window
// keeps of it. SetUp prepares the settings, the folders and the publisher's key, and a test calls
// Serve before MakeSession, because the session takes its address from the server that Serve
// creates. The session works with the fixture's settings and window interface, so the tests read
// the outcome there. One test lets the installer run, the other cancels during the download.
class ScriptedProgressTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(platform::InitializeNetwork()); }

    void SetUp() override
    {
        std::string reason;
        // A skip here also keeps the test body from running, so no test meets a null m_pServer.
        if (!test::CFtpServer::IsAvailable(test::EFtpServerKind::Pyftpdlib, &reason))
            GTEST_SKIP() << reason;
        m_settings.m_strOrvantaDirectory = m_sandbox.Path("home/orvanta");
        m_settings.SetAgentFolder(m_sandbox.Path("agent"));
        m_sandbox.MakeFolder("agent");
        m_sandbox.MakeFolder("home/orvanta");
        m_publisher.WritePublicKey(m_sandbox.Path("agent/OVTHotlist.pub"));
    }

    /** Serves one signed installer that leaves a mark when it runs, padded to about nBytes. */
    void Serve(std::size_t nBytes, std::uint64_t nBytesPerSecond = 0)
    {
        std::string error;
        m_pServer =
            test::ServeMarkingInstaller(m_publisher, m_sandbox.Path("ftp"), MarkFile(), nBytes, nBytesPerSecond, error);
        ASSERT_TRUE(m_pServer) << error;
    }

    std::unique_ptr<CUpdateSession> MakeSession()
    {
        // After the address come user, password, folder on the server and passive mode.
        return std::make_unique<CUpdateSession>(m_settings, m_ui, m_pServer->Address(), "", "", "/update/", true);
    }

    std::string MarkFile() const { return m_sandbox.Path("installed.log"); }

    // Must stay the first member: the initializers of m_publisher and m_ui below already call its
    // Path.
    test::CSandbox m_sandbox;
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    CAgentSettings m_settings;
    CScriptedUpdateUi m_ui{MarkFile()};
    std::unique_ptr<test::CFtpServer> m_pServer;
};

TEST_F(ScriptedProgressTest, WindowFollowsTheRunAndGoesBeforeTheInstallerRuns)
{
    Serve(1 << 20);
    const auto session = MakeSession();
    ASSERT_TRUE(session->ShowProgress(false));
    session->SetProgressStatus("Checking for updates...");
    ASSERT_TRUE(session->Connect()) << session->m_strMessage;
    ASSERT_TRUE(session->CheckAndInstall("")) << session->m_strMessage;
    // Read without waiting, so the installer must have written its mark before CheckAndInstall
    // returned.
    EXPECT_EQ(test::CSandbox::ReadFile(MarkFile()), "installed\n");

    ASSERT_EQ(m_ui.m_windows.size(), 1u);
    const SWindowLog& window = *m_ui.m_windows.front();
    EXPECT_FALSE(window.bControlsAtStart);
    EXPECT_TRUE(window.bOnTop) << "a status brings the window on top to stay";
    // The first status is the test's own, the others come from the session; an extra, repeated or
    // reordered one fails.
    EXPECT_EQ(window.statuses,
              (std::vector<std::string>{"Checking for updates...", "Checking for internet connection...",
                                        "Requesting update...", "Receiving update..."}));
    EXPECT_TRUE(window.bCancelShown);
    EXPECT_TRUE(window.bBarShown);
    // Fatal, because back() below needs an element. Equal neighbours pass the sort check: 10, 10,
    // 40 is fine, 40, 10 is not.
    ASSERT_FALSE(window.percents.empty());
    EXPECT_TRUE(std::is_sorted(window.percents.begin(), window.percents.end()));
    EXPECT_EQ(window.percents.back(), 100);
    EXPECT_TRUE(window.bClosed);
    EXPECT_FALSE(window.bInstalledWhenClosed) << "the window stayed while the installer ran";
    EXPECT_GT(m_ui.m_nPumps, 0) << "the run never let waiting events through";
}

TEST_F(ScriptedProgressTest, CancelThroughTheWindowStopsTheDownloadAndLeavesNothing)
{
    // 8 MiB at 256 KiB/s takes 32 s, so a run that ignored Cancel would exceed the 20 s limit
    // below.
    Serve(8 << 20, 256 * 1024);
    m_ui.m_cancelWhen = test::ShowsProgress;
    const auto session = MakeSession();
    ASSERT_TRUE(session->ShowProgress(false));
    ASSERT_TRUE(session->Connect()) << session->m_strMessage;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->CheckAndInstall(""));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the download was not stopped";
    EXPECT_EQ(session->m_strMessage, "Download aborted!");
    // Both fields are C strings: this compares their text, not their addresses.
    EXPECT_STREQ(session->Message().source, "Download aborted!");
    EXPECT_STREQ(session->Message().context, "UpdateSession");
    ASSERT_EQ(m_ui.m_windows.size(), 1u);
    EXPECT_TRUE(m_ui.m_windows.front()->bClosed);
    EXPECT_FALSE(fs::exists(MarkFile()));
    // SetUp makes only the parent folder, so the run must remove this one itself.
    EXPECT_FALSE(fs::exists(m_sandbox.Path("home/orvanta/OVTHotlist"))) << "the partial download and its folder stay";
    // A recorded installer is not fetched again, so an aborted one must stay unrecorded.
    EXPECT_EQ(m_settings.m_strLastDownloadFile, "");
}

} // namespace
} // namespace ovt
