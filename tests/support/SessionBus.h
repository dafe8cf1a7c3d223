#pragma once

#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"

namespace ovt::test {

/**
 * A D-Bus session bus of the test's own: a dbus-daemon with a configuration of its own (no
 * service is activated from the machine's folders), listening in the folder the test gives it.
 * While it runs, DBUS_SESSION_BUS_ADDRESS names it for the test and for every child started
 * meanwhile; the daemon ends and the address is put back when the object ends.
 */
class CSessionBus
{
public:
    explicit CSessionBus(std::string folder);
    ~CSessionBus();
    CSessionBus(const CSessionBus&) = delete;
    CSessionBus& operator=(const CSessionBus&) = delete;

    bool Start(std::string* pError = nullptr);
    const std::string& Address() const { return m_strAddress; }

private:
    std::string m_strFolder;
    std::string m_strAddress;
    CChildProcess m_daemon;
    CScopedEnvironment m_environment;
};

} // namespace ovt::test
