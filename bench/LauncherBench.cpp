// What the launcher adds to a browser start. In one run the sample browser is started N times
// directly and N times through the launcher, the agent running and no update due (the launcher's
// normal path), the variants taking turns. A start counts until the browser has ended: the started
// program's standard output is a pipe, whose end of file comes once every process holding it (the
// launcher and the browser it started) has ended. Prints the medians, the ratio and the added time.
//
// Two more variants show what the launcher's design avoids or what it costs on a desktop: the same
// launcher linked with Qt Widgets (the libraries load at every start even when no box is shown), and
// the launcher on an X display (Xvfb), where it searches the windows before it goes on.
//
//   bench_launcher [N]       N starts per variant (default 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "tests/support/ChildProcess.h"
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

    const double direct = Percentile(variants.front().times, 0.5);
    std::printf("Browser starts until the browser has ended, %d per variant (agent running, no update due)\n\n",
                starts);
    std::printf("%-44s %10s %10s %8s %12s\n", "", "median ms", "p90 ms", "ratio", "added ms");
    for (const SVariant& variant : variants) {
        const double median = Percentile(variant.times, 0.5);
        std::printf("%-44s %10.2f %10.2f %8.2f %12.2f\n", variant.name, median, Percentile(variant.times, 0.9),
                    median / direct, median - direct);
    }
    return 0;
}
