#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileOps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProbe = OVT_PROBE_CHILD;
constexpr auto kPatience = 10s;

/** What the probe program saw when it ran (see tests/helpers/ProbeChild.cpp). */
struct SProbeReport
{
    std::vector<std::string> arguments;
    std::string folder;
    std::string mark;
    std::set<int> descriptors;
    std::string blockedSignals;
    std::string ignoredSignals;
};

std::optional<SProbeReport> ReadProbeReport(const std::string& path)
{
    const auto text = test::CSandbox::ReadFile(path);
    if (!text)
        return std::nullopt;
    SProbeReport report;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key, value;
        fields >> key;
        if (key == "argv")
            fields >> value; // the argument's index: the lines come in order
        value.clear();       // an empty argument leaves nothing to read
        std::getline(fields >> std::ws, value);
        if (key == "argv")
            report.arguments.push_back(value);
        else if (key == "cwd")
            report.folder = value;
        else if (key == "mark")
            report.mark = value;
        else if (key == "fd")
            report.descriptors.insert(std::stoi(value));
        else if (key == "SigBlk:")
            report.blockedSignals = value;
        else if (key == "SigIgn:")
            report.ignoredSignals = value;
    }
    return report;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

/** True once pid is no child of ours any more, i.e. it ended and was reaped. Looks without reaping. */
bool IsReaped(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

/** True when some child of ours has ended and waits to be reaped. Looks without reaping. */
bool HasZombieChild()
{
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

/**
 * The signals of a /proc/self/status mask (hexadecimal, bit n-1 for signal n) that programs can use:
 * glibc keeps the two signals below SIGRTMIN for itself, and its posix_spawn leaves them ignored.
 */
std::vector<int> ApplicationSignalsIn(const std::string& mask)
{
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    std::vector<int> signals;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        const bool forApplications = signal < 32 || signal >= SIGRTMIN;
        if (forApplications && (bits >> (signal - 1) & 1))
            signals.push_back(signal);
    }
    return signals;
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

/** Sets an environment variable for the scope and puts the old value back afterwards. */
class CScopedVariable
{
public:
    CScopedVariable(const char* name, const std::string& value) : m_strName(name)
    {
        if (const char* old = std::getenv(name))
            m_strOld = old;
        setenv(name, value.c_str(), 1);
    }
    ~CScopedVariable()
    {
        if (m_strOld)
            setenv(m_strName.c_str(), m_strOld->c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    std::string m_strName;
    std::optional<std::string> m_strOld;
};

/** Works in another current folder for the scope. */
class CScopedFolder
{
public:
    explicit CScopedFolder(const std::string& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
    ~CScopedFolder() { fs::current_path(m_old); }
    CScopedFolder(const CScopedFolder&) = delete;
    CScopedFolder& operator=(const CScopedFolder&) = delete;

private:
    fs::path m_old;
};

/** Blocks SIGUSR1 in the calling thread and ignores SIGUSR2 for the scope. */
class CScopedSignalChanges
{
public:
    CScopedSignalChanges()
    {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &m_oldMask);
        m_oldUsr2 = signal(SIGUSR2, SIG_IGN);
    }
    ~CScopedSignalChanges()
    {
        signal(SIGUSR2, m_oldUsr2);
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }
    CScopedSignalChanges(const CScopedSignalChanges&) = delete;
    CScopedSignalChanges& operator=(const CScopedSignalChanges&) = delete;

private:
    sigset_t m_oldMask;
    sighandler_t m_oldUsr2;
};

class ProcessTest : public testing::Test
{
protected:
    std::string ReportPath() const { return m_sandbox.Path("report.txt"); }
    bool ReportExists() const { return PathExists(ReportPath()); }

    /** Waits for the probe's report; StartProgram returns before the probe has written it. */
    std::optional<SProbeReport> AwaitReport() const
    {
        if (!WaitUntil([this] { return ReportExists(); }))
            return std::nullopt;
        return ReadProbeReport(ReportPath());
    }

    test::CSandbox m_sandbox;
    CScopedVariable m_reportVariable{"OVT_PROBE_REPORT", ReportPath()};
    CScopedVariable m_markVariable{"OVT_PROBE_MARK", "inherited-mark"};
};

struct SStarter
{
    const char* name;
    bool (*start)(const std::string& path);
};

void PrintTo(const SStarter& starter, std::ostream* out)
{
    *out << starter.name;
}

class ProgramStartTest : public ProcessTest, public testing::WithParamInterface<SStarter>
{
protected:
    bool Start(const std::string& path) const { return GetParam().start(path); }
};

bool StartWithoutWaiting(const std::string& path)
{
    return StartProgram(path);
}

INSTANTIATE_TEST_SUITE_P(BothStarters, ProgramStartTest,
                         testing::Values(SStarter{"StartProgram", StartWithoutWaiting},
                                         SStarter{"RunProgramAndWait", RunProgramAndWait}),
                         [](const testing::TestParamInfo<SStarter>& info) { return std::string(info.param.name); });

TEST_P(ProgramStartTest, ChildGetsOnlyItsPathOurEnvironmentAndFolderAndNoDescriptorOfOurs)
{
    m_sandbox.MakeFolder("work");
    const CScopedFolder folder(m_sandbox.Path("work"));
    const CScopedSignalChanges signals;
    const int leaked = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);

    const bool started = Start(kProbe);
    close(leaked);
    ASSERT_TRUE(started);

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arguments, std::vector<std::string>{kProbe});
    EXPECT_EQ(report->folder, RealPath(m_sandbox.Path("work")));
    EXPECT_EQ(report->mark, "inherited-mark");
    EXPECT_FALSE(report->descriptors.contains(leaked));
    for (const int fd : report->descriptors)
        EXPECT_LE(fd, 2) << "descriptor " << fd << " reached the child";
    EXPECT_EQ(ApplicationSignalsIn(report->blockedSignals), std::vector<int>{});
    EXPECT_EQ(ApplicationSignalsIn(report->ignoredSignals), std::vector<int>{});
}

TEST_P(ProgramStartTest, NameWithoutSlashIsLookedUpOnPath)
{
    m_sandbox.MakeFolder("bin");
    fs::create_symlink(kProbe, m_sandbox.Path("bin/ovt-probe"));
    const char* oldPath = std::getenv("PATH");
    const CScopedVariable path("PATH", m_sandbox.Path("bin") + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));

    ASSERT_TRUE(Start("ovt-probe"));

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arguments, std::vector<std::string>{"ovt-probe"});
}

TEST_P(ProgramStartTest, ProgramThatCannotStartFailsWithoutLeavingAChild)
{
    m_sandbox.WriteFile("script-without-x", "#!/bin/sh\nexit 0\n", 0644);
    m_sandbox.WriteFile("x-but-no-program", "this is no program\n", 0755);
    m_sandbox.MakeFolder("folder");
    const struct
    {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", m_sandbox.Path("missing")},
        {"not executable", m_sandbox.Path("script-without-x")},
        {"executable bit but no program", m_sandbox.Path("x-but-no-program")},
        {"folder", m_sandbox.Path("folder")},
        {"name not on PATH", "ovt-no-such-program"},
        {"empty path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Start(c.path));
        EXPECT_FALSE(HasZombieChild());
    }
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchangedAndUnsplit)
{
    // What a shell would split, expand or strip must arrive exactly as given.
    const std::vector<std::string> arguments{"https://example.org/a b", "--flag",         "",
                                             "'quoted' \"double\"",     "$HOME;`true`|*", "-uninstall"};

    ASSERT_TRUE(StartProgramWithArguments(kProbe, arguments));

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    std::vector<std::string> expected{kProbe};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(report->arguments, expected);
    EXPECT_EQ(report->mark, "inherited-mark");
}

TEST_F(ProcessTest, RunProgramAndWaitReturnsOnlyAfterTheProgramEnded)
{
    // The probe writes its report after the pause and ends right after it.
    const CScopedVariable pause("OVT_PROBE_SLEEP_MS", "300");

    ASSERT_TRUE(RunProgramAndWait(kProbe));

    EXPECT_TRUE(ReportExists());
}

TEST_F(ProcessTest, StartProgramReturnsAtOnceAndReapsTheEndedChild)
{
    const CScopedVariable pause("OVT_PROBE_SLEEP_MS", "500");
    pid_t pid = 0;

    ASSERT_TRUE(StartProgram(kProbe, &pid));

    EXPECT_FALSE(ReportExists());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(AwaitReport());
    EXPECT_TRUE(WaitUntil([pid] { return IsReaped(pid); })) << "child " << pid << " was not reaped";
}

TEST_F(ProcessTest, OwnPathIsTheProgramsRealPath)
{
    const std::string ownPath = GetOwnExecutablePath();

    EXPECT_EQ(ownPath, RealPath(program_invocation_name));
    EXPECT_TRUE(ownPath.starts_with('/'));
}

TEST_F(ProcessTest, OwnPathIsWholeForAProgramDeepInFolders)
{
    // A copy of this test program, run from a path far longer than 260 characters, checks its own
    // path with the test above.
    std::string folder = m_sandbox.Path("deep");
    for (int i = 0; i < 24; ++i)
        folder += "/a-folder-with-a-long-name";
    fs::create_directories(folder);
    const std::string self = RealPath(program_invocation_name);
    const std::string copy = folder + "/" + fs::path(self).filename().string();
    ASSERT_TRUE(link(self.c_str(), copy.c_str()) == 0 || CopyFileExclusive(self, copy));

    test::CChildProcess child;
    ASSERT_TRUE(child.Start({copy, "--gtest_filter=ProcessTest.OwnPathIsTheProgramsRealPath"}));
    bool passed = false;
    while (const auto line = child.ReadLine(60s))
        passed = passed || line->starts_with("[       OK ] ProcessTest.OwnPathIsTheProgramsRealPath");
    const auto status = child.Wait(kPatience);

    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(passed);
}

} // namespace
} // namespace ovt::platform
