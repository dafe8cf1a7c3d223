#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/AgentStartPauses.h"
#include "shared/LauncherSettings.h"

namespace ovt {

namespace platform {
class CEvent;
class CMutex;
} // namespace platform

/**
 * The launcher, installed in place of the browser's program: every start of the browser runs its
 * one sequence. It brings a running browser to the front instead of starting another; otherwise it
 * makes sure the agent runs, asks the agent for an update when one is due and waits until the agent
 * is done, then starts the real browser. It has no window and no message loop.
 */
class CLauncherApp
{
public:
    /** The word every title of the browser's windows begins with. */
    static constexpr const char* kProductWord = "Orvanta";

    /**
     * pRunOnce: the program's "OVTXRunOnce" mutex, made before anything else, not owned; null when
     * the folder of the named objects is unusable: the launcher then cannot reach the agent and only
     * starts the browser. arguments: the launcher's own arguments, which the browser gets unchanged.
     * agentStartWait: how long an agent the launcher starts is given to come up.
     */
    explicit CLauncherApp(platform::CMutex* pRunOnce, std::vector<std::string> arguments = {},
                          std::chrono::microseconds agentStartWait = CAgentStartPauses::kTotalWait);
    ~CLauncherApp();
    CLauncherApp(const CLauncherApp&) = delete;
    CLauncherApp& operator=(const CLauncherApp&) = delete;

    /** Runs the whole sequence; always false: the program ends without a message loop. */
    bool InitInstance();

    /** True when the launcher must not run its start sequence: another launcher runs, or a browser
     *  window was found (and brought to the front; the mutex is then held until the process ends). */
    bool IsAnotherInstanceRunning();
    /** True when a top-level window whose title begins with kProductWord exists; it has then been
     *  brought to the front. */
    bool FindBrowserWindow();
    /** From the check of the browser's folder to the start of the browser. */
    void RunStartSequence();
    /** Starts the agent with its path as the only argument; true when it was started. */
    bool StartAgent();
    /** The agent's program: in InstallDir; where that is empty, the first that exists of the one
     *  beside the launcher's own program and the one in the installed agent folder. Empty when
     *  there is none. */
    std::string AgentProgramPath() const;
    /** Starts the real browser with the launcher's arguments; true when it was started. A program
     *  there that is no browser (missing, unreadable, or a launcher, which would start itself again
     *  and again) is never started: the user learns that the installation is invalid, the log why. */
    bool StartBrowser();

    /** The current time as the settings keep times: seconds since 1970 UTC. */
    static std::int64_t CurrentTime();
    /** Whether the agent is to be asked for an update, at the time now. */
    bool IsUpdateDue(std::int64_t nNow = CurrentTime()) const;
    /** Whether UpdateInterval days have passed since LastUpdateTime, at the time now; also when
     *  LastUpdateTime lies after now or before 1970. */
    bool IsIntervalElapsed(std::int64_t nNow = CurrentTime()) const;

    CLauncherSettings m_settings; ///< the launcher's view of the agent's settings
    // The answer event "OVTAutoUpdateDone" is held by RequestUpdateAndWait for exactly the length
    // of a request, so it has no member here.
    bool m_bOwnsMutex = false;
    bool m_bBrowserWindowFound = false;              ///< IsAnotherInstanceRunning found a browser window
    std::unique_ptr<platform::CEvent> m_hAutoUpdate; ///< "OVTAutoUpdate" while the sequence uses it
    std::string m_strBrowserPath;                    ///< the real browser, ovtex.exe in MAINDIR

private:
    /** Sets m_strBrowserPath from MAINDIR; false, after telling the user, when MAINDIR is empty. */
    bool LocateBrowser();
    /** Asks the agent for an update when one is due and waits for its answer; starts the agent
     *  first when it does not run, and tells the user when it does not come up. */
    void UpdateThroughAgent();
    /** Opens "OVTAutoUpdate"; when that fails, starts the agent and tries again after each pause
     *  of CAgentStartPauses, for the agent's start wait in all. */
    void OpenAgentEvent();
    /** A browser runs already: it takes what the user opened from a start of its own. */
    void PassArgumentsToRunningBrowser();
    void ShowMessage(const std::string& text, const std::string& title) const;

    platform::CMutex* m_pRunOnce;
    std::vector<std::string> m_arguments;
    std::chrono::microseconds m_agentStartWait;
};

} // namespace ovt
