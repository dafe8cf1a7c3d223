#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/AgentSettings.h"

class QApplication;

namespace ovt {

namespace platform {
class CMutex;
}

class CMainFrame;

/**
 * The agent's application object: start-up, command line, single instance, launcher installation,
 * uninstallation and exit. It holds the settings record for the life of the process.
 */
class CAgentApp : public CAgentSettings
{
public:
    /** argc and argv must outlive the object (they are main's). runOnce is the run-once mutex, made
     *  before anything else of the program runs. */
    CAgentApp(int& argc, char** argv, std::unique_ptr<platform::CMutex> runOnce);
    ~CAgentApp();

    /** The start-up sequence; true hands over to the message loop, false ends the program. */
    bool InitInstance();
    /** Runs the message loop until the main window has closed. */
    void Run();
    /** Releases the run-once mutex if this process holds it. @return the exit status: 0, or
     *  kAgentExitCannotStart when start-up failed for want of a display, the network layer or
     *  the main window */
    int ExitInstance();

    /** True when another agent holds the run-once mutex; otherwise this process now holds it. */
    bool IsAnotherInstanceRunning();
    /** Puts the launcher in place of the browser's ovt.exe, or refreshes it. */
    void InstallLauncher();
    /** Undoes the installation, deletes the settings and tells a running agent to end. */
    void Uninstall();

    CMainFrame* MainWindow() const { return m_pMainWnd.get(); }

    bool m_bOwnsMutex = false;

private:
    /** The Qt application, made on first need: uninstalling or finding another agent needs no
     *  display. */
    QApplication& GuiApplication();
    /** Moves a new browser program from ovt.exe to ovtex.exe, then puts the launcher in its place;
     *  where that cannot be done, logs why and leaves the browser where it is. */
    void MoveBrowserAside(const std::string& browser, const std::string& realBrowser,
                          const std::string& launcherSource);
    bool CreateMainWindow();
    void ShowSocketsFailure();

    int& m_argc;
    char** m_argv;
    std::vector<std::string> m_arguments;
    std::unique_ptr<platform::CMutex> m_pRunOnce;
    std::unique_ptr<QApplication> m_pApplication;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    bool m_bNetworkStarted = false;
    int m_nExitCode = 0;
};

} // namespace ovt
