#pragma once

#include <string>

#include "tests/support/Sandbox.h"

namespace ovt::test {

/**
 * A browser and agent installation inside a sandbox, laid out as a user's would be:
 *
 *   home/.config/ovt.ini   [INSTALL] MAINDIR=<root>/browser, [USER PREFS] ORVANTA DIRECTORY=<root>/home/orvanta
 *   browser/ovt.exe        a sample browser: a script that appends a line to <root>/browser-starts.log
 *   agent/                 the agent's folder
 */
class CInstallation
{
public:
    explicit CInstallation(const CSandbox& sandbox);

    std::string BrowserDir() const { return m_sandbox.Path("browser"); }
    std::string BrowserProgram() const { return m_sandbox.Path("browser/ovt.exe"); }
    std::string RealBrowserProgram() const { return m_sandbox.Path("browser/ovtex.exe"); }
    std::string UserDir() const { return m_sandbox.Path("home/orvanta"); }
    std::string DownloadDir() const { return m_sandbox.Path("home/orvanta/OVTHotlist"); }
    std::string AgentDir() const { return m_sandbox.Path("agent"); }
    std::string AgentProgram() const { return m_sandbox.Path("agent/OVTHotlist.exe"); }
    std::string LauncherSource() const { return m_sandbox.Path("agent/ovtx.exe"); }
    std::string SettingsFile() const { return m_sandbox.Path("home/.config/Orvanta/OVTHotlist.conf"); }
    std::string BrowserStartsLog() const { return m_sandbox.Path("browser-starts.log"); }

    /** The sample browser program's content. */
    static std::string SampleBrowser(const std::string& startsLog);

    /** Writes ovt.ini with the given values (the defaults above when not given). */
    void WriteOvtIni(const std::string& mainDir, const std::string& userDir) const;
    /** Copies a program into the agent's folder under the given name. */
    void CopyIntoAgentDir(const std::string& program, const std::string& name) const;
    /** How often the sample browser was started. */
    int BrowserStarts() const;

private:
    const CSandbox& m_sandbox;
};

} // namespace ovt::test
