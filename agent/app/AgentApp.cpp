#include "agent/app/AgentApp.h"

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QLoggingCategory>

#include "agent/app/AgentCommandLineInfo.h"
#include "agent/app/LauncherInstallation.h"
#include "agent/app/MainFrame.h"
#include "agent/app/Translation.h"
#include "agent/res/IconTable.h"
#include "agent/res/StringTable.h"
#include "agent/ui/MessageBox.h"
#include "platform/Display.h"
#include "platform/FileOps.h"
#include "platform/NamedObjects.h"
#include "platform/Network.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

Q_LOGGING_CATEGORY(lcAgent, "ovt.agent")

constexpr const char* kAppTitle = "OVTHotlist";
constexpr const char* kDesktopFileName = "orvanta-ovthotlist";
constexpr const char* kBrowserProgram = "ovt.exe";
constexpr const char* kRealBrowserProgram = "ovtex.exe";
constexpr const char* kLauncherProgram = "ovtx.exe";

} // namespace

CAgentApp::CAgentApp(int& argc, char** argv, std::unique_ptr<platform::CMutex> runOnce)
    : m_argc(argc), m_argv(argv), m_arguments(argv, argv + argc), m_pRunOnce(std::move(runOnce))
{}

CAgentApp::~CAgentApp()
{
    m_pMainWnd.reset();
    m_pApplication.reset();
}

bool CAgentApp::InitInstance()
{
    m_bNetworkStarted = platform::InitializeNetwork();
    if (!m_bNetworkStarted) {
        ShowSocketsFailure();
        m_nExitCode = kAgentExitCannotStart;
        return false;
    }
    SetRegistryKey("Orvanta");
    LoadSettings();
    SaveSettings();

    CAgentCommandLineInfo commandLine;
    ParseCommandLine(m_arguments, commandLine);
    if (commandLine.m_bUninstall) {
        Uninstall();
        return false;
    }
    if (IsAnotherInstanceRunning())
        return false;
    InstallLauncher();
    if (!CreateMainWindow()) {
        m_nExitCode = kAgentExitCannotStart;
        return false;
    }
    return true;
}

void CAgentApp::Run()
{
    GuiApplication().exec();
}

int CAgentApp::ExitInstance()
{
    m_pMainWnd.reset();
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

void CAgentApp::InstallLauncher()
{
    const std::string launcherSource = GetAgentDirPath(kLauncherProgram);
    if (launcherSource.empty())
        return;
    const std::string browser = GetMainDirPath(kBrowserProgram);
    const std::string realBrowser = GetMainDirPath(kRealBrowserProgram);

    const SLauncherFiles files{platform::PathExists(realBrowser), platform::GetFileCreationTime(browser),
                               platform::GetFileCreationTime(launcherSource), ExamineProgram(browser)};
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
        const int error = errno;
        qCWarning(lcAgent).nospace() << "the new browser program " << browser.c_str() << " cannot replace "
                                     << realBrowser.c_str() << ": " << std::strerror(error) << "; it stays where it is";
        return;
    }
    qCInfo(lcAgent) << "the new browser program moved to" << realBrowser.c_str();
    if (!platform::CopyFileReplace(launcherSource, browser)) {
        const int error = errno;
        qCWarning(lcAgent).nospace() << "the launcher cannot replace " << browser.c_str() << ": "
                                     << std::strerror(error);
    }
}

void CAgentApp::Uninstall()
{
    const std::string browser = GetMainDirPath(kBrowserProgram);
    const std::string realBrowser = GetMainDirPath(kRealBrowserProgram);
    // A browser program in ovt.exe came from the browser's installer after the launcher was put
    // there: it is newer than ovtex.exe, and stays.
    if (ExamineProgram(browser) == EProgramKind::Browser && platform::PathExists(realBrowser))
        platform::DeleteFile(realBrowser);
    else if (platform::CopyFileReplace(realBrowser, browser))
        platform::DeleteFile(realBrowser);
    platform::RemoveEmptyFolder(GetDownloadPath(""));
    DeleteSettings();
    if (const auto shutdown = platform::CEvent::Open(kShutdownEvent))
        shutdown->Set();
}

QApplication& CAgentApp::GuiApplication()
{
    if (!m_pApplication) {
        m_pApplication = std::make_unique<QApplication>(m_argc, m_argv);
        QApplication::setApplicationName(kAppTitle);
        // Dialogs and boxes are grouped under the agent's desktop entry and drawn with its icon.
        QGuiApplication::setDesktopFileName(kDesktopFileName);
        QApplication::setWindowIcon(res::LoadIcon(res::IDR_TRAYMENU));
        InstallAgentTranslation(*m_pApplication, AgentTranslationsFolder());
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return *m_pApplication;
}

bool CAgentApp::CreateMainWindow()
{
    if (!platform::CanOpenDisplay()) {
        qCWarning(lcAgent) << "no display to show the agent on";
        return false;
    }
    GuiApplication();
    m_pMainWnd = std::make_unique<CMainFrame>(*this);
    QObject::connect(m_pMainWnd.get(), &CMainFrame::Closed, m_pApplication.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!m_pMainWnd->Create()) {
        qCWarning(lcAgent) << "the agent's main window or tray icon cannot be made";
        m_pMainWnd.reset();
        return false;
    }
    return true;
}

void CAgentApp::ShowSocketsFailure()
{
    if (!platform::CanOpenDisplay()) {
        qCCritical(lcAgent) << "Windows sockets initialization failed.";
        return;
    }
    GuiApplication();
    ui::ShowMessageBox({res::LoadString(res::IDS_SOCKETS_INIT_FAILED), kAppTitle, ui::SMessageBox::EButtons::Ok,
                        ui::SMessageBox::EIcon::Exclamation, false});
}

} // namespace ovt
