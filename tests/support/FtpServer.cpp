#include "tests/support/FtpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/Wait.h"

namespace ovt::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3"; // the interpreter that has pyftpdlib
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kPamService = "ovt-ftp-test";
constexpr const char* kMaskedPassword = "PASS ******";
constexpr int kStartAttempts = 5;

// The pyftpdlib server, with what it does described at its top.
constexpr const char* kPyftpdlibScript = OVT_TEST_SUPPORT_DIR "/ftp_server.py";

// Writes the user database that pam_userdb reads: name -> password, Berkeley DB hash format.
constexpr const char* kUserDatabaseScript = R"PY(
import dbm.ndbm, sys
database = dbm.ndbm.open(sys.argv[1], "n", 0o600)
database[sys.argv[2].encode()] = sys.argv[3].encode()
database.close()
)PY";

// vsftpd finds its PAM service only in /etc/pam.d, so it runs in a mount namespace of its own in
// which our folder hides that one; and in a PID namespace of its own, whose first process is this
// shell: it reaps vsftpd's orphaned session processes (vsftpd itself cannot be that process: it
// crashes on a child it did not start), and its end ends vsftpd and every session at once. It ends
// when vsftpd does, and ends vsftpd when its standard input closes, that is when the test process
// is gone, even after a crash.
constexpr const char* kVsftpdLauncher = R"SH(
mount --bind "$1" /etc/pam.d || exit 1
exec 3<&0
"$2" "$3" &
server=$!
{ read -r line <&3; kill -9 "$server"; } &
wait "$server"
)SH";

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

/** Gives the tree below root (and root) the modes vsftpd wants to see for anonymous reading. */
void MakeServable(const std::string& root)
{
    std::error_code error;
    fs::permissions(root, kFolderPerms, error);
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored))
            fs::permissions(it->path(), kFolderPerms, ignored);
        else
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::add, ignored);
    }
}

std::string MakeWorkFolder()
{
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/ovt-ftpserver-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

/** Whether a socket of this network namespace listens on 127.0.0.1:port. */
bool IsListening(int port)
{
    // Lines of /proc/net/tcp: "sl local_address rem_address st ...", addresses as hex "0100007F:0015",
    // state 0A for a listening socket.
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::istringstream table(ReadText("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        if (fields >> slot >> address >> remote >> state && address == local && state == "0A")
            return true;
    }
    return false;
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

/** What a line of a server's log says: a new control connection, a command, or neither. */
struct SLogLine
{
    bool bConnection = false;
    std::string strCommand;
};

SLogLine ParseLogLine(EFtpServerKind kind, const std::string& line)
{
    SLogLine parsed;
    if (kind == EFtpServerKind::Pyftpdlib) {
        parsed.bConnection = line.starts_with("connect ");
        if (line.starts_with("command "))
            parsed.strCommand = line.substr(8);
        return parsed;
    }
    // Thu Jan  1 00:00:00 2026 [pid 4] CONNECT: Client "127.0.0.1"
    // Thu Jan  1 00:00:00 2026 [pid 5] [ftp] FTP command: Client "127.0.0.1", "CWD sub"
    constexpr std::string_view kCommand = "FTP command: Client \"";
    parsed.bConnection = line.find("] CONNECT: Client \"") != std::string::npos;
    const auto at = line.find(kCommand);
    const auto start = at == std::string::npos ? at : line.find("\", \"", at + kCommand.size());
    if (start != std::string::npos && line.size() >= start + 5 && line.back() == '"')
        parsed.strCommand = line.substr(start + 4, line.size() - start - 5);
    // vsftpd writes "PASS <password>" in place of the password; the two logs read the same.
    if (parsed.strCommand.starts_with("PASS "))
        parsed.strCommand = kMaskedPassword;
    return parsed;
}

/** vsftpd's configuration lines "key=value". */
template <std::size_t N>
std::string ConfigText(const std::pair<const char*, std::string> (&settings)[N])
{
    std::string config;
    for (const auto& [key, value] : settings)
        config += std::string(key) + "=" + value + "\n";
    return config;
}

/** A JSON string of bytes, each byte one character (Latin-1), as the server reads names and lines. */
std::string JsonString(std::string_view bytes)
{
    std::string json = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            json += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            json += escaped;
        }
    }
    return json + "\"";
}

const char* ListingModeName(EListingMode mode)
{
    switch (mode) {
    case EListingMode::Drip:
        return "drip";
    case EListingMode::Endless:
        return "endless";
    case EListingMode::Normal:
        break;
    }
    return "normal";
}

std::string ScriptAsJson(const SFtpScript& script)
{
    std::string json = "{\"mlsd\": " + std::string(script.bOfferMlsd ? "true" : "false");
    json += ", \"listing_delay\": " + std::to_string(script.listingDelay.count() / 1000.0);
    json += ", \"listing_mode\": \"" + std::string(ListingModeName(script.listingMode)) + "\"";
    json += ", \"no_active\": " + std::string(script.bNeverConnectBack ? "true" : "false");
    if (script.listingLines) {
        json += ", \"listing\": [";
        for (std::size_t i = 0; i < script.listingLines->size(); ++i)
            json += (i ? ", " : "") + JsonString((*script.listingLines)[i]);
        json += "]";
    }
    json += ", \"files\": {";
    bool bFirst = true;
    for (const auto& [name, behaviour] : script.files) {
        json += (bFirst ? "" : ", ") + JsonString(name) + ": " +
                (behaviour == EFileBehaviour::Endless ? "\"endless\"" : "\"drip\"");
        bFirst = false;
    }
    return json + "}}\n";
}

} // namespace

CFtpServer::CFtpServer(EFtpServerKind kind, std::string root, SFtpServerOptions options)
    : m_kind(kind), m_strRoot(std::move(root)), m_options(std::move(options)), m_strWorkFolder(MakeWorkFolder())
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
    if (kind == EFtpServerKind::Pyftpdlib)
        return access(kPython, X_OK) == 0 || Fail(pReason, std::string(kPython) + " is missing");
    if (access(kVsftpd, X_OK) != 0 || access(kUnshare, X_OK) != 0)
        return Fail(pReason, "vsftpd or unshare is missing");
    if (geteuid() != 0)
        return Fail(pReason, "vsftpd runs only as root here (namespaces, privilege separation)");
    return getpwnam("ftp") || Fail(pReason, "vsftpd needs the system user ftp");
}

const char* CFtpServer::KindName(EFtpServerKind kind)
{
    return kind == EFtpServerKind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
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
    return m_kind == EFtpServerKind::Pyftpdlib ? StartPyftpdlib(pError) : StartVsftpd(pError);
}

bool CFtpServer::StartPyftpdlib(std::string* pError)
{
    std::vector<std::string> argv{kPython, kPyftpdlibScript, "--root", m_strRoot, "--log", WorkPath("commands.log")};
    if (m_options.bAnonymous)
        argv.push_back("--anonymous");
    if (!m_options.strUser.empty())
        argv.insert(argv.end(), {"--user", m_options.strUser, "--password", m_options.strPassword});
    if (m_options.nThrottleBytesPerSecond > 0)
        argv.insert(argv.end(), {"--throttle", std::to_string(m_options.nThrottleBytesPerSecond)});
    if (m_options.script.IsScripted()) {
        if (!WriteText(WorkPath("script.json"), ScriptAsJson(m_options.script), kFilePerms))
            return Fail(pError, "cannot write the server's script in " + m_strWorkFolder);
        argv.insert(argv.end(), {"--script", WorkPath("script.json")});
    }
    if (!m_process.Start(argv, WorkPath("server.err")))
        return Fail(pError, "cannot start " + std::string(kPython));
    // The server picks its port itself and tells it, so no other process can take it meanwhile.
    const auto ready = m_process.ReadLine(std::chrono::seconds(20));
    if (!ready || !ready->starts_with("ready ")) {
        Stop();
        return Fail(pError, "pyftpdlib did not start: " + ReadText(WorkPath("server.err")));
    }
    m_nPort = std::atoi(ready->c_str() + 6);
    return true;
}

bool CFtpServer::StartVsftpd(std::string* pError)
{
    MakeServable(m_strRoot);
    // vsftpd must be given its port; another process may take a free one before it binds, so a
    // few ports are tried.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const int port = FindFreePort();
        if (!WriteVsftpdFiles(port, pError))
            return false;
        if (!m_process.Start({kUnshare, "--pid", "--fork", "--kill-child", "--mount", "--propagation", "private",
                              "/bin/sh", "-c", kVsftpdLauncher, "sh", WorkPath("pam.d"), kVsftpd,
                              WorkPath("vsftpd.conf")},
                             WorkPath("server.err")))
            return Fail(pError, "cannot start " + std::string(kUnshare));
        // Watching for the listening socket rather than connecting to it keeps the probe out of
        // the server's connection log.
        if (WaitUntil([&] { return IsListening(port) || !m_process.IsRunning(); }, std::chrono::seconds(20)) &&
            m_process.IsRunning()) {
            m_nPort = port;
            return true;
        }
        Stop();
    }
    return Fail(pError, "vsftpd did not start: " + ReadText(WorkPath("server.err")));
}

bool CFtpServer::WriteVsftpdFiles(int port, std::string* pError) const
{
    std::error_code error;
    fs::create_directories(WorkPath("empty"), error);
    fs::create_directories(WorkPath("pam.d"), error);
    fs::permissions(WorkPath("empty"), kFolderPerms, error);
    const bool bUser = !m_options.strUser.empty();
    const std::string yesNo[] = {"NO", "YES"};
    const std::string rate = std::to_string(m_options.nThrottleBytesPerSecond);
    const std::pair<const char*, std::string> settings[] = {
        {"listen", "YES"},
        {"listen_ipv6", "NO"},
        {"listen_address", "127.0.0.1"},
        {"listen_port", std::to_string(port)},
        {"background", "NO"},
        {"seccomp_sandbox", "NO"},
        {"secure_chroot_dir", WorkPath("empty")},
        {"anonymous_enable", yesNo[m_options.bAnonymous]},
        {"anon_root", m_strRoot},
        {"no_anon_password", "YES"},
        // The account is a virtual user that works as the system's user ftp, in the same root.
        {"local_enable", yesNo[bUser]},
        {"guest_enable", "YES"},
        {"guest_username", "ftp"},
        {"local_root", m_strRoot},
        {"pam_service_name", kPamService},
        {"check_shell", "NO"},
        {"write_enable", "NO"},
        // Active connections come from any port rather than from the shared port 20.
        {"connect_from_port_20", "NO"},
        {"pasv_enable", "YES"},
        {"port_enable", "YES"},
        {"max_clients", "0"},
        {"max_per_ip", "0"},
        {"delay_failed_login", "0"},
        {"delay_successful_login", "0"},
        {"anon_max_rate", rate},
        {"local_max_rate", rate},
        // The protocol log only, no transfer log and nothing to the system log.
        {"xferlog_enable", "YES"},
        {"xferlog_std_format", "NO"},
        {"log_ftp_protocol", "YES"},
        {"syslog_enable", "NO"},
        {"vsftpd_log_file", WorkPath("commands.log")},
    };
    std::string config = ConfigText(settings);
    if (!m_options.strTlsCertificate.empty())
        config += TlsSettings();
    const std::string pam = "auth required pam_userdb.so db=" + WorkPath("users") +
                            "\naccount required pam_permit.so\nsession required pam_permit.so\n";
    if (!WriteText(WorkPath("vsftpd.conf"), config, kFilePerms) ||
        !WriteText(WorkPath("pam.d/") + kPamService, pam, kFilePerms))
        return Fail(pError, "cannot write the vsftpd configuration in " + m_strWorkFolder);
    if (!bUser)
        return true;

    CChildProcess writer;
    const bool written =
        writer.Start({kPython, "-c", kUserDatabaseScript, WorkPath("users"), m_options.strUser, m_options.strPassword},
                     WorkPath("server.err")) &&
        writer.Wait(std::chrono::seconds(20)) == 0;
    return written || Fail(pError, "cannot write the user database: " + ReadText(WorkPath("server.err")));
}

std::string CFtpServer::TlsSettings() const
{
    const std::pair<const char*, std::string> settings[] = {
        {"ssl_enable", "YES"},
        {"rsa_cert_file", m_options.strTlsCertificate},
        {"rsa_private_key_file", m_options.strTlsKey},
        {"ssl_ciphers", "HIGH"},
        {"allow_anon_ssl", "YES"},
        {"force_anon_logins_ssl", "YES"},
        {"force_anon_data_ssl", "YES"},
        {"force_local_logins_ssl", "YES"},
        {"force_local_data_ssl", "YES"},
    };
    return ConfigText(settings);
}

void CFtpServer::Stop()
{
    Kill();
}

void CFtpServer::Kill()
{
    // vsftpd's namespace ends with its first process, whose parent (unshare) then ends too; the
    // namespace's first process reaps everything in it on its way out.
    if (m_kind == EFtpServerKind::Vsftpd && m_process.Pid() > 0) {
        const auto children = ChildrenByParent();
        const auto [first, last] = children.equal_range(m_process.Pid());
        for (auto it = first; it != last; ++it)
            ::kill(it->second, SIGKILL);
        if (m_process.Wait(std::chrono::seconds(10)))
            return;
    }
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

void CFtpServer::SignalAll(int signal) const
{
    if (m_process.Pid() <= 0)
        return;
    const auto children = ChildrenByParent();
    std::vector<pid_t> tree{m_process.Pid()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it)
            tree.push_back(it->second);
    }
    for (const pid_t pid : tree)
        ::kill(pid, signal);
}

std::string CFtpServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_nPort);
}

void CFtpServer::WriteFile(const std::string& relative, const std::string& content) const
{
    const fs::path path = fs::path(m_strRoot) / relative;
    MakeFolder(path.parent_path().lexically_relative(m_strRoot).string());
    WriteText(path.string(), content, kFilePerms);
}

void CFtpServer::MakeFolder(const std::string& relative) const
{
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
}

std::vector<std::string> CFtpServer::LogLines() const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadText(WorkPath("commands.log")));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

int CFtpServer::ControlConnections() const
{
    int count = 0;
    for (const auto& line : LogLines())
        count += ParseLogLine(m_kind, line).bConnection ? 1 : 0;
    return count;
}

std::vector<std::string> CFtpServer::Commands() const
{
    std::vector<std::string> commands;
    for (const auto& line : LogLines()) {
        if (auto parsed = ParseLogLine(m_kind, line); !parsed.strCommand.empty())
            commands.push_back(std::move(parsed.strCommand));
    }
    return commands;
}

} // namespace ovt::test
