#include "tests/support/FtpServer.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace ovt::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3"; // the interpreter that has pyftpdlib
// vsftpd may need a few ports before one stays free until it binds.
constexpr auto kStartTime = std::chrono::seconds(60);

// The servers, each with what it does described at its top. They print "ready <port>" once they
// accept connections, and end when their standard input closes.
constexpr const char* kPyftpdlibScript = OVT_TEST_SUPPORT_DIR "/ftp_server.py";
constexpr const char* kVsftpdScript = OVT_TEST_SUPPORT_DIR "/vsftpd_server.py";

bool Fail(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
    return false;
}

bool WriteText(const std::string& path, const std::string& content, fs::perms perms)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush())
            return false;
    }
    std::error_code error;
    fs::permissions(path, perms, error);
    return !error;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

constexpr fs::perms kFolderPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kFilePerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string MakeWorkFolder()
{
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/ovt-ftpserver-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

/** Why vsftpd cannot run here (its script knows what it needs); empty when it can. */
std::string VsftpdUnavailableReason()
{
    CChildProcess check;
    if (!check.Start({kPython, kVsftpdScript, "--check"}))
        return std::string("cannot run ") + kVsftpdScript;
    const std::string reason = check.ReadLine(std::chrono::seconds(30)).value_or("");
    if (ExitCode(check.Wait(std::chrono::seconds(30))) == 0)
        return {};
    return reason.empty() ? std::string(kVsftpdScript) + " --check failed" : reason;
}

/** The children of every process, read from /proc. */
std::multimap<pid_t, pid_t> ChildrenByParent()
{
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        // The field after the command name, which ends with the last ')', is the state, then the parent.
        const std::string stat = ReadText("/proc/" + std::string(entry->d_name) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent)
            children.emplace(parent, pid);
    }
    closedir(proc);
    return children;
}

} // namespace

CFtpServer::CFtpServer(EFtpServerKind kind, SFtpServerOptions options)
    : m_kind(kind), m_options(std::move(options)), m_strWorkFolder(MakeWorkFolder()),
      m_strRoot(m_strWorkFolder.empty() ? std::string() : WorkPath("served"))
{}

CFtpServer::CFtpServer(EFtpServerKind kind, std::string root, SFtpServerOptions options)
    : m_kind(kind), m_options(std::move(options)), m_strWorkFolder(MakeWorkFolder()), m_strRoot(std::move(root))
{}

CFtpServer::~CFtpServer()
{
    Stop();
    if (!m_strWorkFolder.empty()) {
        std::error_code error;
        fs::remove_all(m_strWorkFolder, error);
    }
}

bool CFtpServer::IsAvailable(EFtpServerKind kind, std::string* pReason)
{
    if (access(kPython, X_OK) != 0)
        return Fail(pReason, std::string(kPython) + " is missing");
    if (kind == EFtpServerKind::Pyftpdlib)
        return true;
    // The machine does not change while the tests run: one question per test process.
    static const std::string reason = VsftpdUnavailableReason();
    return reason.empty() || Fail(pReason, reason);
}

bool CFtpServer::Start(std::string* pError)
{
    Stop();
    if (m_strWorkFolder.empty())
        return Fail(pError, "no work folder for the FTP server");
    std::error_code error;
    fs::remove(WorkPath("commands.log"), error);
    fs::remove(WorkPath("server.err"), error);
    std::string reason;
    if (!IsAvailable(m_kind, &reason))
        return Fail(pError, reason);
    if (!MakeFolder(""))
        return Fail(pError, "no folder to serve");
    std::vector<std::string> argv{kPython,  m_kind == EFtpServerKind::Pyftpdlib ? kPyftpdlibScript : kVsftpdScript,
                                  "--root", m_strRoot,
                                  "--log",  WorkPath("commands.log")};
    const auto options = ServerOptions();
    argv.insert(argv.end(), options.begin(), options.end());
    if (!m_process.Start(argv, WorkPath("server.err")))
        return Fail(pError, "cannot start " + std::string(kPython));
    // The server picks its port itself and tells it, so no other process can take it meanwhile.
    const auto ready = m_process.ReadLine(kStartTime);
    if (!ready || !ready->starts_with("ready ")) {
        Stop();
        return Fail(pError, std::string(KindName(m_kind)) + " did not start: " + ReadText(WorkPath("server.err")));
    }
    m_nPort = std::atoi(ready->c_str() + 6);
    return true;
}

void CFtpServer::Stop()
{
    Kill();
}

void CFtpServer::Kill()
{
    // Every process of the server dies at once, as in a crash; vsftpd's script then ends with it.
    SignalAll(SIGKILL);
    if (m_process.Pid() > 0 && !m_process.Wait(std::chrono::seconds(10)))
        m_process.Kill(SIGKILL);
}

void CFtpServer::Pause()
{
    SignalAll(SIGSTOP);
}

void CFtpServer::Resume()
{
    SignalAll(SIGCONT);
}

std::vector<pid_t> CFtpServer::ServerProcesses() const
{
    if (m_process.Pid() <= 0)
        return {};
    const auto children = ChildrenByParent();
    std::vector<pid_t> tree{m_process.Pid()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it)
            tree.push_back(it->second);
    }
    // pyftpdlib is its script's own process. vsftpd is what its script started: the script stays
    // awake while the server is stopped, so that it still ends the server when the test is gone.
    if (m_kind == EFtpServerKind::Vsftpd)
        tree.erase(tree.begin());
    return tree;
}

void CFtpServer::SignalAll(int signal) const
{
    for (const pid_t pid : ServerProcesses())
        ::kill(pid, signal);
}

bool CFtpServer::WriteFile(const std::string& relative, const std::string& content) const
{
    const fs::path path = fs::path(m_strRoot) / relative;
    return MakeFolder(path.parent_path().lexically_relative(m_strRoot).string()) &&
           WriteText(path.string(), content, kFilePerms);
}

bool CFtpServer::MakeFolder(const std::string& relative) const
{
    if (m_strRoot.empty())
        return false;
    std::error_code error;
    fs::path path = m_strRoot;
    fs::create_directories(path, error);
    for (const auto& part : fs::path(relative)) {
        if (part.empty() || part == ".")
            continue;
        path /= part;
        fs::create_directory(path, error);
        fs::permissions(path, kFolderPerms, error);
    }
    return fs::is_directory(path, error);
}

std::vector<std::string> CFtpServer::LogLines() const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadText(WorkPath("commands.log")));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

} // namespace ovt::test
