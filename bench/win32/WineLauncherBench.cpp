// What the launcher adds to a browser start on Windows, run under Wine. In one run a stand-in
// browser is started N times by a bare program that only starts it (BareStarter.c) and N times
// through the launcher, installed as the agent installs it, with the agent running (its event is
// there) and no update due: the launcher's normal path. The two take turns. A start counts from
// the starter's start until the browser has started (the stand-in browser, this program again,
// signals an event). Prints both medians, the ratio and the added time.
//
//   bench/wine_launcher_bench.sh [N]    builds nothing; runs this in the build's Wine prefix
//   bench_wine_launcher.exe [N]         N starts per variant (default 100)
//
// It writes the launcher's settings (registry) and ovt.ini (the Windows folder) of the Wine prefix
// it runs in, and removes them at the end: run it in the build's own prefix only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"
#include "shared/OvtIni.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"
// clang-format off
#include "platform/win32/WinApi.h"
// clang-format on

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ovt::platform::CEvent;

constexpr const char* kBrowserRole = "OVT_BENCH_BROWSER_EVENT"; // set: this process is the browser
constexpr const char* kBrowserStartedEvent = "OVTBenchBrowserStarted";
constexpr int kWarmUpStarts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(20);

/** Starts the command line; its process handle, or null. */
HANDLE Start(std::string commandLine)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

/** Milliseconds from the start of the command line until the browser has started; negative when
 *  it failed. Returns once the starter has ended, so that starts never overlap. */
double TimeStart(const std::string& commandLine, CEvent& browserStarted)
{
    browserStarted.Reset();
    const auto start = Clock::now();
    const HANDLE starter = Start(commandLine);
    if (!starter)
        return -1;
    const bool bStarted = browserStarted.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout));
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    WaitForSingleObject(starter, INFINITE);
    CloseHandle(starter);
    return bStarted ? milliseconds : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

std::string OvtIniPath()
{
    char folder[MAX_PATH] = {};
    GetWindowsDirectoryA(folder, MAX_PATH);
    return std::string(folder) + "\\" + ovt::kOvtIniName;
}

/** The browser, the agent's folder and the settings as the agent leaves them, no update due;
 *  removed when the object ends. */
class CInstallation
{
public:
    explicit CInstallation(const fs::path& root) : m_root(root)
    {
        fs::create_directories(Browser().parent_path());
        fs::copy_file(OVT_LAUNCHER_EXE, Launcher());
        fs::copy_file(OwnPath(), Browser());
        fs::copy_file(OVT_BARE_STARTER_EXE, BareStarter());
        WritePrivateProfileStringA(ovt::kInstallSection, ovt::kMainDirKey, Browser().parent_path().string().c_str(),
                                   OvtIniPath().c_str());
        ovt::CSettingsStore store("Orvanta", ovt::kProfileName);
        store.WriteNumber(ovt::kEnableAutoUpdateValue, 0);
        store.WriteString(ovt::kLastDownloadFileValue, (root / "020813-update.exe").string());
        store.WriteString(ovt::kInstallDirValue, root.string());
        store.Flush();
    }
    ~CInstallation()
    {
        ovt::CSettingsStore("Orvanta", ovt::kProfileName).DeleteAll();
        fs::remove(OvtIniPath());
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    CInstallation(const CInstallation&) = delete;
    CInstallation& operator=(const CInstallation&) = delete;

    fs::path Launcher() const { return m_root / "browser" / "ovt.exe"; }
    fs::path Browser() const { return m_root / "browser" / "ovtex.exe"; }
    fs::path BareStarter() const { return m_root / "bare.exe"; }

private:
    static fs::path OwnPath()
    {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        return path;
    }

    fs::path m_root;
};

int RunBenchmark(int starts)
{
    const fs::path root = fs::temp_directory_path() / ("ovt-bench-" + std::to_string(GetCurrentProcessId()));
    const CInstallation installation(root);
    // The agent runs: the launcher finds its event and goes on at once.
    const auto agentRuns = CEvent::Create(ovt::kAutoUpdateEvent);
    const auto browserStarted = CEvent::Create(kBrowserStartedEvent);
    if (!agentRuns || !browserStarted || !SetEnvironmentVariableA(kBrowserRole, kBrowserStartedEvent))
        return 1;

    const std::string bare = Quoted(installation.BareStarter()) + " " + Quoted(installation.Browser());
    const std::string launcher = Quoted(installation.Launcher());
    std::vector<double> bareTimes, launcherTimes;
    for (int i = -kWarmUpStarts; i < starts; ++i) {
        const double bareTime = TimeStart(bare, *browserStarted);
        const double launcherTime = TimeStart(launcher, *browserStarted);
        if (bareTime < 0 || launcherTime < 0) {
            std::fprintf(stderr, "a start failed (bare %.1f ms, launcher %.1f ms)\n", bareTime, launcherTime);
            return 1;
        }
        if (i >= 0) {
            bareTimes.push_back(bareTime);
            launcherTimes.push_back(launcherTime);
        }
    }
    const double bareMedian = Median(bareTimes);
    const double launcherMedian = Median(launcherTimes);
    std::printf("starts per variant: %d\n", starts);
    std::printf("bare starter, median:  %.2f ms\n", bareMedian);
    std::printf("launcher, median:      %.2f ms\n", launcherMedian);
    std::printf("ratio launcher / bare: %.2f\n", launcherMedian / bareMedian);
    std::printf("added by the launcher: %.2f ms\n", launcherMedian - bareMedian);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Started as the browser: say so and end.
    if (const char* event = std::getenv(kBrowserRole)) {
        if (const auto started = CEvent::Open(event))
            started->Set();
        return 0;
    }
    return RunBenchmark(argc > 1 ? std::max(1, std::atoi(argv[1])) : 100);
}
