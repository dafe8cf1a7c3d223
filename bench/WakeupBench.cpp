// Cross-process wake-up latency of the named events: the time from one process setting an event to
// another process's wait returning. The benchmark starts itself a second time as the partner
// process (--partner), and the two play ping-pong over two events; half a round trip is one wake-up.
// Runs in a runtime folder of its own, removed at the end.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/NamedObjects.h"

extern char** environ;

namespace {

using ovt::platform::CEvent;

constexpr const char* kPing = "WakeupPing";
constexpr const char* kPong = "WakeupPong";
constexpr const char* kStop = "WakeupStop";

/** How a process waits for its event: a single-event wait, or the multi-event wait. */
enum EWaitKind : int
{
    kSingle = 0,
    kAny = 1,
};

void WaitFor(const CEvent& event, EWaitKind kind)
{
    if (kind == kAny) {
        const std::array<const CEvent*, 1> set{&event};
        ovt::platform::WaitForAny(set);
    } else {
        event.Wait();
    }
}

/** The partner: answers every ping with a pong until the stop event is set. */
int RunPartner(EWaitKind kind)
{
    auto ping = CEvent::Open(kPing);
    auto pong = CEvent::Open(kPong);
    auto stop = CEvent::Open(kStop);
    if (!ping || !pong || !stop)
        return 1;
    pong->Set(); // ready
    const std::array<const CEvent*, 2> wakeups{stop.get(), ping.get()};
    for (;;) {
        if (kind == kAny) {
            if (ovt::platform::WaitForAny(wakeups) != 1)
                return 0;
        } else {
            ping->Wait();
            if (stop->IsSignaled())
                return 0;
        }
        ping->Reset();
        pong->Set();
    }
}

pid_t StartPartner(EWaitKind kind)
{
    std::string self = "bench_wakeup", partner = "--partner", mode = std::to_string(kind);
    std::array<char*, 4> argv{self.data(), partner.data(), mode.data(), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void BM_CrossProcessWakeup(benchmark::State& state, EWaitKind kind)
{
    auto ping = CEvent::Create(kPing);
    auto pong = CEvent::Create(kPong);
    auto stop = CEvent::Create(kStop);
    if (!ping || !pong || !stop) {
        state.SkipWithError("cannot create the events");
        return;
    }
    const pid_t partner = StartPartner(kind);
    if (partner < 0) {
        state.SkipWithError("cannot start the partner process");
        return;
    }
    if (!pong->Wait(std::chrono::seconds(10))) {
        kill(partner, SIGKILL);
        waitpid(partner, nullptr, 0);
        state.SkipWithError("the partner process did not answer");
        return;
    }

    std::vector<double> oneWayMicroseconds;
    for (auto _ : state) {
        pong->Reset();
        const auto start = std::chrono::steady_clock::now();
        ping->Set();
        WaitFor(*pong, kind);
        const std::chrono::duration<double> roundTrip = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(roundTrip.count() / 2);
        oneWayMicroseconds.push_back(roundTrip.count() / 2 * 1e6);
    }

    stop->Set();
    ping->Set();
    waitpid(partner, nullptr, 0);
    state.counters["one_way_median_us"] = Median(std::move(oneWayMicroseconds));
}

// The time column is the mean one-way latency; one_way_median_us the median of the single wake-ups.
void Configure(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(BM_CrossProcessWakeup, Wait, kSingle)->Apply(Configure);
BENCHMARK_CAPTURE(BM_CrossProcessWakeup, WaitForAny, kAny)->Apply(Configure);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--partner")
        return RunPartner(static_cast<EWaitKind>(std::atoi(argv[2])));

    std::string runtimeDir = (std::filesystem::temp_directory_path() / "ovt-bench-XXXXXX").string();
    if (!mkdtemp(runtimeDir.data()))
        return 1;
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv))
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir, ignored);
    return 0;
}
