/*
 * Plays the launcher against a real agent process that runs in a sandbox without a display. A test
 * stores settings and, where it needs them, a published update and an FTP server, then starts the
 * agent, which counts as up once its request event can be opened. That event handle is kept in the
 * fixture, and the request goes out through it on a second thread whose future gives the outcome.
 * Settings and server therefore have to be ready before the agent starts, and the agent before a
 * request is sent.
 */
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "shared/UpdateRequest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"
#include "tests/support/Wait.h"

namespace ovt {
namespace {

using namespace std::chrono_literals;

// The test plays the launcher against a real agent process.
class AgentHandshakeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The agent inherits this environment, so Qt starts in it without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_installation.CopyIntoAgentDir(OVT_AGENT_EXE, "OVTHotlist.exe");
        m_publisher.WritePublicKey(m_installation.AgentDir() + "/OVTHotlist.pub");
    }

    // Loads before it changes the three values, so the other settings keep what was stored or
    // their defaults. Without a server argument the address is port 1 on this machine, which suits
    // tests that need no download.
    void StoreSettings(bool bAutoUpdate, bool bConfirm, const std::string& server = "127.0.0.1:1")
    {
        CAgentSettings settings;
        settings.LoadSettings();
        settings.m_bEnableAutoUpdate = bAutoUpdate;
        settings.m_bAskForConfirmation = bConfirm;
        settings.m_strServer = server;
        settings.SaveSettings();
    }

    void StartAgent()
    {
        ASSERT_TRUE(m_agent.Start({m_installation.AgentProgram()}));
        // The assignment inside the condition does two jobs: the handle shows that the agent is
        // up, and SendRequest uses the same handle later.
        ASSERT_TRUE(
            test::WaitUntil([&] { return (m_pAutoUpdate = platform::CEvent::Open(kAutoUpdateEvent)) != nullptr; }));
    }

    /** Sends the request on a thread of its own, so that a hanging agent cannot hang the test. */
    std::future<EUpdateRequestResult> SendRequest()
    {
        // The async policy matters: a deferred call would make wait_for return deferred at once
        // and never ready.
        return std::async(std::launch::async, [this] { return RequestUpdateAndWait(*m_pAutoUpdate); });
    }

    int Installations() const
    {
        const auto log = test::CSandbox::ReadFile(m_sandbox.Path("installed.log"));
        return log ? static_cast<int>(std::count(log->begin(), log->end(), '\n')) : 0;
    }

    // The sandbox comes first because the members below take their paths from it; destruction runs
    // the other way round, so it goes last.
    test::CSandbox m_sandbox;
    test::CInstallation m_installation{m_sandbox};
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    test::CChildProcess m_agent;
    std::unique_ptr<platform::CEvent> m_pAutoUpdate;
};

TEST_F(AgentHandshakeTest, RequestWithAutoUpdateOffIsAnsweredAtOnce)
{
    StoreSettings(false, true);
    StartAgent();
    auto result = SendRequest();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), EUpdateRequestResult::Answered);
    EXPECT_TRUE(m_agent.IsRunning());
}

TEST_F(AgentHandshakeTest, RequestRunsTheUpdateAndIsAnsweredAfterIt)
{
    m_publisher.Publish(m_sandbox.Path("ftp/update"), "021001-update.exe",
                        test::CUpdatePublisher::MarkingInstaller(m_sandbox.Path("installed.log"), "021001"));
    test::CFtpServer server(test::EFtpServerKind::Pyftpdlib, m_sandbox.Path("ftp"));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    // Confirmation is off, since nobody is there to answer a question.
    StoreSettings(true, false, server.Address());
    StartAgent();

    auto result = SendRequest();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), EUpdateRequestResult::Answered);
    EXPECT_EQ(Installations(), 1);
    // The agent answers first and resets "OVTUpdateRunning" right after.
    const auto running = platform::CEvent::Open(kUpdateRunningEvent);
    ASSERT_TRUE(running);
    EXPECT_TRUE(test::WaitUntil([&] { return !running->IsSignaled(); }));
}

TEST_F(AgentHandshakeTest, LeftOverAnswerDoesNotReleaseANewRequestAndADeadAgentDoes)
{
    StoreSettings(true, true); // the question stays open: nobody answers it
    StartAgent();
    // The agent makes the answer event just after the request event.
    std::unique_ptr<platform::CEvent> answer;
    ASSERT_TRUE(test::WaitUntil([&] { return (answer = platform::CEvent::Open(kAutoUpdateDoneEvent)) != nullptr; }));
    answer->Set();
    answer.reset(); // a handle held here would keep the event alive after the agent's death

    auto result = SendRequest();
    // Still waiting after a second means that the signal set above was not taken for this
    // request's answer.
    EXPECT_EQ(result.wait_for(1s), std::future_status::timeout) << "released by an old answer";
    m_agent.Kill();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), EUpdateRequestResult::AgentGone);
}

} // namespace
} // namespace ovt
