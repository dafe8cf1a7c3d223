// A whole update run against the curl tool, in one run: the time from the launcher's start until it
// has started the browser, the agent (already running, as after login) fetching, checking and
// running a signed installer in between, set against one curl command line fetching the folder's
// listing, the signature and the installer on one control connection (-o for each). Against vsftpd
// and pyftpdlib, in passive and active mode, the two taking turns round by round.
//
// The installer is a shell script padded to its size and signed with the minisign tool (prehashed
// form). The agent is started afresh for each run, so its peak resident memory (VmHWM) is the
// run's; the run is made with a smaller installer first to show that this peak does not follow the
// file's size. Every file lives in the bench's temporary folder, which goes at the end.
//
// Beside the time, each run's CPU time is taken from /proc, party by party: the client (the agent
// and the launcher, or curl) and its main thread (the agent's receives and writes the download),
// the servers the bench started, the kernel's threads (writeback, softirq), and what the whole
// machine used and left idle meanwhile. On a machine whose cores the
// server and the client share, these show what the run's time is made of even when other work
// makes the times noisy.
//
//   bench_update_run [ROUNDS [SERVER]]   ROUNDS runs of each per combination with 1 GiB (default 3);
//                                        SERVER ("vsftpd" or "pyftpdlib") keeps to that server

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"
#include "tests/support/Wait.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ovt::test::CChildProcess;
using ovt::test::CFtpServer;
using ovt::test::EFtpServerKind;

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kSmallSize = 256 * kMiB;
constexpr std::uint64_t kLargeSize = 1024 * kMiB;
constexpr const char* kInstallerName = "021001-update.exe";
constexpr auto kRunTimeout = std::chrono::minutes(3);
constexpr auto kAgentSettleTime = std::chrono::milliseconds(500);

/** CPU seconds one run took, party by party, or used so far. */
struct SCpuUse
{
    double client = 0;           ///< the agent and the launcher, or curl
    double clientMainThread = 0; ///< the agent's main thread, which receives and writes; all of curl
    double servers = 0;          ///< every other process the bench started
    double kernelThreads = 0;    ///< writeback, softirq and the like
    double machineBusy = 0;      ///< every core of the machine, all work
    double machineIdle = 0;      ///< what the machine's cores left unused
    /** So far: each kernel thread's own, as kernel threads come and go. */
    std::map<pid_t, double> kernelThreadSeconds;

    /** What was used between an earlier point and this one. A kernel thread that has ended since is
     *  left out. */
    SCpuUse operator-(const SCpuUse& earlier) const
    {
        SCpuUse use{client - earlier.client,
                    clientMainThread - earlier.clientMainThread,
                    servers - earlier.servers,
                    0,
                    machineBusy - earlier.machineBusy,
                    machineIdle - earlier.machineIdle,
                    {}};
        for (const auto& [pid, seconds] : kernelThreadSeconds) {
            const auto before = earlier.kernelThreadSeconds.find(pid);
            use.kernelThreads += seconds - (before == earlier.kernelThreadSeconds.end() ? 0 : before->second);
        }
        return use;
    }
};

struct SCombination
{
    CFtpServer* pServer;
    bool bPassive;
    std::vector<double> oursSeconds;
    std::vector<double> curlSeconds;
    std::vector<SCpuUse> oursCpu;
    std::vector<SCpuUse> curlCpu;
    long peakKiB[2] = {0, 0}; ///< the agent's peak with the small and with the large installer
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

/** The process's peak resident memory in KiB, from /proc; 0 when it cannot be read. */
long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

/** The fields of a stat file of /proc after the command name, which ends with the last ')'. */
std::vector<std::string> StatFields(const std::string& path)
{
    std::ifstream file(path);
    std::string stat;
    std::getline(file, stat);
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

/** What the kernel says about every process: its parent and the CPU seconds of it and of the children it
 *  has reaped. */
struct SProcessCpu
{
    pid_t pid = 0;
    pid_t parent = 0;
    double seconds = 0;
};

// Fields of a stat file from the state on: state ppid ... utime(12) stime(13) cutime(14) cstime(15).
constexpr std::size_t kParentField = 1, kUserTimeField = 11, kSystemTimeField = 12, kChildrenSystemTimeField = 14;

double TicksToSeconds(double ticks)
{
    static const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    return ticks / ticksPerSecond;
}

/** CPU seconds of a process's main thread alone; 0 when they cannot be read. */
double MainThreadCpuSeconds(pid_t pid)
{
    const std::string id = std::to_string(pid);
    const std::vector<std::string> fields = StatFields("/proc/" + id + "/task/" + id + "/stat");
    if (fields.size() <= kSystemTimeField)
        return 0;
    return TicksToSeconds(std::atof(fields[kUserTimeField].c_str()) + std::atof(fields[kSystemTimeField].c_str()));
}

std::vector<SProcessCpu> EveryProcessCpu()
{
    std::vector<SProcessCpu> processes;
    DIR* proc = opendir("/proc");
    if (!proc)
        return processes;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        const std::vector<std::string> fields =
            pid > 0 ? StatFields("/proc/" + std::to_string(pid) + "/stat") : std::vector<std::string>{};
        if (fields.size() <= kChildrenSystemTimeField)
            continue;
        double ticks = 0;
        for (std::size_t i = kUserTimeField; i <= kChildrenSystemTimeField; ++i)
            ticks += std::atof(fields[i].c_str());
        processes.push_back({pid, std::atoi(fields[kParentField].c_str()), TicksToSeconds(ticks)});
    }
    closedir(proc);
    return processes;
}

/** Busy and idle CPU seconds of the whole machine since its start, from /proc/stat. */
std::pair<double, double> MachineBusyAndIdle()
{
    std::ifstream file("/proc/stat");
    std::string label;
    file >> label; // "cpu": the sum of every core
    // user nice system idle iowait irq softirq steal
    double ticks[8] = {};
    for (double& value : ticks)
        file >> value;
    const double idle = ticks[3] + ticks[4];
    const double busy = ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6] + ticks[7];
    return {TicksToSeconds(busy), TicksToSeconds(idle)};
}

double ReapedChildrenCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/**
 * CPU seconds used so far, party by party. The client is the given live processes of the bench and
 * those the bench has reaped; its main thread is the first live one's, or with none live, the reaped
 * ones' (curl is one thread). Every other live process below the bench belongs to a server. Each
 * process counts its own time and its reaped children's, so an ended session of a server is in the
 * time of the process that reaped it. Kernel threads are the children of kthreadd.
 */
SCpuUse CpuUseSoFar(const std::vector<pid_t>& liveClients)
{
    constexpr pid_t kKernelThreadParent = 2;
    const std::vector<SProcessCpu> processes = EveryProcessCpu();
    std::multimap<pid_t, const SProcessCpu*> children;
    for (const SProcessCpu& process : processes)
        children.emplace(process.parent, &process);
    SCpuUse use;
    use.client = ReapedChildrenCpuSeconds();
    std::vector<pid_t> below{getpid()};
    for (std::size_t i = 0; i < below.size(); ++i) {
        const auto [first, last] = children.equal_range(below[i]);
        for (auto it = first; it != last; ++it) {
            const SProcessCpu& child = *it->second;
            if (std::ranges::find(liveClients, child.pid) != liveClients.end()) {
                use.client += child.seconds;
                continue;
            }
            use.servers += child.seconds;
            below.push_back(child.pid);
        }
    }
    use.clientMainThread = liveClients.empty() ? use.client : MainThreadCpuSeconds(liveClients.front());
    const auto [kernelFirst, kernelLast] = children.equal_range(kKernelThreadParent);
    for (auto it = kernelFirst; it != kernelLast; ++it)
        use.kernelThreadSeconds[it->second->pid] = it->second->seconds;
    std::tie(use.machineBusy, use.machineIdle) = MachineBusyAndIdle();
    return use;
}

void PrintCpuUse(const char* label, const SCpuUse& cpu)
{
    std::printf("%s CPU s: client %.2f (main thread %.2f), servers %.2f, kernel threads %.2f; machine busy %.2f, "
                "idle %.2f\n",
                label, cpu.client, cpu.clientMainThread, cpu.servers, cpu.kernelThreads, cpu.machineBusy,
                cpu.machineIdle);
}

class CUpdateRunBench
{
public:
    CUpdateRunBench() : m_installation(m_sandbox), m_publisher(m_sandbox.Path("publisher"))
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Installed as the agent installs itself: the real browser aside, the launcher in its place.
        m_sandbox.WriteFile("browser/ovtex.exe",
                            ovt::test::CInstallation::SampleBrowser(m_installation.BrowserStartsLog()), 0755);
        fs::copy_file(OVT_LAUNCHER_EXE, m_installation.BrowserProgram(), fs::copy_options::overwrite_existing);
        m_installation.CopyIntoAgentDir(OVT_AGENT_EXE, "OVTHotlist.exe");
        m_publisher.WritePublicKey(m_installation.AgentDir() + "/OVTHotlist.pub");
        m_sandbox.MakeFolder("ftp/update");
        m_sandbox.MakeFolder("curl");
    }

    /** Writes the installer, or lengthens the one written before, to size bytes, and signs it. */
    void PublishInstaller(std::uint64_t size)
    {
        const std::string path = InstallerPath();
        const bool bNew = !fs::exists(path);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        std::uint64_t written = bNew ? 0 : fs::file_size(path);
        if (bNew) {
            const std::string script =
                ovt::test::CUpdatePublisher::MarkingInstaller(InstalledLog(), "installed") + "exit 0\n";
            out << script;
            written = script.size();
        }
        const std::vector<char> block(kMiB, '#');
        while (written < size) {
            const std::uint64_t length = std::min<std::uint64_t>(block.size(), size - written);
            out.write(block.data(), static_cast<std::streamsize>(length));
            written += length;
        }
        out.close();
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        m_publisher.Sign(path);
        fs::permissions(path + ".minisig", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
    }

    bool StartServers(std::vector<std::unique_ptr<CFtpServer>>& servers)
    {
        for (const EFtpServerKind kind : {EFtpServerKind::Vsftpd, EFtpServerKind::Pyftpdlib}) {
            std::string reason;
            if (!CFtpServer::IsAvailable(kind, &reason)) {
                std::printf("%s skipped: %s\n", CFtpServer::KindName(kind), reason.c_str());
                continue;
            }
            auto server = std::make_unique<CFtpServer>(kind, m_sandbox.Path("ftp"));
            if (!server->Start(&reason)) {
                std::fprintf(stderr, "%s: %s\n", CFtpServer::KindName(kind), reason.c_str());
                return false;
            }
            servers.push_back(std::move(server));
        }
        return !servers.empty();
    }

    /** One update run: launcher start until it has started the browser. The time in seconds, the
     *  agent's peak memory and the run's CPU use, or nothing when the run did not install the update
     *  and start the browser. */
    std::optional<double> TimeUpdateRun(const SCombination& combination, long& peakKiB, SCpuUse& cpu)
    {
        PrepareDueUpdate(combination);
        CChildProcess agent;
        if (!agent.Start({m_installation.AgentProgram()}, m_sandbox.Path("agent-stderr.log")) ||
            !ovt::test::WaitUntil([] { return ovt::platform::CEvent::Open(ovt::kAutoUpdateEvent) != nullptr; },
                                  std::chrono::seconds(30))) {
            std::fprintf(stderr, "the agent did not come up\n");
            return std::nullopt;
        }
        // Settled, as an agent running since the login is, before the launcher starts.
        std::this_thread::sleep_for(kAgentSettleTime);
        const int installsBefore = Lines(InstalledLog());
        const int browserStartsBefore = m_installation.BrowserStarts();

        WriteBackEarlierRuns();
        CChildProcess launcher;
        const SCpuUse cpuBefore = CpuUseSoFar({agent.Pid()});
        const auto started = Clock::now();
        const bool bStarted = launcher.Start({m_installation.BrowserProgram()}, m_sandbox.Path("launcher-stderr.log"));
        const int exitCode = bStarted ? ovt::test::ExitCode(launcher.Wait(kRunTimeout)) : -1;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        cpu = CpuUseSoFar({agent.Pid()}) - cpuBefore;

        peakKiB = PeakResidentKiB(agent.Pid());
        agent.Kill();
        const bool bBrowserStarted = ovt::test::WaitUntil(
            [&] { return m_installation.BrowserStarts() > browserStartsBefore; }, std::chrono::seconds(10));
        if (exitCode != 0 || !bBrowserStarted || Lines(InstalledLog()) != installsBefore + 1) {
            std::fprintf(stderr, "the run did not install the update and start the browser (see %s)\n",
                         m_sandbox.Path("agent-stderr.log").c_str());
            return std::nullopt;
        }
        return seconds;
    }

    /** curl on one control connection: the folder's listing, the signature, the installer. The time
     *  in seconds and the run's CPU use. */
    std::optional<double> TimeCurl(const SCombination& combination, SCpuUse& cpu)
    {
        const std::string folder = "ftp://" + combination.pServer->Address() + "/update/";
        const std::string out = m_sandbox.Path("curl/");
        std::vector<std::string> argv{"curl", "--silent", "--show-error"};
        if (!combination.bPassive)
            argv.insert(argv.end(), {"--ftp-port", "-"});
        argv.insert(argv.end(), {folder, "-o", out + "listing", folder + kInstallerName + ".minisig", "-o",
                                 out + "signature", folder + kInstallerName, "-o", out + "installer"});
        WriteBackEarlierRuns();
        CChildProcess curl;
        const SCpuUse cpuBefore = CpuUseSoFar({});
        const auto started = Clock::now();
        const bool bStarted = curl.Start(argv);
        curl.CloseInput();
        const int exitCode = bStarted ? ovt::test::ExitCode(curl.Wait(kRunTimeout)) : -1;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        cpu = CpuUseSoFar({}) - cpuBefore;
        const bool bComplete = exitCode == 0 && fs::file_size(out + "installer") == fs::file_size(InstallerPath());
        fs::remove_all(out);
        fs::create_directories(out);
        if (!bComplete) {
            std::fprintf(stderr, "curl failed (exit code %d)\n", exitCode);
            return std::nullopt;
        }
        return seconds;
    }

private:
    /** Writes what earlier runs left in the page cache to the disk, so that the kernel does not
     *  slow the measured run's writes down to catch up with them. */
    static void WriteBackEarlierRuns() { sync(); }

    std::string InstallerPath() const { return m_sandbox.Path(std::string("ftp/update/") + kInstallerName); }
    std::string InstalledLog() const { return m_sandbox.Path("installed.log"); }

    static int Lines(const std::string& path)
    {
        const auto content = ovt::test::CSandbox::ReadFile(path);
        return content ? static_cast<int>(std::count(content->begin(), content->end(), '\n')) : 0;
    }

    /** Settings under which the next browser start brings the update: checked at every start, no
     *  question, nothing installed yet. */
    void PrepareDueUpdate(const SCombination& combination)
    {
        ovt::CAgentSettings settings;
        settings.SetAgentFolder(m_installation.AgentDir());
        settings.LoadSettings();
        settings.m_strServer = combination.pServer->Address();
        settings.m_bPassiveFTP = combination.bPassive ? 1 : 0;
        settings.m_bEnableAutoUpdate = 1;
        settings.m_bAskForConfirmation = 0;
        settings.m_nUpdateChoice = 0;
        settings.SaveSettings();
        settings.RecordDownload("");
        fs::remove_all(m_installation.DownloadDir());
    }

    ovt::test::CSandbox m_sandbox;
    ovt::test::CInstallation m_installation;
    ovt::test::CUpdatePublisher m_publisher;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* onlyServer = argc > 2 ? argv[2] : nullptr;
    CUpdateRunBench bench;
    bench.PublishInstaller(kSmallSize);
    std::vector<std::unique_ptr<CFtpServer>> servers;
    if (!bench.StartServers(servers))
        return 1;
    std::vector<SCombination> combinations;
    for (const auto& server : servers) {
        for (const bool bPassive : {true, false})
            if (!onlyServer || std::string_view(CFtpServer::KindName(server->Kind())) == onlyServer)
                combinations.push_back({server.get(), bPassive, {}, {}, {}, {}});
    }

    // The small installer: one run each, for the agent's memory.
    for (SCombination& combination : combinations) {
        SCpuUse cpu;
        if (!bench.TimeUpdateRun(combination, combination.peakKiB[0], cpu))
            return 1;
    }
    bench.PublishInstaller(kLargeSize);
    for (int round = 0; round < rounds; ++round) {
        for (SCombination& combination : combinations) {
            SCpuUse curlCpu, oursCpu;
            const auto curl = bench.TimeCurl(combination, curlCpu);
            long peakKiB = 0;
            const auto ours = bench.TimeUpdateRun(combination, peakKiB, oursCpu);
            if (!curl || !ours)
                return 1;
            combination.curlSeconds.push_back(*curl);
            combination.oursSeconds.push_back(*ours);
            combination.curlCpu.push_back(curlCpu);
            combination.oursCpu.push_back(oursCpu);
            combination.peakKiB[1] = std::max(combination.peakKiB[1], peakKiB);
            std::printf("round %d %-10s %-8s update run %.3f s, curl %.3f s\n", round + 1,
                        CFtpServer::KindName(combination.pServer->Kind()), combination.bPassive ? "passive" : "active",
                        *ours, *curl);
            PrintCpuUse("  update run", oursCpu);
            PrintCpuUse("  curl      ", curlCpu);
        }
    }

    std::printf("\nWhole update run with a %llu MiB signed installer, %d rounds; times are best / median\n\n",
                static_cast<unsigned long long>(kLargeSize / kMiB), rounds);
    std::printf("%-10s %-8s %17s %17s %13s %13s %22s\n", "server", "mode", "update run s", "curl s", "ratio best",
                "ratio median", "agent peak 256M/1G MiB");
    for (const SCombination& combination : combinations) {
        std::printf("%-10s %-8s %8.3f /%7.3f %8.3f /%7.3f %13.2f %13.2f %10.1f /%6.1f\n",
                    CFtpServer::KindName(combination.pServer->Kind()), combination.bPassive ? "passive" : "active",
                    Best(combination.oursSeconds), Median(combination.oursSeconds), Best(combination.curlSeconds),
                    Median(combination.curlSeconds), Best(combination.curlSeconds) / Best(combination.oursSeconds),
                    Median(combination.curlSeconds) / Median(combination.oursSeconds),
                    static_cast<double>(combination.peakKiB[0]) / 1024,
                    static_cast<double>(combination.peakKiB[1]) / 1024);
    }
    std::printf("\nratio: curl's time / the update run's time (1.00: as fast as curl)\n");

    std::printf("\nCPU seconds of one run (median of the rounds): client (agent and launcher, or curl), its main"
                "\nthread (the agent's receives and writes the download), servers, kernel threads, the whole machine"
                "\nbusy and idle\n\n");
    std::printf("%-10s %-8s %-10s %8s %8s %8s %8s %8s %8s\n", "server", "mode", "run", "client", "main thr", "servers",
                "kthreads", "busy", "idle");
    for (const SCombination& combination : combinations) {
        for (const auto& [name, runs] :
             {std::pair{"update run", &combination.oursCpu}, {"curl", &combination.curlCpu}}) {
            const auto median = [&](double SCpuUse::*part) {
                std::vector<double> values;
                for (const SCpuUse& run : *runs)
                    values.push_back(run.*part);
                return Median(values);
            };
            std::printf("%-10s %-8s %-10s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n",
                        CFtpServer::KindName(combination.pServer->Kind()), combination.bPassive ? "passive" : "active",
                        name, median(&SCpuUse::client), median(&SCpuUse::clientMainThread), median(&SCpuUse::servers),
                        median(&SCpuUse::kernelThreads), median(&SCpuUse::machineBusy), median(&SCpuUse::machineIdle));
        }
    }
    return 0;
}
