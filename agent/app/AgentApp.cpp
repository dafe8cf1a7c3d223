#include "agent/app/AgentApp.h"

#include "agent/app/AgentCommandLineInfo.h"
#include "agent/app/LauncherInstallation.h"
#include "agent/update/UpdateSession.h"
#include "platform/FileOps.h"
#include "platform/LinkCopy.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "platform/Network.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

constexpr const char* kBrowserProgram = "ovt.exe";
constexpr const char* kRealBrowserProgram = "ovtex.exe";
constexpr const char* kLauncherProgram = "ovtx.exe";

/** Says that neither of the browser folder's programs is the browser, and why ovtex.exe is not. */
void ReportBrowserNowhere(const std::string& browser, const std::string& realBrowser)
{
    const bool bLauncher = ExamineProgram(realBrowser).eKind == EProgramKind::Launcher;
    const std::string why = bLauncher ? "it is a launcher too" : platform::DescribeLastFileError();
    Log(ELogLevel::Warning, lcAgent,
        "the browser program is nowhere: %s is the launcher and %s is not the browser (%s); the browser must be "
        "installed again",
        browser.c_str(), realBrowser.c_str(), why.c_str());
}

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
    // Without MAINDIR the browser's folder is unknown; the current folder is none of the browser's.
    if (launcherSource.empty() || m_settings.m_strMainDir.empty())
        return;
    const std::string browser = m_settings.GetMainDirPath(kBrowserProgram);
    const std::string realBrowser = m_settings.GetMainDirPath(kRealBrowserProgram);

    SLauncherFiles files{platform::PathExists(realBrowser), ExamineProgram(browser), ExamineProgram(launcherSource)};
    // What ovtex.exe holds matters only beside a launcher in ovt.exe; the browser is not read for nothing.
    if (files.bRealBrowserExists && files.browserProgram.eKind == EProgramKind::Launcher)
        files.eRealBrowser = ExamineProgram(realBrowser).eKind;
    switch (DecideLauncherInstall(files)) {
    case ELauncherInstallStep::CopyBrowserThenLauncher:
        if (PutBrowserAside(browser, realBrowser, platform::ECopyTarget::MustBeNew))
            PlaceLauncher(launcherSource, browser);
        break;
    case ELauncherInstallStep::RefreshLauncher:
        PlaceLauncher(launcherSource, browser);
        break;
    case ELauncherInstallStep::MoveBrowserAsideThenLauncher:
        if (PutBrowserAside(browser, realBrowser, platform::ECopyTarget::Replace))
            PlaceLauncher(launcherSource, browser);
        break;
    case ELauncherInstallStep::BrowserNowhere:
        ReportBrowserNowhere(browser, realBrowser);
        break;
    case ELauncherInstallStep::Nothing:
        break;
    }
}

bool CAgentApp::PutBrowserAside(const std::string& browser, const std::string& realBrowser,
                                platform::ECopyTarget eTarget)
{
    // Copied rather than renamed, so that ovt.exe is a program at every moment. A link stays a link:
    // the browser's program it leads to is upgraded where it lies, and ovtex.exe must follow.
    if (platform::CopyFileOrLink(browser, realBrowser, eTarget)) {
        Log(ELogLevel::Info, lcAgent, "the browser program %s went aside to %s", browser.c_str(), realBrowser.c_str());
        return true;
    }
    const std::string error = platform::DescribeLastFileError();
    Log(ELogLevel::Warning, lcAgent, "the browser program %s cannot %s %s: %s; it stays where it is", browser.c_str(),
        eTarget == platform::ECopyTarget::Replace ? "replace" : "be copied to", realBrowser.c_str(), error.c_str());
    return false;
}

void CAgentApp::PlaceLauncher(const std::string& launcherSource, const std::string& browser)
{
    if (platform::CopyFileReplace(launcherSource, browser))
        return;
    const std::string error = platform::DescribeLastFileError();
    Log(ELogLevel::Warning, lcAgent, "the launcher %s cannot replace %s: %s", launcherSource.c_str(), browser.c_str(),
        error.c_str());
}

void CAgentApp::Uninstall()
{
    // Empty folders of ovt.ini would name places in the current folder: nothing is touched there.
    if (!m_settings.m_strMainDir.empty())
        RestoreBrowser();
    if (!m_settings.m_strOrvantaDirectory.empty())
        platform::RemoveEmptyFolder(m_settings.GetDownloadPath(""));
    m_settings.DeleteSettings();
    if (const auto shutdown = platform::CEvent::Open(kShutdownEvent))
        shutdown->Set();
}

void CAgentApp::RestoreBrowser()
{
    const std::string browser = m_settings.GetMainDirPath(kBrowserProgram);
    const std::string realBrowser = m_settings.GetMainDirPath(kRealBrowserProgram);
    // A browser program in ovt.exe came from the browser's installer after the launcher was put
    // there: it is newer than ovtex.exe, and stays.
    if (ExamineProgram(browser).eKind == EProgramKind::Browser && platform::PathExists(realBrowser))
        platform::DeleteFile(realBrowser);
    else if (platform::CopyFileOrLink(realBrowser, browser, platform::ECopyTarget::Replace))
        platform::DeleteFile(realBrowser);
}

} // namespace ovt
