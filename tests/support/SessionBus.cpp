/*
 * Writes a configuration for dbus-daemon, starts the daemon with it and reads the address it
 * prints. Only then is the address put into the environment, so a failed Start() leaves the
 * variable as it was. The scoped environment restores it when the object goes.
 */
#include "tests/support/SessionBus.h"

#include <filesystem>
#include <fstream>
#include <utility>

namespace ovt::test {

namespace {

/** A session bus that lets every client own any name and talk to any other, as a desktop's does,
 *  and starts no service by itself. */
std::string BusConfiguration(const std::string& socketPath)
{
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socketPath + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

bool Fail(std::string* pError, const std::string& error)
{
    if (pError)
        *pError = error;
    return false;
}

} // namespace

CSessionBus::CSessionBus(std::string folder) : m_strFolder(std::move(folder)) {}

CSessionBus::~CSessionBus()
{
    // The members are destroyed after this body, so the daemon gets its signal before the old
    // address returns.
    m_daemon.Kill(15);
}

bool CSessionBus::Start(std::string* pError)
{
    std::filesystem::create_directories(m_strFolder);
    const std::string configPath = m_strFolder + "/session-bus.conf";
    // The temporary stream closes here, so the file is complete before the daemon reads it.
    std::ofstream(configPath, std::ios::trunc) << BusConfiguration(m_strFolder + "/session-bus");
    // With --nofork the child started here stays the bus itself, so m_daemon can end it.
    // --print-address=1 sends the address to standard output, where ReadLine() picks it up.
    if (!m_daemon.Start({"dbus-daemon", "--config-file=" + configPath, "--nofork", "--print-address=1"},
                        m_strFolder + "/session-bus.err"))
        return Fail(pError, "dbus-daemon cannot be started");
    const auto address = m_daemon.ReadLine(std::chrono::seconds(20));
    if (!address || address->empty())
        return Fail(pError, "dbus-daemon gave no address");
    m_strAddress = *address;
    m_environment.Set("DBUS_SESSION_BUS_ADDRESS", m_strAddress);
    return true;
}

} // namespace ovt::test
