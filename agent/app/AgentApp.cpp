#include "agent/app/AgentApp.h"

#include "agent/app/AgentCommandLineInfo.h"
#include "agent/app/LauncherInstallation.h"
#include "agent/update/UpdateSession.h"
#include "platform/FileOps.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "platform/Network.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

constexpr const char* kBrowserProgram = "ovt.exe";
constexpr const char* kRealBrowserProgram = "ovtex.exe";
constexpr const char* kLauncherProgram = "ovtx.exe";

} // namespace

CAgentApp::CAgentApp(std::vector<std::string> arguments, std::unique_ptr<platform::CMutex> runOnce,
                     IAgentFrontEnd& frontEnd)
    : m_arguments(std::move(arguments)), m_pRunOnce(std::move(runOnce)), m_frontEnd(frontEnd)
{}

CAgentApp::~CAgentApp()
{
    // The window uses the settings: it goes first.
    m_frontEnd.DestroyMainWindow();
}

bool CAgentApp::InitInstance()
{
    m_bNetworkStarted = platform::InitializeNetwork();
    if (!m_bNetworkStarted) {
        m_frontEnd.ShowSocketsFailure();
        m_nExitCode = kAgentExitCannotStart;
        return false;
    }
    m_settings.SetRegistryKey("Orvanta");
    m_settings.LoadSettings();
    m_settings.SaveSettings();

    CAgentCommandLineInfo commandLine;
    ParseCommandLine(m_arguments, commandLine);
    if (commandLine.m_bUninstall) {
        Uninstall();
        return false;
    }
    if (IsAnotherInstanceRunning())
        return false;
    CheckSettingsAndRemoveLeftovers();
    InstallLauncher();
    if (!m_frontEnd.CreateMainWindow(m_settings)) {
        m_nExitCode = kAgentExitCannotStart;
        return false;
    }
    return true;
}

void CAgentApp::Run()
{
    m_frontEnd.Run();
}

int CAgentApp::ExitInstance()
{
    m_frontEnd.DestroyMainWindow();
    if (m_bOwnsMutex)
        m_pRunOnce->Unlock();
    m_bOwnsMutex = false;
    if (m_bNetworkStarted)
        platform::ShutdownNetwork();
    m_bNetworkStarted = false;
    return m_nExitCode;
}

bool CAgentApp::IsAnotherInstanceRunning()
{
    if (!m_pRunOnce->TryLock())
        return true;
    m_bOwnsMutex = true;
    return false;
}

void CAgentApp::CheckSettingsAndRemoveLeftovers()
{
    m_settings.CanRecordDownload();
    if (!m_settings.m_strMainDir.empty()) {
        for (const char* program : {kBrowserProgram, kRealBrowserProgram})
            platform::RemoveTemporaryCopies(m_settings.GetMainDirPath(program));
    }
    RemoveLeftoverInstallers(m_settings);
}

void CAgentApp::InstallLauncher()
{
    const std::string launcherSource = m_settings.GetAgentDirPath(kLauncherProgram);
    if (launcherSource.empty())
        return;
    const std::string browser = m_settings.GetMainDirPath(kBrowserProgram);
    const std::string realBrowser = m_settings.GetMainDirPath(kRealBrowserProgram);

    const SLauncherFiles files{platform::PathExists(realBrowser), ExamineProgram(browser),
                               ExamineProgram(launcherSource)};
    switch (DecideLauncherInstall(files)) {
    case ELauncherInstallStep::CopyBrowserThenLauncher:
        if (platform::CopyFileExclusive(browser, realBrowser))
            platform::CopyFileReplace(launcherSource, browser);
        break;
    case ELauncherInstallStep::RefreshLauncher:
        platform::CopyFileReplace(launcherSource, browser);
        break;
    case ELauncherInstallStep::MoveBrowserAsideThenLauncher:
        MoveBrowserAside(browser, realBrowser, launcherSource);
        break;
    case ELauncherInstallStep::Nothing:
        break;
    }
}

void CAgentApp::MoveBrowserAside(const std::string& browser, const std::string& realBrowser,
                                 const std::string& launcherSource)
{
    // Copied rather than renamed, so that ovt.exe is a program at every moment.
    if (!platform::CopyFileReplace(browser, realBrowser)) {
        const std::string error = platform::DescribeLastFileError();
        Log(ELogLevel::Warning, lcAgent, "the new browser program %s cannot replace %s: %s; it stays where it is",
            browser.c_str(), realBrowser.c_str(), error.c_str());
        return;
    }
    Log(ELogLevel::Info, lcAgent, "the new browser program moved to %s", realBrowser.c_str());
    if (!platform::CopyFileReplace(launcherSource, browser)) {
        const std::string error = platform::DescribeLastFileError();
        Log(ELogLevel::Warning, lcAgent, "the launcher cannot replace %s: %s", browser.c_str(), error.c_str());
    }
}

void CAgentApp::Uninstall()
{
    const std::string browser = m_settings.GetMainDirPath(kBrowserProgram);
    const std::string realBrowser = m_settings.GetMainDirPath(kRealBrowserProgram);
    // A browser program in ovt.exe came from the browser's installer after the launcher was put
    // there: it is newer than ovtex.exe, and stays.
    if (ExamineProgram(browser).eKind == EProgramKind::Browser && platform::PathExists(realBrowser))
        platform::DeleteFile(realBrowser);
    else if (platform::CopyFileReplace(realBrowser, browser))
        platform::DeleteFile(realBrowser);
    platform::RemoveEmptyFolder(m_settings.GetDownloadPath(""));
    m_settings.DeleteSettings();
    if (const auto shutdown = platform::CEvent::Open(kShutdownEvent))
        shutdown->Set();
}

} // namespace ovt
