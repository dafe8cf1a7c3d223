// The launcher as a process on Windows, installed as the agent installs it: ovtx.exe as the
// browser's ovt.exe, the real browser as ovtex.exe (the probe, which leaves a report when it
// starts), the agent stand-in as OVTHotlist.exe in InstallDir. Settings in the registry, ovt.ini in
// the Windows folder, as the launcher reads them. Runs on an X server and a desktop of its own
// (with-desktop.sh), where the launcher's window search and its box meet the test's windows.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"
#include "shared/ObjectNames.h"
#include "shared/OvtIni.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Wait.h"
#include "tests/support/win32/TestWindow.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

using namespace std::chrono_literals;
using platform::CEvent;
using test::CSandbox;
using test::CTestWindow;
using test::WaitUntil;

constexpr const char* kMayAnswerEvent = "OVTTestAgentMayAnswer"; // see AgentStandIn.cpp
// The id the system gives the text of a message box.
constexpr int kMessageBoxTextId = 0xFFFF;

/** Puts the test program's thread on a new desktop before any window exists; the launchers the
 *  tests start run on it too. */
class CTestDesktop : public testing::Environment
{
public:
    void SetUp() override
    {
        s_name = "ovt-launcher-tests-" + std::to_string(GetCurrentProcessId());
        m_desktop = CreateDesktopA(s_name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_TRUE(m_desktop && SetThreadDesktop(m_desktop));
    }

    static inline std::string s_name;

private:
    HDESK m_desktop = nullptr;
};

[[maybe_unused]] testing::Environment* const g_pDesktop = testing::AddGlobalTestEnvironment(new CTestDesktop);

/** One argument in a command line as the C runtime's reader takes it apart: in quotes, a quote of
 *  its own escaped. (The tests' arguments end in no backslash and put none before a quote.) */
std::wstring QuotedArgument(const std::string& argument)
{
    std::wstring quoted = L"\"";
    for (const wchar_t c : platform::Widen(argument))
        quoted += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
    return quoted + L"\"";
}

/** A launcher started on the test's desktop, its standard error in a file; killed if it outlives
 *  the object. */
class CLauncherProcess
{
public:
    /** arguments: the launcher's own, after its path; folder: its current folder, empty for ours. */
    CLauncherProcess(const std::string& program, const std::string& errorLog,
                     const std::vector<std::string>& arguments = {}, const std::string& folder = {})
    {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const HANDLE errors =
            CreateFileW(platform::Widen(errorLog).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::wstring desktop = platform::Widen(CTestDesktop::s_name);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.lpDesktop = desktop.data();
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = errors;
        std::wstring commandLine = QuotedArgument(program);
        for (const std::string& argument : arguments)
            commandLine += L" " + QuotedArgument(argument);
        const std::wstring wideFolder = platform::Widen(folder);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           folder.empty() ? nullptr : wideFolder.c_str(), &startup, &info)) {
            CloseHandle(info.hThread);
            m_process = info.hProcess;
        }
        CloseHandle(errors);
    }
    ~CLauncherProcess()
    {
        if (!m_process)
            return;
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, INFINITE);
        }
        CloseHandle(m_process);
    }
    CLauncherProcess(const CLauncherProcess&) = delete;
    CLauncherProcess& operator=(const CLauncherProcess&) = delete;

    bool IsStarted() const { return m_process != nullptr; }
    /** Whether the launcher ended within the time-out. */
    bool Ended(std::chrono::milliseconds timeout) const
    {
        return WaitForSingleObject(m_process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    }

private:
    HANDLE m_process = nullptr;
};

/** The arguments after the program's name in the probe's report ("argv <i> <argument>" lines). */
std::vector<std::string> ArgumentsInReport(const std::string& report)
{
    std::vector<std::string> arguments;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = "argv " + std::to_string(arguments.size() + 1) + " ";
        if (line.rfind(prefix, 0) == 0)
            arguments.push_back(line.substr(prefix.size()));
    }
    return arguments;
}

std::string WindowsPath(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

class LauncherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_sandbox.MakeFolder("browser");
        m_sandbox.MakeFolder("agent");
        fs::copy_file(OVT_LAUNCHER_EXE, Installed("browser/ovt.exe"));
        fs::copy_file(OVT_PROBE_CHILD, Installed("browser/ovtex.exe"));
        fs::copy_file(OVT_AGENT_STAND_IN, Installed("agent/OVTHotlist.exe"));
        m_environment.Set("OVT_PROBE_REPORT", BrowserReport());
        m_environment.Set("OVT_AGENT_LOG", AgentLog());
        WriteOvtIni(Installed("browser"));
        // An update is due at every browser start.
        CSettingsStore store("Orvanta", kProfileName);
        store.WriteNumber(kEnableAutoUpdateValue, 1);
        store.WriteNumber(kUpdateChoiceValue, 0);
        store.WriteString(kLastDownloadFileValue, Installed("020813-update.exe"));
        store.WriteString(kInstallDirValue, Installed("agent"));
        ASSERT_TRUE(store.Flush());
        m_mayAnswer = CEvent::Create(kMayAnswerEvent);
        ASSERT_TRUE(m_mayAnswer);
    }

    void TearDown() override
    {
        // A stand-in still waiting for a request ends.
        m_mayAnswer->Set();
        CSettingsStore("Orvanta", kProfileName).DeleteAll();
        fs::remove(OvtIniPath());
    }

    static std::string OvtIniPath()
    {
        char folder[MAX_PATH] = {};
        GetWindowsDirectoryA(folder, MAX_PATH);
        return std::string(folder) + "\\" + kOvtIniName;
    }

    static void WriteOvtIni(const std::string& mainDir)
    {
        WritePrivateProfileStringA(kInstallSection, kMainDirKey, mainDir.c_str(), OvtIniPath().c_str());
    }

    std::string Installed(const std::string& relative) const { return WindowsPath(m_sandbox.Path(relative)); }
    std::string BrowserReport() const { return Installed("browser-report.txt"); }
    std::string AgentLog() const { return Installed("agent.log"); }
    std::string LauncherErrorLog() const { return Installed("launcher-stderr.log"); }
    static std::string Content(const std::string& path) { return CSandbox::ReadFile(path).value_or(""); }
    bool BrowserStarted() const { return fs::exists(BrowserReport()); }

    /** Starts the launcher as the user starts the browser, with its arguments and in its current
     *  folder (empty: the test's). */
    std::unique_ptr<CLauncherProcess> StartLauncher(const std::vector<std::string>& arguments = {},
                                                    const std::string& folder = {}) const
    {
        auto pLauncher =
            std::make_unique<CLauncherProcess>(Installed("browser/ovt.exe"), LauncherErrorLog(), arguments, folder);
        EXPECT_TRUE(pLauncher->IsStarted());
        return pLauncher;
    }

    CSandbox m_sandbox;
    test::CScopedEnvironment m_environment;
    std::unique_ptr<CEvent> m_mayAnswer;
};

TEST_F(LauncherTest, BrowserWindowComesForwardInAnyCaseAndNothingStarts)
{
    for (const char* title : {"Orvanta", "ORVANTA - page", "orvanta"}) {
        SCOPED_TRACE(title);
        const CTestWindow browser(title);
        const CTestWindow editor("Editor");
        // On a loaded machine the window manager may take the windows in only after the launcher has
        // run; its focus for the editor would then take the foreground back from the browser.
        ASSERT_TRUE(CTestWindow::PumpUntil([&] { return browser.IsManaged() && editor.IsManaged(); }, 15s))
            << "the window manager did not take the windows in";
        SetForegroundWindow(editor.Get());
        CTestWindow::Pump();
        ASSERT_EQ(GetForegroundWindow(), editor.Get());

        const auto launcher = StartLauncher();
        EXPECT_TRUE(launcher->Ended(10s)) << "the launcher went on";
        // The browser window becomes the foreground window when this thread handles what Wine left
        // for it, after the launcher has ended.
        EXPECT_TRUE(CTestWindow::PumpUntil([&] { return GetForegroundWindow() == browser.Get(); }, 15s))
            << "the browser window is not in front";
    }
    EXPECT_FALSE(CEvent::Open(kAutoUpdateEvent)) << "an agent was started";
    EXPECT_EQ(Content(AgentLog()), "");
    EXPECT_FALSE(BrowserStarted());
    EXPECT_EQ(Content(LauncherErrorLog()), "");
}

TEST_F(LauncherTest, AgentIsStartedAndTheBrowserStartsOnlyAfterItsAnswer)
{
    const CTestWindow other("My Orvanta page"); // no browser window: the title only holds the word
    const auto launcher = StartLauncher();
    ASSERT_TRUE(WaitUntil([&] { return Content(AgentLog()) == "request\n"; }, 20s))
        << "no request; the agent's log: " << Content(AgentLog());
    EXPECT_FALSE(launcher->Ended(500ms)) << "the launcher did not wait for the answer";
    EXPECT_FALSE(BrowserStarted()) << "the browser started before the answer";

    m_mayAnswer->Set();
    EXPECT_TRUE(launcher->Ended(10s));
    ASSERT_TRUE(WaitUntil([&] { return BrowserStarted(); }, 10s)) << "no browser";
    EXPECT_EQ(Content(AgentLog()), "request\nanswer\n");
    EXPECT_EQ(Content(BrowserReport()).rfind("argc 1\n", 0), 0u) << Content(BrowserReport());
    EXPECT_EQ(Content(LauncherErrorLog()), "");
}

TEST_F(LauncherTest, AgentThatNeverComesUpGivesTheErrorBoxAndThenTheBrowser)
{
    // A launcher that gives the agent 1.5 s instead of 15 s; InstallDir names a folder without it.
    fs::copy_file(OVT_BRIEF_AGENT_WAIT_LAUNCHER_EXE, Installed("browser/ovt.exe"),
                  fs::copy_options::overwrite_existing);
    CSettingsStore store("Orvanta", kProfileName);
    store.WriteString(kInstallDirValue, Installed("gone"));
    ASSERT_TRUE(store.Flush());
    const auto launcher = StartLauncher();

    // The launcher looks for the agent until its time is up before it tells the user.
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (box = FindWindowA(nullptr, "Error")) != nullptr; }, 40s)) << "no box";
    char text[256] = {};
    GetDlgItemTextA(box, kMessageBoxTextId, text, sizeof text);
    EXPECT_STREQ(text, "Error launching Navrail.");
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr) << "the box has an owner";
    EXPECT_FALSE(launcher->Ended(300ms)) << "the launcher did not wait for the box";
    EXPECT_FALSE(BrowserStarted()) << "the browser started before the user read the box";

    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(launcher->Ended(10s)) << "the box went, the launcher did not end";
    EXPECT_TRUE(WaitUntil([&] { return BrowserStarted(); }, 10s)) << "no browser after the box";
    EXPECT_EQ(Content(AgentLog()), "");
    // The log line of the box, in the C runtime's text mode.
    EXPECT_EQ(Content(LauncherErrorLog()), "ovt.messages: Error | Error launching Navrail.\r\n");
}

TEST_F(LauncherTest, ArgumentsBeyondOneCodePageReachTheBrowserExactly)
{
    const std::vector<std::string> arguments{"Zoë – Документ.htm", "a b", "say \"hi\"", "", "--new-window"};
    const auto launcher = StartLauncher(arguments);
    ASSERT_TRUE(WaitUntil([&] { return Content(AgentLog()) == "request\n"; }, 20s)) << Content(AgentLog());
    m_mayAnswer->Set();
    EXPECT_TRUE(launcher->Ended(10s));
    ASSERT_TRUE(WaitUntil([&] { return BrowserStarted(); }, 10s)) << "no browser";
    std::string expected = "argc " + std::to_string(arguments.size() + 1) + "\n";
    for (std::size_t i = 0; i < arguments.size(); ++i)
        expected += "argv " + std::to_string(i + 1) + " " + arguments[i] + "\n";
    const std::string report = Content(BrowserReport());
    const std::size_t cwd = report.find("cwd ");
    const std::size_t first = report.find("argv 1 ");
    ASSERT_NE(first, std::string::npos) << report;
    EXPECT_EQ(report.substr(0, report.find('\n') + 1) + report.substr(first, cwd - first), expected);
}

/** ovt.ini as the browser's installer may have written it. */
enum class EIniEncoding
{
    Utf8,
    Utf8WithMark,
    Utf16WithMark, ///< little-endian
    CodePage1252,
};

/** The ovt.ini naming mainDir in the encoding; mainDirCp1252 is the same path in code page 1252,
 *  where that code page holds it. */
std::string OvtIniBytes(const std::string& mainDir, const std::optional<std::string>& mainDirCp1252,
                        EIniEncoding encoding)
{
    const std::string head = "[INSTALL]\r\nMAINDIR=";
    switch (encoding) {
    case EIniEncoding::Utf8:
        return head + mainDir + "\r\n";
    case EIniEncoding::Utf8WithMark:
        return "\xEF\xBB\xBF" + head + mainDir + "\r\n";
    case EIniEncoding::CodePage1252:
        return head + mainDirCp1252.value() + "\r\n";
    case EIniEncoding::Utf16WithMark:
        break;
    }
    std::string bytes = "\xFF\xFE";
    for (const wchar_t unit : platform::Widen(head + mainDir + "\r\n")) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

fs::path Utf8Path(const std::string& path)
{
    return fs::path(std::u8string(path.begin(), path.end()));
}

TEST_F(LauncherTest, InstallationInFoldersBeyondOneCodePageStartsAgentAndBrowserWithTheExactArguments)
{
    struct SFolders
    {
        const char* description;
        std::string browser;                      ///< below the sandbox, UTF-8
        std::optional<std::string> browserCp1252; ///< the same in code page 1252, where it holds it
        std::string agent;                        ///< InstallDir below the sandbox, UTF-8
    };
    const SFolders folders[] = {
        {"Cyrillic and e with diaeresis", "Zoë – Документ", std::nullopt, "агент Zoë"},
        {"code page 1252 only", "Zoë's browser", "Zo\xEB's browser", "Zoë's agent"},
    };
    const std::vector<std::string> arguments{"C:\\Users\\Zoë\\Документ.htm", "", "say \"hi\"", "a b"};
    for (const SFolders& f : folders) {
        for (const EIniEncoding encoding : {EIniEncoding::Utf8, EIniEncoding::Utf8WithMark, EIniEncoding::Utf16WithMark,
                                            EIniEncoding::CodePage1252}) {
            if (encoding == EIniEncoding::CodePage1252 && !f.browserCp1252)
                continue;
            SCOPED_TRACE(std::string(f.description) + ", encoding " + std::to_string(static_cast<int>(encoding)));
            const std::string browser = Installed(f.browser);
            const std::string agent = Installed(f.agent);
            fs::create_directory(Utf8Path(browser));
            fs::create_directory(Utf8Path(agent));
            fs::copy_file(OVT_LAUNCHER_EXE, Utf8Path(browser) / "ovt.exe");
            fs::copy_file(OVT_PROBE_CHILD, Utf8Path(browser) / "ovtex.exe");
            fs::copy_file(OVT_AGENT_STAND_IN, Utf8Path(agent) / "OVTHotlist.exe");
            const std::optional<std::string> browserCp1252 =
                f.browserCp1252 ? std::optional(Installed(*f.browserCp1252)) : std::nullopt;
            std::ofstream(OvtIniPath(), std::ios::binary | std::ios::trunc)
                << OvtIniBytes(browser, browserCp1252, encoding);
            CSettingsStore store("Orvanta", kProfileName);
            store.WriteString(kInstallDirValue, agent);
            ASSERT_TRUE(store.Flush());
            m_mayAnswer->Reset();

            CLauncherProcess launcher(browser + "\\ovt.exe", LauncherErrorLog(), arguments);
            ASSERT_TRUE(launcher.IsStarted());
            ASSERT_TRUE(WaitUntil([&] { return Content(AgentLog()) == "request\n"; }, 20s))
                << "the agent in InstallDir got no request; its log: " << Content(AgentLog());
            m_mayAnswer->Set();
            EXPECT_TRUE(launcher.Ended(10s));
            // The report appears whole (written aside, then renamed); read until it holds the arguments.
            EXPECT_TRUE(WaitUntil([&] { return ArgumentsInReport(Content(BrowserReport())) == arguments; }, 10s))
                << "the browser's report: " << Content(BrowserReport());
            EXPECT_EQ(Content(LauncherErrorLog()), "");

            // The agent stand-in ends with its answer; the next round starts from nothing.
            ASSERT_TRUE(WaitUntil([&] { return !CEvent::Open(kAutoUpdateEvent); }, 10s)) << "the agent stayed";
            fs::remove(AgentLog());
            fs::remove(BrowserReport());
            fs::remove_all(Utf8Path(browser));
            fs::remove_all(Utf8Path(agent));
        }
    }
}

TEST_F(LauncherTest, EmptyInstallDirStartsTheAgentBesideTheLauncherNeverOneInTheCurrentFolder)
{
    // A program of the agent's name in the launcher's current folder leaves a mark when it runs.
    m_sandbox.MakeFolder("current");
    fs::copy_file(OVT_MARK_INSTALLER, Installed("current/OVTHotlist.exe"));
    m_environment.Set("OVT_MARK_FILE", Installed("planted-mark.txt"));
    fs::copy_file(OVT_AGENT_STAND_IN, Installed("browser/OVTHotlist.exe"));
    CSettingsStore store("Orvanta", kProfileName);
    store.WriteString(kInstallDirValue, "");
    ASSERT_TRUE(store.Flush());

    const auto launcher = StartLauncher({}, Installed("current"));
    ASSERT_TRUE(WaitUntil([&] { return Content(AgentLog()) == "request\n"; }, 20s))
        << "the agent beside the launcher got no request; its log: " << Content(AgentLog());
    m_mayAnswer->Set();
    EXPECT_TRUE(launcher->Ended(10s));
    EXPECT_TRUE(WaitUntil([&] { return BrowserStarted(); }, 10s)) << "no browser";
    EXPECT_FALSE(fs::exists(Installed("planted-mark.txt"))) << "the program in the current folder ran";
}

} // namespace
} // namespace ovt
