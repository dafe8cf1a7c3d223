#pragma once

#include <memory>

#include <QObject>
#include <QWidget>

#include "agent/app/AgentCommands.h"
#include "agent/qt/QtUpdateUi.h"

namespace ovt {

class CAgentSettings;

namespace ui {
class CTrayIcon;
}

/**
 * The agent's main window on Qt. It is never shown: it holds the tray icon, shows the dialogs and
 * boxes of the commands, and hands the scheduler's requests to the user-interface thread. What
 * the commands do, and when they are enabled, is the business of CAgentCommands; every route to a
 * command (tray menu, tray icon, settings dialog, scheduler) goes through its one router.
 */
class CMainFrame : public QWidget, private ICommandHost
{
    Q_OBJECT

public:
    explicit CMainFrame(CAgentSettings& settings);
    ~CMainFrame() override;

    /** Creates the tray icon, then starts the scheduler; false when the icon cannot be made. */
    bool Create();

    /** The one command router: carries the command out unless it is disabled. True when it ran. */
    bool OnCommand(int nID) { return m_commands.OnCommand(nID); }
    /** The enable rule: Update Now and Run are disabled while an update runs. */
    bool IsCommandEnabled(int nID) const { return m_commands.IsCommandEnabled(nID); }
    /** Closes the window as the Exit command does (see CAgentCommands::OnClose). */
    void OnClose() { m_commands.OnClose(); }

signals:
    /** The window has closed: the agent's message loop is to end. */
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // ICommandHost
    void Post(std::function<void()> task) override;
    IUpdateUi& UpdateUi() override { return m_updateUi; }
    void ShowSettings() override;
    void ShowHelp() override;
    void ShowMessage(const SUserText& text, const std::string& title) override;
    void AskQuestion(const SUserText& text, const std::string& title, std::function<void(bool bYes)> onAnswer) override;
    void CloseQuestions() override;
    void CloseDialogs() override;
    void OnClosed() override;

    CAgentSettings& m_settings;
    CQtUpdateUi m_updateUi;
    std::unique_ptr<ui::CTrayIcon> m_pTrayIcon;
    QObject m_openQuestions;   ///< parent of one context object per open question
    CAgentCommands m_commands; ///< last: it goes first, with the scheduler that posts to this window
};

} // namespace ovt
