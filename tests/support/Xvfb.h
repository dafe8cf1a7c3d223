#pragma once

#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"

namespace ovt::test {

/**
 * An X server of a test's own: Xvfb on a display number that the server picks itself among the free
 * ones (so tests that run in parallel never collide), reachable through its local socket only,
 * optionally with the openbox window manager. While it runs, DISPLAY names it, for the test and for
 * every process started meanwhile; Stop, or the end of the object, ends the window manager and the
 * server and gives DISPLAY its previous value back.
 */
class CXvfb
{
public:
    enum class EWindowManager
    {
        None,
        Openbox,
    };

    CXvfb() = default;
    ~CXvfb();
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    /** Starts the server and, when asked, the window manager, and returns once both are ready:
     *  the server accepts connections, the window manager manages the screen. @return false (and
     *  why) when one of them did not start; nothing is left running then. */
    bool Start(EWindowManager windowManager = EWindowManager::None, std::string* pError = nullptr);
    /** Makes the next Start run a server that resets whenever its last client goes (and refuses
     *  connections meanwhile), as a display with no other clients does. */
    void ResetWhenLastClientLeaves() { m_bNoReset = false; }
    /** Ends the window manager and the server; harmless when they do not run. */
    void Stop();

    /** The display's name, ":<number>"; empty while the server does not run. */
    const std::string& DisplayName() const { return m_strDisplay; }
    bool HasWindowManager() const { return m_bWindowManager; }

private:
    bool StartServer(std::string* pError);
    bool StartOpenbox(std::string* pError);

    CChildProcess m_server;
    CChildProcess m_windowManager;
    std::string m_strDisplay;
    bool m_bWindowManager = false;
    bool m_bNoReset = true;
    std::optional<std::optional<std::string>> m_savedDisplay; ///< DISPLAY before Start, once set
};

} // namespace ovt::test
