// Program start on Windows: CreateProcessA with the quoted path, the arguments quoted by the rules
// the C runtime undoes, nothing of ours inherited. The probe (tests/helpers/ProbeChild.cpp) writes
// what it saw into a report.
#include "platform/Process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileOps.h"
#include "platform/win32/WinApi.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProbe = OVT_PROBE_CHILD;
constexpr auto kPatience = 10s;

struct SProbeReport
{
    std::vector<std::string> arguments;
    std::string folder;
    std::string mark;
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

/** An event whose handle any child started with handle inheritance gets; the probe sets it
 *  through that handle (OVT_PROBE_HANDLE). */
class CInheritableEvent
{
public:
    CInheritableEvent()
    {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        m_handle = CreateEventA(&inherited, TRUE, FALSE, nullptr);
    }
    ~CInheritableEvent() { CloseHandle(m_handle); }
    CInheritableEvent(const CInheritableEvent&) = delete;
    CInheritableEvent& operator=(const CInheritableEvent&) = delete;

    std::string Number() const { return std::to_string(reinterpret_cast<std::uintptr_t>(m_handle)); }
    bool IsSet() const { return WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0; }

private:
    HANDLE m_handle;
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
     *  probe renames the whole report into place, and the handle of the rename keeps it from being
     *  opened for a moment, so the wait is for a report that reads. */
    std::optional<SProbeReport> AwaitReport() const
    {
        std::optional<SProbeReport> report;
        WaitUntil([&] { return (report = ReadProbeReport(ReportPath())).has_value(); });
        return report;
    }

    /** A copy of the probe at a path with blanks, which only a quoted command line keeps whole. */
    std::string ProbeWithBlanks() const
    {
        m_sandbox.MakeFolder("a folder with blanks");
        const std::string copy = m_sandbox.Path("a folder with blanks/the probe.exe");
        return CopyFileExclusive(kProbe, copy) ? copy : std::string();
    }

    test::CSandbox m_sandbox;
    test::CScopedEnvironment m_environment;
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

TEST_P(ProgramStartTest, ChildGetsItsQuotedPathOurEnvironmentAndFolderAndNoHandleOfOurs)
{
    const std::string probe = ProbeWithBlanks();
    ASSERT_FALSE(probe.empty());
    m_sandbox.MakeFolder("work");
    const CScopedFolder folder(m_sandbox.Path("work"));
    const CInheritableEvent event;
    m_environment.Set("OVT_PROBE_HANDLE", event.Number());

    ASSERT_TRUE(Start(probe));

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arguments, std::vector<std::string>{probe});
    EXPECT_TRUE(fs::equivalent(report->folder, m_sandbox.Path("work"))) << report->folder;
    EXPECT_EQ(report->mark, "inherited-mark");
    EXPECT_FALSE(event.IsSet()) << "an inheritable handle reached the child";
}

TEST_F(ProcessTest, ProbeSeesAnInheritedHandle)
{
    // The counter-check of the test above: a start that passes handles on (the tests' own child
    // processes do) lets the probe set the event.
    const CInheritableEvent event;
    m_environment.Set("OVT_PROBE_HANDLE", event.Number());
    test::CChildProcess child;

    ASSERT_TRUE(child.Start({kProbe}));

    EXPECT_TRUE(child.Wait(kPatience));
    EXPECT_TRUE(event.IsSet());
}

TEST_P(ProgramStartTest, ProgramThatCannotStartFails)
{
    m_sandbox.WriteFile("no-program.exe", "this is no program\n");
    m_sandbox.MakeFolder("folder");
    const struct
    {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", m_sandbox.Path("missing.exe")},
        {"a text named as a program", m_sandbox.Path("no-program.exe")},
        {"folder", m_sandbox.Path("folder")},
        {"name found nowhere", "ovt-no-such-program.exe"},
        {"empty path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Start(c.path));
    }
    EXPECT_FALSE(ReportExists());
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchangedAndUnsplit)
{
    // Blanks, quotes and backslashes before quotes and at the end are what the quoting must keep.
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

    ASSERT_TRUE(StartProgramWithArguments(ProbeWithBlanks(), arguments));

    const auto report = AwaitReport();
    ASSERT_TRUE(report);
    ASSERT_FALSE(report->arguments.empty());
    const std::vector<std::string> received(report->arguments.begin() + 1, report->arguments.end());
    EXPECT_EQ(received, arguments);
    EXPECT_EQ(report->mark, "inherited-mark");
}

TEST_F(ProcessTest, RunProgramAndWaitReturnsOnlyAfterTheProgramEnded)
{
    // The probe writes its report after the pause and ends right after it.
    m_environment.Set("OVT_PROBE_SLEEP_MS", "300");

    ASSERT_TRUE(RunProgramAndWait(kProbe));

    EXPECT_TRUE(ReportExists());
}

TEST_F(ProcessTest, StartProgramReturnsAtOnceWithTheChildsId)
{
    m_environment.Set("OVT_PROBE_SLEEP_MS", "500");
    ProcessId pid = 0;

    ASSERT_TRUE(StartProgram(kProbe, &pid));

    EXPECT_FALSE(ReportExists());
    EXPECT_NE(pid, 0u);
    EXPECT_TRUE(AwaitReport());
}

TEST_F(ProcessTest, OwnPathIsTheProgramsFullPath)
{
    const std::string ownPath = GetOwnExecutablePath();

    ASSERT_GT(ownPath.size(), 3u);
    EXPECT_EQ(ownPath.substr(1, 2), ":\\") << ownPath;
    // The name the program was started by leads to the same file (the tests start in that folder).
    EXPECT_TRUE(fs::equivalent(ownPath, __argv[0])) << ownPath << " and " << __argv[0];
}

} // namespace
} // namespace ovt::platform
