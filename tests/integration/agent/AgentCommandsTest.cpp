// The main window's commands with a front-end played by the test and no toolkit: a launcher's
// request travels from the scheduler thread through the host (question, update run, failure
// message), and closing goes through the host too.

#include "agent/app/AgentCommands.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/res/Resource.h"
#include "agent/update/ProgressWindow.h"
#include "platform/NamedObjects.h"
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Wait.h"

namespace ovt {
namespace {

/** One box the host was asked to show. */
struct SShownBox
{
    SUserText text;
    std::string title;
};

/** A front-end without windows: it notes what it is asked to show and runs posted tasks when the
 *  test pumps, or when an update run lets waiting events through. It cannot make progress windows,
 *  so update runs go on without one. */
class CScriptedHost : public ICommandHost, public IUpdateUi
{
public:
    void Post(std::function<void()> task) override
    {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }

    /** Runs posted tasks, as the user-interface thread does, until the condition holds. */
    bool PumpUntil(const std::function<bool()>& condition)
    {
        return test::WaitUntil([&] {
            PumpMessages();
            return condition();
        });
    }

    IUpdateUi& UpdateUi() override { return *this; }
    std::unique_ptr<IProgressWindow> OpenProgressWindow(bool) override
    {
        if (m_onOpenWindow)
            m_onOpenWindow();
        return nullptr;
    }
    void PumpMessages() override
    {
        std::vector<std::function<void()>> tasks;
        {
            const std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (const auto& task : tasks)
            task();
    }

    void ShowSettings() override { ++m_nSettings; }
    void ShowHelp() override {}
    void ShowMessage(const SUserText& text, const std::string& title) override { m_messages.push_back({text, title}); }
    void AskQuestion(const SUserText& text, const std::string& title, std::function<void(bool)> onAnswer) override
    {
        m_questions.push_back({text, title});
        if (m_answer)
            onAnswer(*m_answer);
        else
            m_openQuestions.push_back(std::move(onAnswer));
    }
    void CloseQuestions() override
    {
        for (const auto& answer : std::exchange(m_openQuestions, {}))
            answer(false);
    }
    void CloseDialogs() override {}
    void OnClosed() override { m_bClosed = true; }

    std::optional<bool> m_answer;         ///< the user's answer to every question; none: left open
    std::function<void()> m_onOpenWindow; ///< runs where an update run opens its progress window
    std::vector<SShownBox> m_questions;
    std::vector<SShownBox> m_messages;
    int m_nSettings = 0;
    bool m_bClosed = false;

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
    std::vector<std::function<void(bool)>> m_openQuestions;
};

class AgentCommandsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(platform::InitializeNetwork()); }

    void SetUp() override
    {
        m_settings.m_strServer = "127.0.0.1:1"; // nobody listens: the run fails at once
        m_settings.m_strOrvantaDirectory = m_sandbox.Path("home/orvanta");
        m_settings.m_bEnableAutoUpdate = 1;
        m_settings.m_bAskForConfirmation = 1;
        m_commands.Start();
        m_pRequest = platform::CEvent::Open(kAutoUpdateEvent);
        m_pDone = platform::CEvent::Open(kAutoUpdateDoneEvent);
        m_pRunning = platform::CEvent::Open(kUpdateRunningEvent);
        ASSERT_TRUE(m_pRequest && m_pDone && m_pRunning);
    }

    /** Sends a request as a launcher does. */
    void Request()
    {
        m_pDone->Reset();
        m_pRequest->Set();
    }

    test::CSandbox m_sandbox;
    CAgentSettings m_settings;
    CScriptedHost m_host;
    CAgentCommands m_commands{m_settings, m_host};
    std::unique_ptr<platform::CEvent> m_pRequest, m_pDone, m_pRunning;
};

TEST_F(AgentCommandsTest, RequestIsAskedAndItsFailedRunIsShownThroughTheHost)
{
    m_host.m_answer = true;
    bool bDroppedDuringRun = false;
    m_host.m_onOpenWindow = [&] {
        bDroppedDuringRun = m_pRunning->IsSignaled() && !m_commands.IsCommandEnabled(res::ID_UPDATE_NOW) &&
                            !m_commands.OnCommand(res::ID_UPDATE_NOW) && !m_commands.OnCommand(res::ID_RUN_BROWSER) &&
                            m_commands.IsCommandEnabled(res::ID_SETTINGS);
    };
    Request();
    ASSERT_TRUE(m_host.PumpUntil([&] { return m_pDone->IsSignaled(); }));

    ASSERT_EQ(m_host.m_questions.size(), 1u);
    EXPECT_STREQ(m_host.m_questions[0].text.source, "Do you wish to automatically update your menu items?");
    EXPECT_STREQ(m_host.m_questions[0].text.context, "AgentCommands");
    EXPECT_EQ(m_host.m_questions[0].title, "Orvanta");
    EXPECT_TRUE(bDroppedDuringRun) << "commands were not dropped while the update ran";
    ASSERT_EQ(m_host.m_messages.size(), 1u);
    EXPECT_STREQ(m_host.m_messages[0].text.source, "Unable to establish connection to the Internet");
    EXPECT_STREQ(m_host.m_messages[0].text.context, "UpdateSession");
    EXPECT_EQ(m_host.m_messages[0].title, "Orvanta Navrail");
    EXPECT_FALSE(m_pRunning->IsSignaled());
    EXPECT_TRUE(m_commands.IsCommandEnabled(res::ID_UPDATE_NOW));
}

TEST_F(AgentCommandsTest, ExitWithTheQuestionOpenAnswersNoAndClosesThroughTheHost)
{
    Request();
    ASSERT_TRUE(m_host.PumpUntil([&] { return m_host.m_questions.size() == 1; }));
    EXPECT_FALSE(m_pDone->IsSignaled());

    EXPECT_TRUE(m_commands.OnCommand(res::ID_EXIT_AGENT));
    EXPECT_TRUE(m_host.m_bClosed);
    EXPECT_TRUE(m_pDone->IsSignaled()) << "the requester is not released";
    EXPECT_FALSE(m_commands.OnCommand(res::ID_SETTINGS)) << "a closed window carries nothing out";
    EXPECT_EQ(m_host.m_nSettings, 0);
    m_host.PumpMessages();
    EXPECT_TRUE(m_host.m_messages.empty()) << "an update ran after all";
}

} // namespace
} // namespace ovt
