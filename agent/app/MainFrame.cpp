#include "agent/app/MainFrame.h"

#include <array>
#include <chrono>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLoggingCategory>

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

Q_LOGGING_CATEGORY(lcMainFrame, "ovt.mainframe")

constexpr std::chrono::milliseconds kSchedulerStopTimeout{3000};

} // namespace

CMainFrame::CMainFrame()
{
    setWindowTitle("OVTHotlist");
}

CMainFrame::~CMainFrame()
{
    StopScheduler();
}

bool CMainFrame::Create()
{
    StartScheduler();
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    OnClose();
    event->accept();
}

void CMainFrame::OnClose()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    StopScheduler();
    QCoreApplication::quit();
}

void CMainFrame::StartScheduler()
{
    if (m_schedulerThread.joinable())
        return;
    m_hAutoUpdate = platform::CEvent::Create(kAutoUpdateEvent);
    m_hAutoUpdateDone = platform::CEvent::Create(kAutoUpdateDoneEvent);
    m_hUpdateRunning = platform::CEvent::Create(kUpdateRunningEvent);
    m_hStopEvent = platform::CEvent::Create("");
    m_hSchedulerEnded = platform::CEvent::Create("");
    if (!m_hStopEvent || !m_hSchedulerEnded) {
        qCWarning(lcMainFrame) << "no stop event; the scheduler does not run";
        return;
    }
    m_schedulerThread = std::thread(&CMainFrame::SchedulerThreadProc, this);
}

void CMainFrame::StopScheduler()
{
    if (m_schedulerThread.joinable()) {
        m_hStopEvent->Set();
        if (!m_hSchedulerEnded->Wait(kSchedulerStopTimeout)) {
            // The thread still uses its events: leave them to the end of the process.
            m_schedulerThread.detach();
            (void)m_hStopEvent.release();
            (void)m_hSchedulerEnded.release();
            (void)m_hAutoUpdate.release();
            (void)m_hAutoUpdateDone.release();
            (void)m_hUpdateRunning.release();
            return;
        }
        m_schedulerThread.join();
    }
    m_hStopEvent.reset();
    m_hSchedulerEnded.reset();
    m_hAutoUpdate.reset();
    m_hAutoUpdateDone.reset();
    m_hUpdateRunning.reset();
}

void CMainFrame::SchedulerThreadProc()
{
    const auto shutdown = platform::CEvent::Create(kShutdownEvent);
    bool bCloseRequested = false;
    if (shutdown) {
        const std::array<const platform::CEvent*, 2> waitSet{m_hStopEvent.get(), shutdown.get()};
        bCloseRequested = platform::WaitForAny(waitSet) == 1;
    } else {
        m_hStopEvent->Wait();
    }
    if (bCloseRequested)
        PostClose();
    m_hSchedulerEnded->Set();
}

void CMainFrame::PostClose()
{
    QMetaObject::invokeMethod(this, &CMainFrame::OnClose, Qt::QueuedConnection);
}

} // namespace ovt
