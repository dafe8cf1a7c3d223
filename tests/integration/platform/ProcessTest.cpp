// Program start: the child gets its path (quoted into the command line on Windows), our environment
// and folder, its arguments unchanged, and nothing else of ours. The probe
// (tests/helpers/ProbeChild.cpp) writes what it saw into a report.
#include "platform/Process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <cstdint>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/FileOps.h"
#ifdef _WIN32
#include "platform/win32/WinApi.h"
#endif
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Wait.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProbe = OVT_PROBE_CHILD;
constexpr auto kPatience = 10s;

#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
constexpr char kPathListSeparator = ';';
constexpr bool kDesktopNamesFullPath = true;
#else
constexpr const char* kProgramSuffix = "";
constexpr char kPathListSeparator = ':';
constexpr bool kDesktopNamesFullPath = false;
#endif

/** What the probe program saw when it ran. */
struct SProbeReport
{
    std::vector<std::string> arguments;
    std::string folder;
    std::string mark;
    std::set<int> descriptors;  ///< Linux only
    std::string blockedSignals; ///< Linux only
    std::string ignoredSignals; ///< Linux only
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

#ifdef _WIN32
/** What this process holds that no program it starts should get: an event whose handle any child
 *  started with handle inheritance gets. The probe sets it through that handle (OVT_PROBE_HANDLE). */
class CThingsOfOurs
{
public:
    CThingsOfOurs()
    {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        m_handle = CreateEventA(&inherited, TRUE, FALSE, nullptr);
        m_environment.Set("OVT_PROBE_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(m_handle)));
    }
    ~CThingsOfOurs() { CloseHandle(m_handle); }
    CThingsOfOurs(const CThingsOfOurs&) = delete;
    CThingsOfOurs& operator=(const CThingsOfOurs&) = delete;

    /** What of ours reached the probe. */
    std::vector<std::string> FoundIn(const SProbeReport&) const
    {
        if (WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0)
            return {"an inheritable handle"};
        return {};
    }

private:
    test::CScopedEnvironment m_environment;
    HANDLE m_handle;
};

/** The name this program was started by. */
std::string ProgramName()
{
    return __argv[0];
}
#else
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

/**
 * What this process holds that no program it starts should get: a descriptor opened without
 * close-on-exec, SIGUSR1 blocked in the calling thread and SIGUSR2 ignored.
 */
class CThingsOfOurs
{
public:
    CThingsOfOurs() : m_nDescriptor(open("/dev/null", O_RDONLY)) // deliberately without O_CLOEXEC
    {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &m_oldMask);
        m_oldUsr2 = signal(SIGUSR2, SIG_IGN);
    }
    ~CThingsOfOurs()
    {
        signal(SIGUSR2, m_oldUsr2);
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
        close(m_nDescriptor);
    }
    CThingsOfOurs(const CThingsOfOurs&) = delete;
    CThingsOfOurs& operator=(const CThingsOfOurs&) = delete;

    /** What of ours reached the probe: every descriptor beyond the standard ones, every signal that
     *  is blocked or ignored. */
    std::vector<std::string> FoundIn(const SProbeReport& report) const
    {
        EXPECT_GE(m_nDescriptor, 3) << "no descriptor to leak";
        std::vector<std::string> found;
        for (const int fd : report.descriptors) {
            if (fd > 2)
                found.push_back("descriptor " + std::to_string(fd));
        }
        for (const int signal : ApplicationSignalsIn(report.blockedSignals))
            found.push_back("blocked signal " + std::to_string(signal));
        for (const int signal : ApplicationSignalsIn(report.ignoredSignals))
            found.push_back("ignored signal " + std::to_string(signal));
        return found;
    }

private:
    int m_nDescriptor;
    sigset_t m_oldMask;
    sighandler_t m_oldUsr2;
};

/** The name this program was started by. */
std::string ProgramName()
{
    return program_invocation_name;
}
#endif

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

class ProcessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.Set("OVT_PROBE_REPORT", ReportPath());
        m_environment.Set("OVT_PROBE_MARK", "inherited-mark");
    }

    std::string ReportPath() const { return m_sandbox.Path("report.txt"); }
    bool ReportExists() const { return PathExists(ReportPath()); }

    /** Waits for the probe's report; StartProgram returns before the probe has written it. The
     *  probe renames the whole report into place, and on Windows the handle of the rename keeps it
     *  from being opened for a moment, so the wait is for a report that reads. */
    std::optional<SProbeReport> AwaitReport() const
    {
        std::optional<SProbeReport> report;
        test::WaitUntil([&] { return (report = ReadProbeReport(ReportPath())).has_value(); }, kPatience);
        return report;
    }

    /** A copy of the probe at a path with blanks, which on Windows only a quoted command line keeps
     *  whole. */
    std::string ProbeWithBlanks() const
    {
        m_sandbox.MakeFolder("a folder with blanks");
        const std::string copy = m_sandbox.Path("a folder with blanks/the probe") + kProgramSuffix;
        return CopyFileExclusive(kProbe, copy) ? copy : std::string();
    }

    test::CSandbox m_sandbox;
    test::CScopedEnvironment m_environment;
};

struct SStarter
{
    const char* name;
    bool (*start)(const std::string& path);
    /// The program gets the full path of the file the system found, in the system's own form, as
    /// its name rather than the path it was started by (the desktop's start on Windows does so).
    bool bNamesFullPath;
};

void PrintTo(const SStarter& starter, std::ostream* out)
{
    *out << starter.name;
}

class ProgramStartTest : public ProcessTest, public testing::WithParamInterface<SStarter>
{
protected:
    bool Start(const std::string& path) const { return GetParam().start(path); }
    /** The arguments of a program started by path that the system found at file. */
    std::vector<std::string> ArgumentsOf(const std::string& path, const std::string& file) const
    {
        return {GetParam().bNamesFullPath ? fs::path(file).make_preferred().string() : path};
    }
};

bool StartWithoutWaiting(const std::string& path)
{
    return StartProgram(path);
}

bool StartAndWait(const std::string& path)
{
    return RunProgramAndWait(path).has_value();
}

INSTANTIATE_TEST_SUITE_P(BothStarters, ProgramStartTest,
                         testing::Values(SStarter{"StartProgram", StartWithoutWaiting, false},
                                         SStarter{"RunProgramAndWait", StartAndWait, kDesktopNamesFullPath}),
                         [](const testing::TestParamInfo<SStarter>& info) { return std::string(info.param.name); });

TEST_P(ProgramStartTest, ChildGetsOnlyItsPathOurEnvironmentAndFolderAndNothingElseOfOurs)
{
    const std::string probe = ProbeWithBlanks();
    ASSERT_FALSE(probe.empty());
    m_sandbox.MakeFolder("work");
    const CScopedFolder folder(m_sandbox.Path("work"));
    const CThingsOfOurs ours;

    ASSERT_TRUE(Start(probe));

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arguments, ArgumentsOf(probe, probe));
    EXPECT_TRUE(fs::equivalent(report->folder, m_sandbox.Path("work"))) << report->folder;
    EXPECT_EQ(report->mark, "inherited-mark");
    EXPECT_EQ(ours.FoundIn(*report), std::vector<std::string>{});
}

TEST_F(ProcessTest, ProbeSeesWhatAStartThatPassesThingsOnGivesIt)
{
    // The counter-check of the test above: a start that passes handles and descriptors on (the
    // tests' own child processes do) shows in the probe's report.
    const CThingsOfOurs ours;
    test::CChildProcess child;

    ASSERT_TRUE(child.Start({kProbe}));

    EXPECT_EQ(test::ExitCode(child.Wait(kPatience)), 0);
    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    EXPECT_NE(ours.FoundIn(*report), std::vector<std::string>{});
}

TEST_P(ProgramStartTest, NameWithoutFolderIsLookedUpOnPath)
{
    const std::string name = std::string("ovt-probe") + kProgramSuffix;
    m_sandbox.MakeFolder("bin");
    ASSERT_TRUE(CopyFileExclusive(kProbe, m_sandbox.Path("bin/" + name)));
    const char* oldPath = std::getenv("PATH");
    m_environment.Set("PATH", m_sandbox.Path("bin") + kPathListSeparator + (oldPath ? oldPath : ""));

    ASSERT_TRUE(Start(name));

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arguments, ArgumentsOf(name, m_sandbox.Path("bin/" + name)));
}

TEST_P(ProgramStartTest, ProgramThatCannotStartFailsWithoutLeavingAChild)
{
    m_sandbox.WriteFile("no-program.exe", "this is no program\n", 0755);
    m_sandbox.MakeFolder("folder");
    struct SCase
    {
        const char* what;
        std::string path;
    };
    std::vector<SCase> cases{
        {"missing file", m_sandbox.Path("missing.exe")},
        {"a text named as a program", m_sandbox.Path("no-program.exe")},
        {"folder", m_sandbox.Path("folder")},
        {"name found nowhere", "ovt-no-such-program.exe"},
        {"empty path", ""},
    };
#ifndef _WIN32
    m_sandbox.WriteFile("script-without-x", "#!/bin/sh\nexit 0\n", 0644);
    cases.push_back({"not executable", m_sandbox.Path("script-without-x")});
#endif
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Start(c.path));
#ifndef _WIN32
        EXPECT_FALSE(HasZombieChild());
#endif
    }
    EXPECT_FALSE(ReportExists());
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchangedAndUnsplit)
{
    // What a shell would split, expand or strip must arrive exactly as given; on Windows, blanks,
    // quotes and backslashes before quotes and at the end are what the quoting must keep.
    const std::vector<std::string> arguments{"https://example.org/a b",
                                             "--flag",
                                             "",
                                             "'quoted' \"double\"",
                                             "$HOME;`true`|*%PATH%",
                                             "-uninstall",
                                             "C:\\Program Files\\Orvanta\\",
                                             "back\\\\\"slashes\\\"",
                                             "tab\there",
                                             "\\\\server\\share"};
    const std::string probe = ProbeWithBlanks();

    ASSERT_TRUE(StartProgramWithArguments(probe, arguments));

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    std::vector<std::string> expected{probe};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(report->arguments, expected);
    EXPECT_EQ(report->mark, "inherited-mark");
}

TEST_F(ProcessTest, RunProgramAndWaitReturnsOnlyAfterTheProgramEnded)
{
    // The probe writes its report after the pause and ends right after it.
    m_environment.Set("OVT_PROBE_SLEEP_MS", "300");

    ASSERT_TRUE(RunProgramAndWait(kProbe));

    EXPECT_TRUE(ReportExists());
}

TEST_F(ProcessTest, RunProgramAndWaitTellsHowTheProgramEnded)
{
    struct
    {
        const char* description;
        const char* variable;
        const char* value;
        SProgramEnd expected;
    } const cases[] = {
        {"returned 0", "OVT_PROBE_EXIT", "0", {0, 0}},
        {"returned 1", "OVT_PROBE_EXIT", "1", {1, 0}},
#ifdef _WIN32
        {"returned a code of more than eight bits", "OVT_PROBE_EXIT", "3010", {3010, 0}},
#else
        {"returned a code of which the system keeps eight bits", "OVT_PROBE_EXIT", "3010", {3010 & 0xFF, 0}},
        {"ended by a signal", "OVT_PROBE_SIGNAL", "9", {0, SIGKILL}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        test::CScopedEnvironment environment;
        environment.Set(c.variable, c.value);
        // A report that cannot be written (on Windows it is never replaced) would end the probe with 1.
        environment.Remove("OVT_PROBE_REPORT");

        const std::optional<SProgramEnd> end = RunProgramAndWait(kProbe);

        ASSERT_TRUE(end);
        EXPECT_EQ(end->nExitCode, c.expected.nExitCode);
        EXPECT_EQ(end->nSignal, c.expected.nSignal);
    }
}

TEST_F(ProcessTest, StartProgramReturnsAtOnceWithTheChildsId)
{
    m_environment.Set("OVT_PROBE_SLEEP_MS", "500");
    ProcessId pid = 0;

    ASSERT_TRUE(StartProgram(kProbe, &pid));

    EXPECT_FALSE(ReportExists());
    ASSERT_NE(pid, ProcessId{0});
    EXPECT_TRUE(AwaitReport());
#ifndef _WIN32
    // Nobody waits for the child: it is reaped in the background, and no zombie is left.
    EXPECT_TRUE(test::WaitUntil([pid] { return IsReaped(pid); }, kPatience)) << "child " << pid << " was not reaped";
#endif
}

TEST_F(ProcessTest, OwnPathIsTheProgramsFullPath)
{
    const std::string ownPath = GetOwnExecutablePath();

    EXPECT_TRUE(fs::path(ownPath).is_absolute()) << ownPath;
    // The name the program was started by leads to the same file (the tests start in that folder).
    EXPECT_TRUE(fs::equivalent(ownPath, ProgramName())) << ownPath << " and " << ProgramName();
#ifdef _WIN32
    EXPECT_EQ(ownPath.substr(1, 2), ":\\") << ownPath;
#else
    EXPECT_EQ(ownPath, RealPath(ProgramName())) << "a link is left in it";
#endif
}

#ifndef _WIN32
TEST_F(ProcessTest, OwnPathIsWholeForAProgramDeepInFolders)
{
    // A copy of this test program, run from a path far longer than 260 characters, checks its own
    // path with the test above.
    std::string folder = m_sandbox.Path("deep");
    for (int i = 0; i < 24; ++i)
        folder += "/a-folder-with-a-long-name";
    fs::create_directories(folder);
    const std::string self = RealPath(ProgramName());
    const std::string copy = folder + "/" + fs::path(self).filename().string();
    ASSERT_TRUE(link(self.c_str(), copy.c_str()) == 0 || CopyFileExclusive(self, copy));

    test::CChildProcess child;
    ASSERT_TRUE(child.Start({copy, "--gtest_filter=ProcessTest.OwnPathIsTheProgramsFullPath"}));
    bool bPassed = false;
    while (const auto line = child.ReadLine(60s))
        bPassed = bPassed || line->starts_with("[       OK ] ProcessTest.OwnPathIsTheProgramsFullPath");
    const auto status = child.Wait(kPatience);

    EXPECT_EQ(test::ExitCode(status), 0);
    EXPECT_TRUE(bPassed);
}
#endif

} // namespace
} // namespace ovt::platform
