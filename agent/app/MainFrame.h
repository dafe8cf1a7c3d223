#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "agent/app/Scheduler.h"

namespace ovt {

namespace platform {
class CEvent;
}

class CAgentSettings;
class CUpdateSession;

namespace ui {
class CTrayIcon;
}

/**
 * The agent's main window. It is never shown: commands reach it from the tray menu, the tray
 * icon, the settings dialog and the scheduler, all through one router that drops a command the
 * enable rule reports disabled. It owns the named events through which launchers reach the agent,
 * the scheduler thread, and every update run; closing it ends the agent.
 */
class CMainFrame : public QWidget, private ISchedulerHost
{
    Q_OBJECT

public:
    explicit CMainFrame(CAgentSettings& settings);
    ~CMainFrame() override;

    /** Creates the window's parts and starts the scheduler; false when any of it fails. */
    bool Create();

    /** The one command router: carries the command out unless it is disabled. True when it ran. */
    bool OnCommand(int nID);
    /** The enable rule: Update Now and Run are disabled while an update runs. */
    bool IsCommandEnabled(int nID) const;

    void OnRunBrowser();
    void OnSettings();
    void OnUpdateNow();
    void OnShowHelp();
    void OnExitAgent();

    /** Closes the window and ends the message loop. Open questions close unanswered (counting as
     *  No). While a command is still at work (an update run, an open dialog or message) it is asked
     *  to finish first, and closing follows. */
    void OnClose();
    /** An uninstall asked this agent to end: from now on nothing is written, and the window
     *  closes. */
    void OnShutdown();

signals:
    /** The window has closed: the agent's message loop is to end. */
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // ISchedulerHost, called on the scheduler thread.
    std::int32_t UpdateInterval() const override;
    bool IsAutoUpdateEnabled() const override;
    bool IsConfirmationWanted() const override;
    void AskConfirmation(std::function<void(bool bYes)> onAnswer) override;
    void SendUpdateNow(std::function<void()> onHandled) override;
    void PostClose() override;

    void CloseQuestions();
    void StartScheduler();
    void StopScheduler();
    void RunUpdate(CUpdateSession& session);
    void ShowFailure(const CUpdateSession& session);
    bool IsUpdateRunning() const;
    /** Runs a handler that may let other events through, closing afterwards if that was asked. */
    template <typename Handler> void RunBusy(Handler handler);

    CAgentSettings& m_settings;
    std::unique_ptr<ui::CTrayIcon> m_pTrayIcon;
    std::unique_ptr<platform::CEvent> m_hStopEvent;
    std::unique_ptr<platform::CEvent> m_hAutoUpdate;
    std::unique_ptr<platform::CEvent> m_hAutoUpdateDone;
    std::unique_ptr<platform::CEvent> m_hUpdateRunning;
    std::unique_ptr<CScheduler> m_pScheduler;
    QObject m_openQuestions; ///< parent of one context object per open question
    CUpdateSession* m_pRunningSession = nullptr;
    int m_nBusy = 0;
    bool m_bCloseRequested = false;
    bool m_bClosed = false;
};

} // namespace ovt
