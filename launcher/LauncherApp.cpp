#include "launcher/LauncherApp.h"

#include <ctime>
#include <thread>
#include <utility>

#include "launcher/AgentStartPauses.h"
#include "launcher/LauncherMessage.h"
#include "platform/FileOps.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/WindowSearch.h"
#include "shared/ObjectNames.h"
#include "shared/Paths.h"
#include "shared/ProgramFile.h"
#include "shared/UpdateRequest.h"

namespace ovt {

namespace {

constexpr const char* kAgentProgram = "OVTHotlist.exe";
constexpr const char* kRealBrowserProgram = "ovtex.exe";

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr const char* kInvalidInstallation = "OVT installation invalid. Please reinstall Orvanta.";

/** What keeps the program at path from being started as the browser; empty when nothing does. */
std::string WhyNotABrowser(const std::string& path)
{
    switch (ExamineProgram(path).eKind) {
    case EProgramKind::Browser:
        return {};
    case EProgramKind::Launcher:
        // Started, it would find itself in the browser's place and start itself again.
        return "it is a launcher, not the browser";
    case EProgramKind::Unreadable:
        break;
    }
    return platform::DescribeLastFileError();
}

} // namespace

CLauncherApp::CLauncherApp(platform::CMutex* pRunOnce, std::vector<std::string> arguments,
                           std::chrono::microseconds agentStartWait)
    : m_pRunOnce(pRunOnce), m_arguments(std::move(arguments)), m_agentStartWait(agentStartWait)
{}

CLauncherApp::~CLauncherApp() = default;

bool CLauncherApp::InitInstance()
{
    if (IsAnotherInstanceRunning()) {
        // Whatever the user opened must not be lost: a link clicked elsewhere, "Open with".
        if (m_bBrowserWindowFound && !m_arguments.empty())
            PassArgumentsToRunningBrowser();
        return false;
    }
    m_settings.SetRegistryProfile("Orvanta", "OVTHotlist");
    m_settings.ReadSettings();
    RunStartSequence();
    if (m_pRunOnce)
        m_pRunOnce->Unlock();
    m_bOwnsMutex = false;
    return false;
}

bool CLauncherApp::IsAnotherInstanceRunning()
{
    // Without the mutex no other launcher can be seen; the window search still applies.
    if (m_pRunOnce && !m_pRunOnce->TryLock())
        return true;
    if (FindBrowserWindow()) {
        m_bBrowserWindowFound = true;
        return true;
    }
    m_bOwnsMutex = m_pRunOnce != nullptr;
    return false;
}

bool CLauncherApp::FindBrowserWindow()
{
    return platform::FindAndActivateWindow(kProductWord);
}

void CLauncherApp::RunStartSequence()
{
    if (!LocateBrowser())
        return;
    // Without the folder of the named objects the agent cannot be reached (main has said why).
    if (m_pRunOnce)
        UpdateThroughAgent();
    StartBrowser();
}

bool CLauncherApp::LocateBrowser()
{
    if (m_settings.m_strMainDir.empty()) {
        ShowMessage(kInvalidInstallation, "Orvanta");
        return false;
    }
    m_strBrowserPath = JoinPath(m_settings.m_strMainDir, kRealBrowserProgram);
    return true;
}

void CLauncherApp::UpdateThroughAgent()
{
    OpenAgentEvent();
    if (!m_hAutoUpdate) {
        ShowMessage("Error launching Navrail.", "Error");
        return;
    }
    // The wait ends with the agent's answer, or when the agent has gone without one.
    if (IsUpdateDue())
        RequestUpdateAndWait(*m_hAutoUpdate);
    m_hAutoUpdate.reset();
}

void CLauncherApp::PassArgumentsToRunningBrowser()
{
    // No update request: the browser runs, so this is no browser start in the sense of the rule.
    m_settings.SetRegistryProfile("Orvanta", "OVTHotlist");
    m_settings.ReadSettings();
    if (LocateBrowser())
        StartBrowser();
}

void CLauncherApp::OpenAgentEvent()
{
    m_hAutoUpdate = platform::CEvent::Open(kAutoUpdateEvent);
    if (m_hAutoUpdate)
        return;
    StartAgent();
    // The agent cannot tell that it is up; its events appearing is the sign.
    CAgentStartPauses pauses(m_agentStartWait);
    while (!m_hAutoUpdate) {
        const auto pause = pauses.Next();
        if (!pause)
            return;
        std::this_thread::sleep_for(*pause);
        m_hAutoUpdate = platform::CEvent::Open(kAutoUpdateEvent);
    }
}

bool CLauncherApp::StartAgent()
{
    const std::string agent = AgentProgramPath();
    return !agent.empty() && platform::StartProgram(agent);
}

std::string CLauncherApp::AgentProgramPath() const
{
    if (!m_settings.m_strInstallDir.empty())
        return JoinPath(m_settings.m_strInstallDir, kAgentProgram);
    // Never the bare name: the system would look for it in the current folder (Windows) or on PATH,
    // where anybody may have put a program of that name.
    for (const std::string& folder :
         {FolderOf(platform::GetOwnExecutablePath()), std::string(OVT_INSTALLED_AGENT_DIR)}) {
        const std::string path = JoinPath(folder, kAgentProgram);
        if (!folder.empty() && platform::PathExists(path))
            return path;
    }
    return {};
}

bool CLauncherApp::StartBrowser()
{
    // Checked only now: the update run before may have repaired the browser's installation.
    const std::string whyNot = WhyNotABrowser(m_strBrowserPath);
    if (!whyNot.empty()) {
        Log(ELogLevel::Warning, lcLauncher, "the browser program %s cannot be started: %s", m_strBrowserPath.c_str(),
            whyNot.c_str());
        ShowMessage(kInvalidInstallation, "Orvanta");
        return false;
    }
    // Never through a shell: each argument arrives as the user's program gave it.
    return platform::StartProgramWithArguments(m_strBrowserPath, m_arguments);
}

std::int64_t CLauncherApp::CurrentTime()
{
    return std::time(nullptr);
}

bool CLauncherApp::IsUpdateDue(std::int64_t nNow) const
{
    const bool bEveryStart = m_settings.m_bEnableAutoUpdate && m_settings.m_nUpdateChoice == 0;
    // The first start after installation asks even with automatic updating off; the agent then
    // answers at once without an update run.
    const bool bNeverInstalled = m_settings.m_strLastDownloadFile.empty();
    const bool bIntervalDue =
        m_settings.m_bEnableAutoUpdate && m_settings.m_nUpdateChoice == 1 && IsIntervalElapsed(nNow);
    return bEveryStart || bNeverInstalled || bIntervalDue;
}

bool CLauncherApp::IsIntervalElapsed(std::int64_t nNow) const
{
    const std::int64_t recorded = m_settings.m_nLastUpdateTime;
    if (recorded == 0)
        return false;
    // No update ran after now or before 1970: the clock was wrong when it was recorded, or the value
    // was edited. Counting the interval from such a time could make the wait last for ever.
    if (recorded < 0 || recorded > nNow)
        return true;
    return (nNow - recorded) / kSecondsPerDay >= m_settings.m_nUpdateInterval;
}

void CLauncherApp::ShowMessage(const std::string& text, const std::string& title) const
{
    // The module lies beside the launcher in the agent's folder; installed in the browser's folder,
    // the launcher finds it through InstallDir, or where the build meant the agent's folder to be
    // when InstallDir is empty or out of date.
    ShowLauncherMessage(
        text, title, {FolderOf(platform::GetOwnExecutablePath()), m_settings.m_strInstallDir, OVT_INSTALLED_AGENT_DIR});
}

} // namespace ovt
