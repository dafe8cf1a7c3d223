/*
 * Fills a sandbox with a sample browser, its ini file and an agent folder, and counts browser
 * starts from the log that the sample script appends to.
 */
#include "tests/support/Installation.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace ovt::test {

// Only a reference is kept, so the sandbox must outlive this object.
CInstallation::CInstallation(const CSandbox& sandbox) : m_sandbox(sandbox)
{
    m_sandbox.MakeFolder("home/orvanta");
    m_sandbox.MakeFolder("agent");
    m_sandbox.WriteFile("browser/ovt.exe", SampleBrowser(BrowserStartsLog()), 0755);
    WriteOvtIni(BrowserDir(), UserDir());
}

std::string CInstallation::SampleBrowser(const std::string& startsLog)
{
    return "#!/bin/sh\n# sample browser\necho \"started $#\" >> '" + startsLog + "'\n";
}

void CInstallation::WriteOvtIni(const std::string& mainDir, const std::string& userDir) const
{
    m_sandbox.WriteFile("home/.config/ovt.ini",
                        "[INSTALL]\nMAINDIR=" + mainDir + "\n[USER PREFS]\nORVANTA DIRECTORY=" + userDir + "\n");
}

void CInstallation::CopyIntoAgentDir(const std::string& program, const std::string& name) const
{
    // Throws when the copy fails.
    fs::copy_file(program, fs::path(AgentDir()) / name, fs::copy_options::overwrite_existing);
}

int CInstallation::BrowserStarts() const
{
    // Each start appends one newline, so newlines count starts; without a log the answer is 0.
    const auto log = CSandbox::ReadFile(BrowserStartsLog());
    return log ? static_cast<int>(std::count(log->begin(), log->end(), '\n')) : 0;
}

} // namespace ovt::test
