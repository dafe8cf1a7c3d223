// Time from starting the agent to its events being there: the launcher, which polls for them every
// 250 ms, must find a freshly started agent at its first or second look.

#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_AgentStartToEventsReady(benchmark::State& state)
{
    ovt::test::CSandbox sandbox;
    ovt::test::CInstallation installation(sandbox);
    installation.CopyIntoAgentDir(OVT_AGENT_EXE, "OVTHotlist.exe");
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    for (auto _ : state) {
        ovt::test::CChildProcess agent;
        const auto started = Clock::now();
        if (!agent.Start({installation.AgentProgram()})) {
            state.SkipWithError("the agent cannot be started");
            break;
        }
        // Looking from outside is all a launcher can do too; a fine-grained look measures closely.
        std::unique_ptr<ovt::platform::CEvent> ready;
        while (!(ready = ovt::platform::CEvent::Open(ovt::kAutoUpdateEvent)))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());

        ready.reset();
        // The scheduler thread makes "OVTShutdown" a moment after the other events.
        std::unique_ptr<ovt::platform::CEvent> shutdown;
        while (!(shutdown = ovt::platform::CEvent::Open(ovt::kShutdownEvent)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shutdown->Set();
        agent.Wait(std::chrono::seconds(10));
    }
}

BENCHMARK(BM_AgentStartToEventsReady)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
