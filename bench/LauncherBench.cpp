// What the launcher adds to a browser start. In one run the sample browser is started N times
// directly, N times through a bare C program that only starts it (the least any launcher does) and
// N times through the launcher, the agent running and no update due (the launcher's normal path),
// the variants taking turns. A start counts until the browser has ended: the started program's
// standard output is a pipe, whose end of file comes once every process holding it (the launcher
// and the browser it started) has ended. Prints the medians, the ratios to the direct start and to
// the bare C program, and the added time.
//
// Two more variants show what the launcher saves by keeping Qt off its normal path, and what a
// desktop costs it: the same launcher linked with Qt Widgets (the libraries load at every start even
// when no box is shown), and the launcher on an X display (Xvfb), where it searches the windows
// before it goes on.
//
// Then the cold start: no agent runs, so the launcher starts it and waits until its events are
// there before it starts the browser. Taking turns with it, the agent is started alone and timed
// until its events are there, as bench_agent_start does; the launcher's cold start can be no faster
// than that. A cold start counts until the browser has started (it writes its start line into a
// pipe the benchmark reads), since the agent goes on running and holds the launcher's output; the
// agent is shut down after each start.
//
//   bench_launcher [N]       N starts per variant (default 200; cold starts: N / 4, at least 1)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Children.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Wait.h"
#include "tests/support/Xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUpStarts = 5;
constexpr int kEndTimeoutMs = 10'000;

/** Starts the program with its standard output on a pipe and waits until every holder of the pipe
 *  has ended; the time it took in milliseconds, or a negative value when it failed. */
double TimeStart(const std::string& program)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    const auto start = Clock::now();
    pid_t pid = -1;
    const bool bStarted = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
    close(output[1]);
    bool bEnded = bStarted;
    char buffer[256];
    while (bEnded) {
        pollfd pfd{output[0], POLLIN, 0};
        if (poll(&pfd, 1, kEndTimeoutMs) <= 0) {
            bEnded = false;
            break;
        }
        if (read(output[0], buffer, sizeof buffer) <= 0)
            break;
    }
    if (bStarted)
        waitpid(pid, nullptr, 0);
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    close(output[0]);
    posix_spawn_file_actions_destroy(&actions);
    return bEnded ? took.count() : -1;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

/** Opens the agent's event once it is there; null when it did not come within the time. */
std::unique_ptr<ovt::platform::CEvent> AwaitEvent(const char* name, std::chrono::microseconds pause)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::unique_ptr<ovt::platform::CEvent> event;
    while (!(event = ovt::platform::CEvent::Open(name)) && Clock::now() < deadline)
        std::this_thread::sleep_for(pause);
    return event;
}

/** Asks the running agent to end, as an uninstall does; false when it has no shutdown event. */
bool SignalShutdown()
{
    // The scheduler thread makes "OVTShutdown" a moment after the other events.
    const auto shutdown = AwaitEvent(ovt::kShutdownEvent, std::chrono::milliseconds(1));
    if (shutdown)
        shutdown->Set();
    return shutdown != nullptr;
}

/** Shuts down the agent a launcher started and reaps it; false when it did not end. */
bool ShutDownLaunchersAgent()
{
    if (!SignalShutdown())
        return false;
    for (const ovt::test::SChildInfo& agent : ovt::test::ChildrenNamed({"OVTHotlist.exe"}))
        if (!ovt::test::WaitForChild(agent.pid, std::chrono::seconds(10)))
            return false;
    return true;
}

/** The agent started alone: milliseconds until its events can be opened, or a negative value. */
double TimeAgentReady(const std::string& agentProgram)
{
    ovt::test::CChildProcess agent;
    const auto start = Clock::now();
    if (!agent.Start({agentProgram}, "/dev/null"))
        return -1;
    // A fine-grained look measures closely.
    const bool bReady = AwaitEvent(ovt::kAutoUpdateEvent, std::chrono::microseconds(200)) != nullptr;
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    return bReady && SignalShutdown() && agent.Wait(std::chrono::seconds(10)) ? took.count() : -1;
}

/** The launcher with no agent running: milliseconds until the browser has written its start line
 *  into the pipe startLines, or a negative value. */
double TimeColdStart(const std::string& launcherProgram, int startLines)
{
    ovt::test::CChildProcess launcher;
    const auto start = Clock::now();
    if (!launcher.Start({launcherProgram}, "/dev/null"))
        return -1;
    pollfd pfd{startLines, POLLIN, 0};
    const bool bStarted = poll(&pfd, 1, kEndTimeoutMs) == 1;
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    char buffer[256];
    while (read(startLines, buffer, sizeof buffer) > 0) {
    }
    const bool bLauncherEnded = launcher.Wait(std::chrono::seconds(10)).has_value();
    return bStarted && bLauncherEnded && ShutDownLaunchersAgent() ? took.count() : -1;
}

/** Cold starts and agent starts taking turns; prints their medians and the difference. */
bool RunColdStarts(const ovt::test::CInstallation& installation, int starts)
{
    // The browser's start lines go into a pipe that is open for reading all along, so that the
    // browser never waits for a reader and the benchmark sees each line the moment it comes. The
    // benchmark holds a writing end too: a pipe without writers would always poll as readable.
    const std::string startsLog = installation.BrowserStartsLog();
    std::filesystem::remove(startsLog);
    if (mkfifo(startsLog.c_str(), 0600) != 0)
        return false;
    const int startLines = open(startsLog.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int keepOpen = open(startsLog.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (startLines < 0 || keepOpen < 0)
        return false;
    std::vector<double> agentTimes, coldTimes;
    for (int run = 0; run < kWarmUpStarts + starts; ++run) {
        const double agent = TimeAgentReady(installation.AgentProgram());
        const double cold = TimeColdStart(installation.BrowserProgram(), startLines);
        if (agent < 0 || cold < 0) {
            std::fprintf(stderr, "cold start: the agent or the browser did not start, or the agent did not end\n");
            break;
        }
        if (run >= kWarmUpStarts) {
            agentTimes.push_back(agent);
            coldTimes.push_back(cold);
        }
    }
    close(keepOpen);
    close(startLines);
    if (coldTimes.size() < static_cast<std::size_t>(starts))
        return false;
    const double agentMedian = Percentile(agentTimes, 0.5);
    const double coldMedian = Percentile(coldTimes, 0.5);
    std::printf("\nCold start, no agent running, %d per variant\n\n", starts);
    std::printf("%-44s %10s %10s %12s\n", "", "median ms", "p90 ms", "added ms");
    std::printf("%-44s %10.2f %10.2f\n", "agent alone, until its events are there", agentMedian,
                Percentile(agentTimes, 0.9));
    std::printf("%-44s %10.2f %10.2f %12.2f\n", "launcher, until the browser has started", coldMedian,
                Percentile(coldTimes, 0.9), coldMedian - agentMedian);
    return true;
}

struct SVariant
{
    const char* name;
    std::string program;
    std::function<void()> before; ///< sets the environment up for this variant's starts
    std::function<void()> after;
    std::vector<double> times;
};

} // namespace

int main(int argc, char** argv)
{
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // The agents the launcher starts outlive it; as their subreaper the benchmark can end them.
    if (!ovt::test::BecomeSubreaper()) {
        std::fprintf(stderr, "cannot become the subreaper of the started programs\n");
        return 1;
    }

    ovt::test::CSandbox sandbox;
    ovt::test::CInstallation installation(sandbox);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // for the agent; the launcher's normal path shows nothing

    // Installed as the agent installs it: the real browser aside, the launcher in its place.
    sandbox.WriteFile("browser/ovtex.exe", ovt::test::CInstallation::SampleBrowser(installation.BrowserStartsLog()),
                      0755);
    fs::copy_file(OVT_LAUNCHER_EXE, installation.BrowserProgram(), fs::copy_options::overwrite_existing);
    fs::copy_file(OVT_LAUNCHER_QTWIDGETS_EXE, sandbox.Path("browser/ovt-qtwidgets.exe"));
    fs::copy_file(OVT_BARE_BROWSER_START_EXE, sandbox.Path("browser/ovt-bare.exe"));
    installation.CopyIntoAgentDir(OVT_AGENT_EXE, "OVTHotlist.exe");

    // No update due: automatic updating off and an update on record.
    ovt::CAgentSettings settings;
    settings.SetAgentFolder(installation.AgentDir());
    settings.LoadSettings();
    settings.m_bEnableAutoUpdate = 0;
    settings.SaveSettings();
    settings.RecordDownload(installation.DownloadDir() + "/020813-update.exe");

    ovt::test::CChildProcess agent;
    if (!agent.Start({installation.AgentProgram()}, "/dev/null") ||
        !ovt::test::WaitUntil([] { return ovt::platform::CEvent::Open(ovt::kAutoUpdateEvent) != nullptr; })) {
        std::fprintf(stderr, "the agent did not come up\n");
        return 1;
    }

    ovt::test::CXvfb xvfb;
    std::string xvfbError;
    const bool bDisplay = xvfb.Start(ovt::test::CXvfb::EWindowManager::None, &xvfbError);
    const std::string display = xvfb.DisplayName();
    unsetenv("DISPLAY");

    std::vector<SVariant> variants;
    variants.push_back({"directly", installation.RealBrowserProgram(), {}, {}, {}});
    variants.push_back({"through a bare C program", sandbox.Path("browser/ovt-bare.exe"), {}, {}, {}});
    variants.push_back({"through the launcher", installation.BrowserProgram(), {}, {}, {}});
    variants.push_back(
        {"through a launcher linked with Qt Widgets", sandbox.Path("browser/ovt-qtwidgets.exe"), {}, {}, {}});
    if (bDisplay)
        variants.push_back({"through the launcher on an X display",
                            installation.BrowserProgram(),
                            [&] { setenv("DISPLAY", display.c_str(), 1); },
                            [] { unsetenv("DISPLAY"); },
                            {}});
    else
        std::fprintf(stderr, "no X display variant: %s\n", xvfbError.c_str());

    for (int run = 0; run < kWarmUpStarts + starts; ++run) {
        for (SVariant& variant : variants) {
            if (variant.before)
                variant.before();
            const double took = TimeStart(variant.program);
            if (variant.after)
                variant.after();
            if (took < 0) {
                std::fprintf(stderr, "%s: the start failed or did not end\n", variant.name);
                return 1;
            }
            if (run >= kWarmUpStarts)
                variant.times.push_back(took);
        }
    }

    const double direct = Percentile(variants[0].times, 0.5);
    const double bare = Percentile(variants[1].times, 0.5);
    std::printf("Browser starts until the browser has ended, %d per variant (agent running, no update due)\n\n",
                starts);
    std::printf("%-44s %10s %10s %8s %8s %12s\n", "", "median ms", "p90 ms", "ratio", "to bare", "added ms");
    for (const SVariant& variant : variants) {
        const double median = Percentile(variant.times, 0.5);
        std::printf("%-44s %10.2f %10.2f %8.2f %8.2f %12.2f\n", variant.name, median, Percentile(variant.times, 0.9),
                    median / direct, median / bare, median - direct);
    }

    if (!SignalShutdown() || !agent.Wait(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the agent did not end\n");
        return 1;
    }
    return RunColdStarts(installation, std::max(1, starts / 4)) ? 0 : 1;
}
