#pragma once

#include <memory>
#include <thread>

#include <QWidget>

namespace ovt {

namespace platform {
class CEvent;
}

/**
 * The agent's main window. It is never shown; it owns the named events through which the launcher
 * reaches the agent and the scheduler thread that waits on them, and closing it ends the agent.
 */
class CMainFrame : public QWidget
{
    Q_OBJECT

public:
    CMainFrame();
    ~CMainFrame() override;

    /** Creates the window's parts and starts the scheduler; false when any of it fails. */
    bool Create();

    /** Closes the window: stops the scheduler, releases the events and ends the message loop. */
    void OnClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void StartScheduler();
    void StopScheduler();
    void SchedulerThreadProc();
    void PostClose();

    std::thread m_schedulerThread;
    std::unique_ptr<platform::CEvent> m_hStopEvent;
    std::unique_ptr<platform::CEvent> m_hSchedulerEnded;
    std::unique_ptr<platform::CEvent> m_hAutoUpdate;
    std::unique_ptr<platform::CEvent> m_hAutoUpdateDone;
    std::unique_ptr<platform::CEvent> m_hUpdateRunning;
    bool m_bClosed = false;
};

} // namespace ovt
