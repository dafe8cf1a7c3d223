#include "agent/app/AgentCommands.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "agent/res/Resource.h"
#include "agent/update/UpdateSession.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

constexpr std::chrono::milliseconds kSchedulerStopTimeout{3000};
constexpr const char* kTextContext = "AgentCommands";
constexpr const char* kQuestionTitle = "Orvanta";
constexpr const char* kFailureTitle = "Orvanta Navrail";
constexpr const char* kStatusChecking = OVT_TRANSLATE_NOOP("UpdateSession", "Checking for updates...");

// The scheduler thread reads these settings while the settings dialog may change them.
std::int32_t ReadShared(const std::int32_t& value)
{
    return std::atomic_ref<const std::int32_t>(value).load(std::memory_order_relaxed);
}

/** Passes on the first answer only: a question answered by the user and then closed with the
 *  window must not answer twice. Used on the user-interface thread only. */
std::function<void(bool)> AnswerOnce(std::function<void(bool)> onAnswer)
{
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(onAnswer));
    return [pending](bool bYes) {
        if (const auto answer = std::exchange(*pending, nullptr))
            answer(bYes);
    };
}

void SetEvent(const std::unique_ptr<platform::CEvent>& event)
{
    if (event)
        event->Set();
}

void ResetEvent(const std::unique_ptr<platform::CEvent>& event)
{
    if (event)
        event->Reset();
}

} // namespace

CAgentCommands::CAgentCommands(CAgentSettings& settings, ICommandHost& host) : m_settings(settings), m_host(host) {}

CAgentCommands::~CAgentCommands()
{
    StopScheduler();
}

bool CAgentCommands::IsUpdateRunning() const
{
    return m_pRunningSession != nullptr || (m_hUpdateRunning && m_hUpdateRunning->IsSignaled());
}

bool CAgentCommands::IsCommandEnabled(int nID) const
{
    if (nID == res::ID_UPDATE_NOW || nID == res::ID_RUN_BROWSER)
        return !IsUpdateRunning();
    return true;
}

bool CAgentCommands::OnCommand(int nID)
{
    // A window on its way to close starts nothing new.
    if (m_bClosed || m_bCloseRequested || !IsCommandEnabled(nID))
        return false;
    switch (nID) {
    case res::ID_RUN_BROWSER:
        OnRunBrowser();
        return true;
    case res::ID_SETTINGS:
        RunBusy([this] { m_host.ShowSettings(); });
        return true;
    case res::ID_UPDATE_NOW:
        RunBusy([this] { OnUpdateNow(); });
        return true;
    case res::ID_SHOW_HELP:
        RunBusy([this] { m_host.ShowHelp(); });
        return true;
    case res::ID_EXIT_AGENT:
        OnClose();
        return true;
    default:
        return false;
    }
}

void CAgentCommands::RunBusy(const std::function<void()>& handler)
{
    ++m_nBusy;
    handler();
    if (--m_nBusy == 0 && m_bCloseRequested)
        m_host.Post([this] { OnClose(); });
}

void CAgentCommands::OnRunBrowser()
{
    if (!platform::StartProgram(m_settings.GetMainDirPath("ovt.exe")))
        LogText(ELogLevel::Info, lcMainFrame, "the browser could not be started");
}

void CAgentCommands::OnUpdateNow()
{
    SetEvent(m_hUpdateRunning);
    CUpdateSession session(m_settings, m_host.UpdateUi(), m_settings.m_strServer, m_settings.m_strUser,
                           m_settings.m_strPassword, m_settings.m_strPathToFile, m_settings.m_bPassiveFTP != 0);
    m_pRunningSession = &session;
    RunUpdate(session);
    m_pRunningSession = nullptr;
    SetEvent(m_hAutoUpdateDone);
    ResetEvent(m_hUpdateRunning);
}

void CAgentCommands::RunUpdate(CUpdateSession& session)
{
    if (m_settings.m_strOrvantaDirectory.empty()) {
        ShowFailure(session);
        return;
    }
    session.ShowProgress(false);
    session.SetProgressStatus(CUpdateSession::kStatusConnecting);
    if (!session.Connect()) {
        session.CloseProgress();
        ShowFailure(session);
        return;
    }
    session.SetProgressStatus(kStatusChecking);
    if (!session.CheckAndInstall("")) {
        session.CloseProgress();
        ShowFailure(session);
    }
    session.Disconnect();
    session.CloseProgress();
}

void CAgentCommands::ShowFailure(const CUpdateSession& session)
{
    // The user chose to close the agent meanwhile: no message holds the closing up.
    if (m_bCloseRequested)
        return;
    m_host.ShowMessage(session.Message(), kFailureTitle);
}

void CAgentCommands::OnShutdown()
{
    // The uninstall has deleted the settings and the download folder: nothing may make them again.
    m_settings.StopWriting();
    OnClose();
}

void CAgentCommands::OnClose()
{
    if (m_bClosed)
        return;
    // Each open question goes, and its answer counts as No.
    m_host.CloseQuestions();
    if (m_nBusy > 0) {
        // Never tear the window down under a command at work: stop the download, close the open
        // dialogs and messages as Cancel would, and close once the command has returned.
        m_bCloseRequested = true;
        if (m_pRunningSession)
            m_pRunningSession->RequestCancel();
        m_host.CloseDialogs();
        return;
    }
    m_bClosed = true;
    StopScheduler();
    m_host.OnClosed();
}

void CAgentCommands::Start()
{
    if (m_pScheduler)
        return;
    m_hAutoUpdate = platform::CEvent::Create(kAutoUpdateEvent);
    m_hAutoUpdateDone = platform::CEvent::Create(kAutoUpdateDoneEvent);
    m_hUpdateRunning = platform::CEvent::Create(kUpdateRunningEvent);
    m_hStopEvent = platform::CEvent::Create("");
    if (!m_hStopEvent) {
        LogText(ELogLevel::Warning, lcMainFrame, "no stop event; the scheduler does not run");
        return;
    }
    m_pScheduler = std::make_unique<CScheduler>(static_cast<ISchedulerHost&>(*this), *m_hStopEvent, m_hAutoUpdate.get(),
                                                m_hAutoUpdateDone.get());
    if (!m_pScheduler->Start())
        m_pScheduler.reset();
}

void CAgentCommands::StopScheduler()
{
    if (m_pScheduler && !m_pScheduler->Stop(kSchedulerStopTimeout)) {
        // The thread still uses the scheduler and the events: they end with the process.
        LogText(ELogLevel::Warning, lcMainFrame, "the scheduler did not end in time");
        (void)m_pScheduler.release();
        (void)m_hStopEvent.release();
        (void)m_hAutoUpdate.release();
        (void)m_hAutoUpdateDone.release();
        (void)m_hUpdateRunning.release();
        return;
    }
    m_pScheduler.reset();
    m_hStopEvent.reset();
    m_hAutoUpdate.reset();
    m_hAutoUpdateDone.reset();
    m_hUpdateRunning.reset();
}

std::optional<std::chrono::milliseconds> CAgentCommands::TimerDelay() const
{
    return UpdateTimerDelay(ReadShared(m_settings.m_nUpdateInterval));
}

bool CAgentCommands::IsAutoUpdateEnabled() const
{
    return ReadShared(m_settings.m_bEnableAutoUpdate) != 0;
}

bool CAgentCommands::IsConfirmationWanted() const
{
    return ReadShared(m_settings.m_bAskForConfirmation) != 0;
}

void CAgentCommands::AskConfirmation(std::function<void(bool bYes)> onAnswer)
{
    m_host.Post([this, answer = AnswerOnce(std::move(onAnswer))] {
        if (m_bClosed || m_bCloseRequested) {
            answer(false);
            return;
        }
        m_host.AskQuestion({kTextContext, kConfirmationText, {}}, kQuestionTitle, answer);
    });
}

void CAgentCommands::SendUpdateNow(std::function<void()> onHandled)
{
    m_host.Post([this, onHandled = std::move(onHandled)] {
        OnCommand(res::ID_UPDATE_NOW);
        onHandled();
    });
}

void CAgentCommands::PostClose()
{
    m_host.Post([this] { OnShutdown(); });
}

} // namespace ovt
