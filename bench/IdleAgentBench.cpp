// What a running agent costs while it waits: wake-ups per second (context switches of all its
// threads) and resident memory, measured from outside over a quiet interval.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"

namespace {

// Sum of "name: value" lines of a /proc status file.
long long StatusValue(const std::string& path, const std::string& name)
{
    std::ifstream in(path);
    // Matching at position 0 with the colon keeps "voluntary_ctxt_switches" from matching the
    // "nonvoluntary" line. The first match is returned; stoll skips the blanks and stops at a
    // unit, so "VmRSS:  5120 kB" gives 5120.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::stoll(line.substr(name.size() + 1));
    // Also the result when the file cannot be opened, for example because a thread ended after it
    // was listed.
    return 0;
}

long long ContextSwitches(pid_t pid)
{
    long long total = 0;
    // The kernel counts switches per thread, so each task's own status is read; the process's
    // status file would give the main thread's alone.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string status = task.path().string() + "/status";
        total += StatusValue(status, "voluntary_ctxt_switches") + StatusValue(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be above zero, because the rate is divided by it.
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 20;
    ovt::test::CSandbox sandbox;
    ovt::test::CInstallation installation(sandbox);
    installation.CopyIntoAgentDir(OVT_AGENT_EXE, "OVTHotlist.exe");
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ovt::test::CChildProcess agent;
    agent.Start({installation.AgentProgram()});
    std::unique_ptr<ovt::platform::CEvent> shutdown;
    // The handle opened here is kept to end the agent after the measurement.
    while (!(shutdown = ovt::platform::CEvent::Open(ovt::kShutdownEvent)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // let start-up settle

    const long long before = ContextSwitches(agent.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Only the difference counts, which leaves out start-up: 40 more switches over 20 s print as
    // 2.00 per second.
    const long long after = ContextSwitches(agent.Pid());
    const long long rssKiB = StatusValue("/proc/" + std::to_string(agent.Pid()) + "/status", "VmRSS");

    std::printf("platform          %s\n", std::getenv("DISPLAY") ? "xcb (DISPLAY set)" : "offscreen");
    std::printf("interval          %d s\n", seconds);
    std::printf("wake-ups          %.2f per second (%lld context switches)\n",
                static_cast<double>(after - before) / seconds, after - before);
    std::printf("resident memory   %lld KiB\n", rssKiB);

    shutdown->Set();
    agent.Wait(std::chrono::seconds(10));
    return 0;
}
