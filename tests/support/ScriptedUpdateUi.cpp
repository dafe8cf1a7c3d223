/*
 * Plays the update's windows without showing anything. Each window writes what it is told into a
 * log it shares with m_windows, so a test can read the log after the window has gone. A window
 * also refers to its CScriptedUpdateUi, which must therefore outlive it.
 */
#include "tests/support/ScriptedUpdateUi.h"

#include <filesystem>

namespace ovt::test {

namespace {

class CScriptedWindow : public IProgressWindow
{
public:
    CScriptedWindow(CScriptedUpdateUi& ui, std::shared_ptr<SWindowLog> log) : m_ui(ui), m_log(std::move(log)) {}
    ~CScriptedWindow() override
    {
        m_log->bClosed = true;
        // Looked up at the moment of closing, so a test can tell whether the window stayed until
        // the installer had run.
        m_log->bInstalledWhenClosed = std::filesystem::exists(m_ui.m_strMarkFile);
    }
    CScriptedWindow(const CScriptedWindow&) = delete;
    CScriptedWindow& operator=(const CScriptedWindow&) = delete;

    void ShowStatus(const std::string& text) override { m_log->statuses.push_back(text); }
    void ShowCancelButton() override { m_log->bCancelShown = true; }
    void ShowProgressBar() override { m_log->bBarShown = true; }
    void ShowPercent(int nPercent) override
    {
        m_ui.PumpMessages();
        m_log->percents.push_back(nPercent);
    }
    bool IsCancelAsked() override
    {
        m_ui.PumpMessages();
        // Once pressed, Cancel stays pressed and the rule is not asked again. Without a rule it is
        // never pressed.
        m_bCancel = m_bCancel || (m_ui.m_cancelWhen && m_ui.m_cancelWhen(*m_log));
        return m_bCancel;
    }
    void BringToFront(bool bStayOnTop) override { m_log->bOnTop = m_log->bOnTop || bStayOnTop; }

private:
    CScriptedUpdateUi& m_ui;
    std::shared_ptr<SWindowLog> m_log;
    bool m_bCancel = false;
};

} // namespace

std::unique_ptr<IProgressWindow> CScriptedUpdateUi::OpenProgressWindow(bool bShowControls)
{
    auto log = std::make_shared<SWindowLog>();
    log->bControlsAtStart = bShowControls;
    m_windows.push_back(log);
    return std::make_unique<CScriptedWindow>(*this, log);
}

bool ShowsProgress(const SWindowLog& window)
{
    // Looks at the latest value only: 0, 0, 3 counts as progress, while an empty list or a last 0
    // does not.
    return !window.percents.empty() && window.percents.back() > 0;
}

} // namespace ovt::test
