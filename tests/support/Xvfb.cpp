#include "tests/support/Xvfb.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace ovt::test {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);

bool Fail(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
    return false;
}

} // namespace

CXvfb::~CXvfb()
{
    Stop();
}

bool CXvfb::Start(EWindowManager windowManager, std::string* pError)
{
    Stop();
    if (!StartServer(pError))
        return false;
    if (windowManager == EWindowManager::Openbox && !StartOpenbox(pError)) {
        Stop();
        return false;
    }
    return true;
}

bool CXvfb::StartServer(std::string* pError)
{
    // -displayfd: the server takes the first free display number and writes it to its standard
    // output once it accepts connections. -noreset: without it the server resets whenever its last
    // client goes, and refuses connections meanwhile.
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    if (m_bNoReset)
        arguments.emplace_back("-noreset");
    if (!m_server.Start(arguments, "/dev/null"))
        return Fail(pError, "Xvfb cannot be started");
    const std::optional<std::string> number = m_server.ReadLine(kStartTimeout);
    if (!number || number->empty()) {
        m_server.Kill(SIGKILL);
        return Fail(pError, "Xvfb did not report a display");
    }
    m_strDisplay = ":" + *number;
    const char* previous = std::getenv("DISPLAY");
    m_savedDisplay = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("DISPLAY", m_strDisplay.c_str(), 1);
    return true;
}

bool CXvfb::StartOpenbox(std::string* pError)
{
    // openbox runs its start-up command once it manages the screen; the line it prints says so.
    // Before it openbox may print notes of its own (about missing configuration files, say).
    if (!m_windowManager.Start({"openbox", "--sm-disable", "--startup", "echo ready"}, "/dev/null"))
        return Fail(pError, "openbox cannot be started");
    for (;;) {
        const std::optional<std::string> line = m_windowManager.ReadLine(kStartTimeout);
        if (!line)
            return Fail(pError, "openbox did not come up");
        if (*line == "ready")
            break;
    }
    m_bWindowManager = true;
    return true;
}

void CXvfb::Stop()
{
    // SIGTERM lets the server remove its lock file and socket.
    m_windowManager.Kill(SIGTERM);
    m_server.Kill(SIGTERM);
    m_bWindowManager = false;
    m_strDisplay.clear();
    if (m_savedDisplay) {
        if (*m_savedDisplay)
            setenv("DISPLAY", (*m_savedDisplay)->c_str(), 1);
        else
            unsetenv("DISPLAY");
        m_savedDisplay.reset();
    }
}

} // namespace ovt::test
