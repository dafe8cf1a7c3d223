#pragma once

#include <memory>

#include "agent/app/AgentApp.h"

class QApplication;

namespace ovt {

class CMainFrame;

/**
 * The agent on Qt: the QApplication with the agent's name, icon and translation, and the hidden
 * main window. The QApplication is made on first need, so that uninstalling or finding another
 * agent needs no display.
 */
class CQtAgentFrontEnd : public IAgentFrontEnd
{
public:
    /** argc and argv must outlive the object (they are main's). */
    CQtAgentFrontEnd(int& argc, char** argv);
    ~CQtAgentFrontEnd() override;
    CQtAgentFrontEnd(const CQtAgentFrontEnd&) = delete;
    CQtAgentFrontEnd& operator=(const CQtAgentFrontEnd&) = delete;

    /** Shows "Windows sockets initialization failed." in a box where a display is, else logs it. */
    void ShowSocketsFailure() override;
    bool CreateMainWindow(CAgentSettings& settings) override;
    void Run() override;
    void DestroyMainWindow() override;

private:
    QApplication& GuiApplication();

    int& m_argc;
    char** m_argv;
    std::unique_ptr<QApplication> m_pApplication;
    std::unique_ptr<CMainFrame> m_pMainWnd;
};

} // namespace ovt
