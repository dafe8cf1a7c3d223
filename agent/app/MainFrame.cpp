/*
 * Runs the agent from a hidden window: the tray icon, settings dialog and scheduler all hand
 * command numbers to OnCommand, which applies the enable rule and calls the handler. Scheduler
 * calls that touch the window are queued to the user-interface thread, while the settings queries
 * read their values directly on the scheduler's thread. Handlers that let other events through run
 * inside RunBusy, whose counter tells OnClose whether it can close now or must first cancel the
 * work. Closing drops the tray icon, then stops the scheduler and its events, and last emits
 * Closed.
 */
#include "agent/app/MainFrame.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLoggingCategory>

#include "agent/res/Resource.h"
#include "agent/ui/AppWindow.h"
#include "agent/ui/HelpDlg.h"
#include "agent/ui/MessageBox.h"
#include "agent/ui/SettingsDlg.h"
#include "agent/ui/TrayIcon.h"
#include "agent/update/UpdateSession.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

Q_LOGGING_CATEGORY(lcMainFrame, "ovt.mainframe")

constexpr std::chrono::milliseconds kSchedulerStopTimeout{3000};
// Only marked for extraction here; AskConfirmation translates it with tr when the question is
// shown, so a translator installed after static initialisation still applies.
constexpr const char* kConfirmationText =
    QT_TRANSLATE_NOOP("ovt::CMainFrame", "Do you wish to automatically update your menu items?");

// The scheduler thread reads these settings while the settings dialog may change them.
std::int32_t ReadShared(const std::int32_t& value)
{
    // Relaxed order arranges nothing around the load, so one setting's new value says nothing
    // about another's. A write made while the scheduler runs must be atomic too, or the two
    // accesses race.
    return std::atomic_ref<const std::int32_t>(value).load(std::memory_order_relaxed);
}

/** Passes on the first answer only: a question answered by the user and then closed with the
 *  window must not answer twice. Used on the user-interface thread only. */
std::function<void(bool)> AnswerOnce(std::function<void(bool)> onAnswer)
{
    // The slot is shared because std::function copies its target: every copy of the returned
    // callback must see that the answer was used up.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(onAnswer));
    return [pending](bool bYes) {
        // The slot is emptied before the call, so an answer that leads back here finds it empty
        // and does nothing.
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

CMainFrame::CMainFrame(CAgentSettings& settings) : m_settings(settings)
{
    setWindowTitle("OVTHotlist");
}

CMainFrame::~CMainFrame()
{
    // The icon's callbacks hold this window, so it goes first. After OnClose both steps find
    // nothing left to do; they matter when the window is destroyed without having been closed.
    m_pTrayIcon.reset();
    StopScheduler();
    if (ui::AppMainWindow() == this)
        ui::SetAppMainWindow(nullptr);
}

bool CMainFrame::Create()
{
    ui::SetAppMainWindow(this);
    // Everything is wired before the icon shows and the scheduler starts.
    m_pTrayIcon = std::make_unique<ui::CTrayIcon>(res::IDR_TRAYMENU);
    m_pTrayIcon->SetCommandTarget([this](int nID) { return OnCommand(nID); },
                                  [this](int nID) { return IsCommandEnabled(nID); });
    m_pTrayIcon->BindToWindow(this, ui::WM_TRAY_NOTIFY);
    if (!m_pTrayIcon->SetTrayIcon(res::IDR_TRAYMENU))
        return false;
    StartScheduler();
    return true;
}

bool CMainFrame::IsUpdateRunning() const
{
    return m_pRunningSession != nullptr || (m_hUpdateRunning && m_hUpdateRunning->IsSignaled());
}

bool CMainFrame::IsCommandEnabled(int nID) const
{
    if (nID == res::ID_UPDATE_NOW || nID == res::ID_RUN_BROWSER)
        return !IsUpdateRunning();
    return true;
}

bool CMainFrame::OnCommand(int nID)
{
    // A window on its way to close starts nothing new.
    if (m_bClosed || m_bCloseRequested || !IsCommandEnabled(nID))
        return false;
    switch (nID) {
    case res::ID_RUN_BROWSER:
        OnRunBrowser();
        return true;
    case res::ID_SETTINGS:
        OnSettings();
        return true;
    case res::ID_UPDATE_NOW:
        OnUpdateNow();
        return true;
    case res::ID_SHOW_HELP:
        OnShowHelp();
        return true;
    case res::ID_EXIT_AGENT:
        OnExitAgent();
        return true;
    default:
        return false;
    }
}

// Commands nest: an update started from the settings dialog raises the count to 2. Its return
// leaves 1 and closes nothing; only the dialog's return reaches 0 and posts the deferred OnClose.
// Queueing lets the handler's callers return before the window is torn down. A handler that throws
// would leave the count raised, and the window could then never close.
template <typename Handler> void CMainFrame::RunBusy(Handler handler)
{
    ++m_nBusy;
    handler();
    if (--m_nBusy == 0 && m_bCloseRequested)
        QMetaObject::invokeMethod(this, &CMainFrame::OnClose, Qt::QueuedConnection);
}

void CMainFrame::OnRunBrowser()
{
    if (!platform::StartProgram(m_settings.GetMainDirPath("ovt.exe")))
        qCInfo(lcMainFrame) << "the browser could not be started";
}

void CMainFrame::OnSettings()
{
    // One settings dialog: two would save over each other.
    if (ui::CSettingsDlg* pOpen = ui::CSettingsDlg::FindOpen()) {
        pOpen->BringToFront();
        return;
    }
    // The dialog gets the router, not the handlers, so its commands obey the same enable rule and
    // closing checks as those of the tray menu.
    RunBusy([this] { ui::RunSettingsDialog(m_settings, [this](int nID) { return OnCommand(nID); }); });
}

void CMainFrame::OnShowHelp()
{
    RunBusy([this] {
        ui::CHelpDlg dialog(m_settings);
        dialog.DoModal();
    });
}

void CMainFrame::OnUpdateNow()
{
    RunBusy([this] {
        SetEvent(m_hUpdateRunning);
        CUpdateSession session(m_settings, m_settings.m_strServer, m_settings.m_strUser, m_settings.m_strPassword,
                               m_settings.m_strPathToFile, m_settings.m_bPassiveFTP != 0);
        // Points at a local object so that OnClose, arriving through events handled during the
        // run, can cancel it. It must be null again before the session leaves scope.
        m_pRunningSession = &session;
        RunUpdate(session);
        m_pRunningSession = nullptr;
        SetEvent(m_hAutoUpdateDone);
        ResetEvent(m_hUpdateRunning);
    });
}

void CMainFrame::RunUpdate(CUpdateSession& session)
{
    if (m_settings.m_strOrvantaDirectory.empty()) {
        ShowFailure(session);
        return;
    }
    session.ShowProgress(false);
    session.SetProgressStatus(tr("Checking for internet connection...").toStdString());
    if (!session.Connect()) {
        session.CloseProgress();
        ShowFailure(session);
        return;
    }
    session.SetProgressStatus(tr("Checking for updates...").toStdString());
    if (!session.CheckAndInstall("")) {
        // Closed before the message box so that the progress window does not stay up beside it.
        // The code then runs on to the common end, so CloseProgress must bear a second call.
        session.CloseProgress();
        ShowFailure(session);
    }
    session.Disconnect();
    session.CloseProgress();
}

void CMainFrame::ShowFailure(const CUpdateSession& session)
{
    // The user chose to close the agent meanwhile: no message holds the closing up.
    if (m_bCloseRequested)
        return;
    raise();
    ui::ShowMessageBox(
        {session.m_strMessage, "Orvanta Navrail", ui::SMessageBox::EButtons::Ok, ui::SMessageBox::EIcon::None, true});
}

void CMainFrame::OnExitAgent()
{
    OnClose();
}

// The event is ignored because OnClose decides when the window ends: at once, or after the running
// command has returned.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    OnClose();
    event->ignore();
}

void CMainFrame::OnShutdown()
{
    // The uninstall has deleted the settings and the download folder: nothing may make them again.
    m_settings.StopWriting();
    OnClose();
}

// May be called repeatedly. With a command at work it only asks for the end and returns; RunBusy
// calls it again once the count is 0, and that pass does the closing. m_bClosed keeps Closed from
// being emitted twice.
void CMainFrame::OnClose()
{
    if (m_bClosed)
        return;
    CloseQuestions();
    if (m_nBusy > 0) {
        // Never tear the window down under a command at work: stop the download, close the open
        // dialogs and messages as Cancel would, and close once the command has returned.
        m_bCloseRequested = true;
        if (m_pRunningSession)
            m_pRunningSession->RequestCancel();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                dialog->reject();
        }
        return;
    }
    m_bClosed = true;
    m_pTrayIcon.reset();
    StopScheduler();
    emit Closed();
}

// Deleting a context object emits its destroyed signal, which AskConfirmation has tied to the
// answer No. The list is copied first because each deletion removes the object from the parent's
// own list.
void CMainFrame::CloseQuestions()
{
    // Each question's context object takes its box away, and its answer counts as No.
    const QObjectList questions = m_openQuestions.children();
    qDeleteAll(questions);
}

void CMainFrame::StartScheduler()
{
    if (m_pScheduler)
        return;
    m_hAutoUpdate = platform::CEvent::Create(kAutoUpdateEvent);
    m_hAutoUpdateDone = platform::CEvent::Create(kAutoUpdateDoneEvent);
    m_hUpdateRunning = platform::CEvent::Create(kUpdateRunningEvent);
    m_hStopEvent = platform::CEvent::Create("");
    // The named events may be missing, and the scheduler then gets null for them. The stop event
    // may not: without it the thread could not be told to end.
    if (!m_hStopEvent) {
        qCWarning(lcMainFrame) << "no stop event; the scheduler does not run";
        return;
    }
    m_pScheduler = std::make_unique<CScheduler>(static_cast<ISchedulerHost&>(*this), *m_hStopEvent, m_hAutoUpdate.get(),
                                                m_hAutoUpdateDone.get());
    if (!m_pScheduler->Start())
        m_pScheduler.reset();
}

// Blocks the user-interface thread for up to 3 seconds. The scheduler may be waiting for an answer
// from this very thread, but its waits include the stop event, so the two do not wait for each
// other.
void CMainFrame::StopScheduler()
{
    if (m_pScheduler && !m_pScheduler->Stop(kSchedulerStopTimeout)) {
        // The thread still uses the scheduler and the events: they end with the process.
        qCWarning(lcMainFrame) << "the scheduler did not end in time";
        (void)m_pScheduler.release();
        (void)m_hStopEvent.release();
        (void)m_hAutoUpdate.release();
        (void)m_hAutoUpdateDone.release();
        (void)m_hUpdateRunning.release();
        return;
    }
    // The scheduler goes before the events, as it holds a reference and plain pointers to them.
    m_pScheduler.reset();
    m_hStopEvent.reset();
    m_hAutoUpdate.reset();
    m_hAutoUpdateDone.reset();
    m_hUpdateRunning.reset();
}

std::int32_t CMainFrame::UpdateInterval() const
{
    return ReadShared(m_settings.m_nUpdateInterval);
}

bool CMainFrame::IsAutoUpdateEnabled() const
{
    return ReadShared(m_settings.m_bEnableAutoUpdate) != 0;
}

bool CMainFrame::IsConfirmationWanted() const
{
    return ReadShared(m_settings.m_bAskForConfirmation) != 0;
}

// Called on the scheduler thread and returns at once; the box is made later on the window's
// thread. A window that is closing by then answers No without asking.
void CMainFrame::AskConfirmation(std::function<void(bool bYes)> onAnswer)
{
    QMetaObject::invokeMethod(
        this,
        [this, answer = AnswerOnce(std::move(onAnswer))] {
            if (m_bClosed || m_bCloseRequested) {
                answer(false);
                return;
            }
            raise();
            // The question lives as long as this object: closing the window takes it away.
            auto* pQuestion = new QObject(&m_openQuestions);
            // Also fires after a normal answer, when deleteLater takes the object away; AnswerOnce
            // drops that second answer, so a Yes stays a Yes.
            QObject::connect(pQuestion, &QObject::destroyed, [answer] { answer(false); });
            ui::ShowMessageBoxAsync(
                {tr(kConfirmationText).toStdString(), "Orvanta", ui::SMessageBox::EButtons::YesNo, ui::SMessageBox::EIcon::None, true},
                pQuestion, [answer, pQuestion](int result) {
                    answer(result == ui::kIdYes);
                    // Deleted later rather than here, since this callback still runs on behalf of
                    // that object.
                    pQuestion->deleteLater();
                });
        },
        Qt::QueuedConnection);
}

// onHandled runs after OnCommand has returned, so the scheduler waits through the whole update
// run. It also runs when the command was dropped, which keeps the scheduler from waiting for a run
// that never began.
void CMainFrame::SendUpdateNow(std::function<void()> onHandled)
{
    QMetaObject::invokeMethod(
        this,
        [this, onHandled = std::move(onHandled)] {
            OnCommand(res::ID_UPDATE_NOW);
            onHandled();
        },
        Qt::QueuedConnection);
}

void CMainFrame::PostClose()
{
    QMetaObject::invokeMethod(this, &CMainFrame::OnShutdown, Qt::QueuedConnection);
}

} // namespace ovt
