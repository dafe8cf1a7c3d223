/*
 * Joins the command object to the screen: commands from the tray icon and the settings dialog come
 * in through OnCommand, and the command object calls back through ICommandHost to show dialogs,
 * boxes and questions. Create must succeed before the commands are started. Closing runs through
 * the command object too, and OnClosed then drops the tray icon and emits Closed.
 */
#include "agent/qt/MainFrame.h"

#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>

#include "agent/qt/AppWindow.h"
#include "agent/qt/HelpDlg.h"
#include "agent/qt/MessageBox.h"
#include "agent/qt/SettingsDlg.h"
#include "agent/qt/Translation.h"
#include "agent/qt/TrayIcon.h"
#include "agent/res/Resource.h"

namespace ovt {

CMainFrame::CMainFrame(CAgentSettings& settings) : m_settings(settings), m_commands(settings, *this)
{
    setWindowTitle("OVTHotlist");
}

CMainFrame::~CMainFrame()
{
    // The icon's callbacks use m_commands, which as the last member is destroyed before the icon's
    // own pointer; so the icon must go here.
    m_pTrayIcon.reset();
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
    // On failure the commands have not been started, so the caller can simply drop the window.
    if (!m_pTrayIcon->SetTrayIcon(res::IDR_TRAYMENU))
        return false;
    m_commands.Start();
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    OnClose();
    // Ignored so that Qt does not close the window itself; what closing means is left to OnClose.
    event->ignore();
}

void CMainFrame::Post(std::function<void()> task)
{
    // Queued even when called on the window's own thread, so the task never runs inside the
    // caller. Qt drops tasks still waiting when the window is destroyed.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void CMainFrame::ShowSettings()
{
    // One settings dialog: two would save over each other.
    if (ui::CSettingsDlg* pOpen = ui::CSettingsDlg::FindOpen()) {
        pOpen->BringToFront();
        return;
    }
    ui::RunSettingsDialog(m_settings, [this](int nID) { return OnCommand(nID); });
}

void CMainFrame::ShowHelp()
{
    ui::CHelpDlg dialog(m_settings);
    dialog.DoModal();
}

void CMainFrame::ShowMessage(const SUserText& text, const std::string& title)
{
    raise();
    ui::ShowMessageBox(
        {TranslatedText(text), title, ui::SMessageBox::EButtons::Ok, ui::SMessageBox::EIcon::None, true});
}

void CMainFrame::AskQuestion(const SUserText& text, const std::string& title, std::function<void(bool bYes)> onAnswer)
{
    raise();
    // The question lives as long as this object: closing the window takes it away.
    auto* pQuestion = new QObject(&m_openQuestions);
    QObject::connect(pQuestion, &QObject::destroyed, [onAnswer] { onAnswer(false); });
    ui::ShowMessageBoxAsync(
        {TranslatedText(text), title, ui::SMessageBox::EButtons::YesNo, ui::SMessageBox::EIcon::None, true}, pQuestion,
        [onAnswer, pQuestion](int result) {
            onAnswer(result == ui::kIdYes);
            pQuestion->deleteLater();
        });
}

void CMainFrame::CloseQuestions()
{
    // Each question's context object takes its box away.
    const QObjectList questions = m_openQuestions.children();
    // Works on a copy of the list, because each deleted child removes itself from the parent's own
    // list.
    qDeleteAll(questions);
}

void CMainFrame::CloseDialogs()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Hidden dialogs are passed over. A CProgressDlg takes reject() as Cancel only, so it
        // stays on screen until its creator destroys it.
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
    }
}

void CMainFrame::OnClosed()
{
    m_pTrayIcon.reset();
    emit Closed();
}

} // namespace ovt
