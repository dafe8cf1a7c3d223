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
//   bench_update_run [ROUNDS]      ROUNDS runs of each per combination with 1 GiB (default 3)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

struct SCombination
{
    CFtpServer* pServer;
    bool bPassive;
    std::vector<double> oursSeconds;
    std::vector<double> curlSeconds;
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

    /** One update run: launcher start until it has started the browser. The time in seconds and the
     *  agent's peak memory, or nothing when the run did not install the update and start the browser. */
    std::optional<double> TimeUpdateRun(const SCombination& combination, long& peakKiB)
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
        const auto started = Clock::now();
        const bool bStarted = launcher.Start({m_installation.BrowserProgram()}, m_sandbox.Path("launcher-stderr.log"));
        const int exitCode = bStarted ? ovt::test::ExitCode(launcher.Wait(kRunTimeout)) : -1;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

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

    /** curl on one control connection: the folder's listing, the signature, the installer. */
    std::optional<double> TimeCurl(const SCombination& combination)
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
        const auto started = Clock::now();
        const bool bStarted = curl.Start(argv);
        curl.CloseInput();
        const int exitCode = bStarted ? ovt::test::ExitCode(curl.Wait(kRunTimeout)) : -1;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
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
    CUpdateRunBench bench;
    bench.PublishInstaller(kSmallSize);
    std::vector<std::unique_ptr<CFtpServer>> servers;
    if (!bench.StartServers(servers))
        return 1;
    std::vector<SCombination> combinations;
    for (const auto& server : servers) {
        for (const bool bPassive : {true, false})
            combinations.push_back({server.get(), bPassive, {}, {}});
    }

    // The small installer: one run each, for the agent's memory.
    for (SCombination& combination : combinations) {
        if (!bench.TimeUpdateRun(combination, combination.peakKiB[0]))
            return 1;
    }
    bench.PublishInstaller(kLargeSize);
    for (int round = 0; round < rounds; ++round) {
        for (SCombination& combination : combinations) {
            const auto curl = bench.TimeCurl(combination);
            long peakKiB = 0;
            const auto ours = bench.TimeUpdateRun(combination, peakKiB);
            if (!curl || !ours)
                return 1;
            combination.curlSeconds.push_back(*curl);
            combination.oursSeconds.push_back(*ours);
            combination.peakKiB[1] = std::max(combination.peakKiB[1], peakKiB);
            std::printf("round %d %-10s %-8s update run %.3f s, curl %.3f s\n", round + 1,
                        CFtpServer::KindName(combination.pServer->Kind()), combination.bPassive ? "passive" : "active",
                        *ours, *curl);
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
    return 0;
}
