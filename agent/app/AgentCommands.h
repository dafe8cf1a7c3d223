#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/app/Scheduler.h"
#include "agent/update/UserText.h"

namespace ovt {

namespace platform {
class CEvent;
}

class CAgentSettings;
class CUpdateSession;
class IUpdateUi;

/**
 * What the agent's commands need of the front-end that shows the agent: its hidden main window,
 * tray icon, dialogs and message boxes. Every call comes on the user-interface thread, except
 * Post, which any thread may call.
 */
class ICommandHost
{
public:
    virtual ~ICommandHost() = default;

    /** Runs task later on the user-interface thread. A task still waiting when the front-end's
     *  window goes is dropped. */
    virtual void Post(std::function<void()> task) = 0;

    /** The progress windows and the event pump of the update runs. */
    virtual IUpdateUi& UpdateUi() = 0;
    /** The Settings command: runs the settings dialog until it is closed, or brings the one that
     *  is open to the front. */
    virtual void ShowSettings() = 0;
    /** The Help command: runs the help window until it is closed. */
    virtual void ShowHelp() = 0;
    /** Shows text in a topmost box without owner with OK, and returns once it is closed. */
    virtual void ShowMessage(const SUserText& text, const std::string& title) = 0;
    /** Asks a Yes/No question in a topmost box without owner and returns at once. onAnswer(bYes)
     *  runs once the user answered, and with false when the question is taken away. */
    virtual void AskQuestion(const SUserText& text, const std::string& title,
                             std::function<void(bool bYes)> onAnswer) = 0;
    /** Takes the open questions away. */
    virtual void CloseQuestions() = 0;
    /** Closes the open dialogs and message boxes as Cancel would, so that the commands that show
     *  them return. */
    virtual void CloseDialogs() = 0;
    /** The main window has closed: its tray icon goes, and the message loop is to end. */
    virtual void OnClosed() = 0;
};

/**
 * The commands of the agent's main window, whatever toolkit draws it. Commands keep their numeric
 * ids (agent/res/Resource.h); every route (tray menu, tray icon, settings dialog, scheduler) calls
 * the one router, which drops a command that the enable rule reports disabled. It owns the named
 * events through which launchers reach the agent, the scheduler thread and every update run; the
 * scheduler hands its requests to the user-interface thread through the host.
 */
class CAgentCommands : private ISchedulerHost
{
public:
    /** settings and host must outlive the commands. */
    CAgentCommands(CAgentSettings& settings, ICommandHost& host);
    /** Stops the scheduler (waiting for it at most a few seconds). */
    ~CAgentCommands() override;
    CAgentCommands(const CAgentCommands&) = delete;
    CAgentCommands& operator=(const CAgentCommands&) = delete;

    /** Creates the named events and starts the scheduler; once wired, the window calls this last. */
    void Start();

    /** The one command router: carries the command out unless it is disabled. True when it ran. */
    bool OnCommand(int nID);
    /** The enable rule: Update Now and Run are disabled while an update runs. */
    bool IsCommandEnabled(int nID) const;

    /** Closes the window and ends the message loop. Open questions close unanswered (counting as
     *  No). While a command is still at work (an update run, an open dialog or message) it is asked
     *  to finish first, and closing follows. */
    void OnClose();
    /** An uninstall asked this agent to end: from now on nothing is written, and the window
     *  closes. */
    void OnShutdown();

    /** The question the scheduler asks before an update a launcher requested. */
    static constexpr const char* kConfirmationText =
        OVT_TRANSLATE_NOOP("AgentCommands", "Do you wish to automatically update your menu items?");

private:
    // ISchedulerHost, called on the scheduler thread.
    std::optional<std::chrono::milliseconds> TimerDelay() const override;
    bool IsAutoUpdateEnabled() const override;
    bool IsConfirmationWanted() const override;
    void AskConfirmation(std::function<void(bool bYes)> onAnswer) override;
    void SendUpdateNow(std::function<void()> onHandled) override;
    void PostClose() override;

    void OnRunBrowser();
    void OnUpdateNow();
    void RunUpdate(CUpdateSession& session);
    void ShowFailure(const CUpdateSession& session);
    bool IsUpdateRunning() const;
    /** Runs a handler that may let other events through, closing afterwards if that was asked. */
    void RunBusy(const std::function<void()>& handler);
    void StopScheduler();

    CAgentSettings& m_settings;
    ICommandHost& m_host;
    std::unique_ptr<platform::CEvent> m_hStopEvent;
    std::unique_ptr<platform::CEvent> m_hAutoUpdate;
    std::unique_ptr<platform::CEvent> m_hAutoUpdateDone;
    std::unique_ptr<platform::CEvent> m_hUpdateRunning;
    std::unique_ptr<CScheduler> m_pScheduler;
    CUpdateSession* m_pRunningSession = nullptr;
    int m_nBusy = 0;
    bool m_bCloseRequested = false;
    bool m_bClosed = false;
};

} // namespace ovt
