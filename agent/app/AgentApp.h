#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/LinkCopy.h"
#include "shared/AgentSettings.h"

namespace ovt {

namespace platform {
class CMutex;
}

/** What start-up needs of the front-end that shows the agent. */
class IAgentFrontEnd
{
public:
    virtual ~IAgentFrontEnd() = default;

    /** Tells the user that the network layer cannot start. */
    virtual void ShowSocketsFailure() = 0;
    /** Makes the hidden main window with its tray icon and starts its scheduler; false (and
     *  logged) when that cannot be done. The settings outlive the window. */
    virtual bool CreateMainWindow(CAgentSettings& settings) = 0;
    /** Runs the message loop until the main window has closed. */
    virtual void Run() = 0;
    /** Destroys the main window if there is one. */
    virtual void DestroyMainWindow() = 0;
};

/**
 * The agent's application object: start-up, command line, single instance, launcher installation,
 * uninstallation and exit. It holds the settings record for the life of the process; the
 * front-end shows the agent.
 */
class CAgentApp
{
public:
    /** arguments are the program's, its name first. runOnce is the run-once mutex, made before
     *  anything else of the program runs. frontEnd must outlive the object. */
    CAgentApp(std::vector<std::string> arguments, std::unique_ptr<platform::CMutex> runOnce, IAgentFrontEnd& frontEnd);
    ~CAgentApp();
    CAgentApp(const CAgentApp&) = delete;
    CAgentApp& operator=(const CAgentApp&) = delete;

    /** The start-up sequence; true hands over to the message loop, false ends the program. */
    bool InitInstance();
    /** Runs the message loop until the main window has closed. */
    void Run();
    /** Destroys the main window and releases the run-once mutex if this process holds it.
     *  @return the exit status: 0, or kAgentExitCannotStart when start-up failed for want of a
     *  display, the network layer or the main window */
    int ExitInstance();

    /** True when another agent holds the run-once mutex; otherwise this process now holds it. */
    bool IsAnotherInstanceRunning();
    /** Checks that the settings can be written (the cause is logged when not) and removes what
     *  an agent ended by a kill left: temporary copies beside the browser's programs and
     *  downloaded installers. Only for the agent that holds the run-once mutex. */
    void CheckSettingsAndRemoveLeftovers();
    /** Puts the launcher in place of the browser's ovt.exe, or refreshes it; nothing without
     *  MAINDIR. */
    void InstallLauncher();
    /** Undoes the installation (in the folders ovt.ini names), deletes the settings and tells a
     *  running agent to end. */
    void Uninstall();

    bool m_bOwnsMutex = false;

private:
    /** Copies the browser's program (or its link) from ovt.exe to ovtex.exe; false, and logged with
     *  the cause, when that cannot be done. */
    bool PutBrowserAside(const std::string& browser, const std::string& realBrowser, platform::ECopyTarget eTarget);
    /** Puts the launcher in place of ovt.exe; logs the cause when it cannot. */
    void PlaceLauncher(const std::string& launcherSource, const std::string& browser);
    /** Gives ovt.exe back to the browser: ovtex.exe (a file, or a link as it was) replaces the
     *  launcher, unless the browser's installer put a program there meanwhile. */
    void RestoreBrowser();

    CAgentSettings m_settings;
    std::vector<std::string> m_arguments;
    std::unique_ptr<platform::CMutex> m_pRunOnce;
    IAgentFrontEnd& m_frontEnd;
    bool m_bNetworkStarted = false;
    int m_nExitCode = 0;
};

} // namespace ovt
