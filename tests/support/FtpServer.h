#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ftp.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServerKind.h"
#include "tests/support/FtpTestHelpers.h"

namespace ovt::test {

/** How the scripted pyftpdlib server sends a listing. */
enum class EListingMode
{
    Normal,
    Drip,    ///< about 2 bytes per second: a listing that takes for ever
    Endless, ///< the listing's lines over and over, as fast as the client reads, never ending
};

/** How the scripted pyftpdlib server sends one file on RETR. */
enum class EFileBehaviour
{
    Endless, ///< its content, then zero bytes for ever: larger than listed, never done; SIZE unknown (502)
    Drip,    ///< its content at about 2 bytes per second; SIZE tells its size
};

/**
 * A script for the pyftpdlib server, to play a server of another make or a hostile one. The
 * default script changes nothing. Names and lines are bytes, sent exactly as given.
 *
 *   SFtpServerOptions options;
 *   options.script.listingLines = {"total 2", "-rw-r--r-- 1 0 0 89 Jan 01 2024 021001-update.exe"};
 *   options.script.bOfferMlsd = false;               // LIST lines above, FEAT without MLST
 *   options.script.files["021001-update.exe"] = EFileBehaviour::Endless;
 */
struct SFtpScript
{
    /// Sent in place of every listing (LIST and MLSD), each line followed by CRLF; the test gives
    /// them in the format the client will ask for (MLSD facts when bOfferMlsd, else LIST lines).
    /// Unset: the served folder's real listing.
    std::optional<std::vector<std::string>> listingLines;
    bool bOfferMlsd = true;                    ///< FEAT offers MLST and MLSD works; false: both are unknown commands
    std::chrono::milliseconds listingDelay{0}; ///< the listing's data starts this much later
    EListingMode listingMode = EListingMode::Normal;
    std::map<std::string, EFileBehaviour> files; ///< by file name (the last part of the path)
    bool bNeverConnectBack = false;              ///< PORT and EPRT succeed, but no active data connection ever comes
    /// The command ("USER", "CWD", "MLSD", ...) the server answers with "421 Service not available,
    /// closing control connection." before it closes that connection; empty: none.
    std::string strClosingOn;

    bool IsScripted() const
    {
        return listingLines || !bOfferMlsd || listingDelay.count() > 0 || listingMode != EListingMode::Normal ||
               !files.empty() || bNeverConnectBack || !strClosingOn.empty();
    }
};

/** What a test FTP server offers. Every account reads the whole root; nobody may write. */
struct SFtpServerOptions
{
    bool bAnonymous = true; ///< anonymous logins ("anonymous", any password)
    std::string strUser;    ///< one account with a password; empty: none
    std::string strPassword;
    std::uint64_t nThrottleBytesPerSecond = 0; ///< download speed limit; 0: none
    SFtpScript script;                         ///< pyftpdlib only
    /// vsftpd on Linux only: PEM files of the server's certificate (with its chain) and key. Given, the
    /// server speaks explicit TLS (AUTH TLS) and requires it for every login and data connection.
    std::string strTlsCertificate;
    std::string strTlsKey;
};

/**
 * A real FTP server on 127.0.0.1, on a free port, serving a folder to the tests: started by Start,
 * stopped by Stop or at the end of the object, together with every process it made. Each server
 * writes the control connections it accepts and the commands it receives to a log of its own.
 * Both run from scripts beside this code: pyftpdlib (tests/support/ftp_server.py) can follow a
 * script (SFtpScript): listing lines of any make, with or without MLSD, and hostile behaviour;
 * vsftpd (tests/support/vsftpd_server.py) can speak TLS.
 *
 * On Linux the test starts the server itself (FtpServer.cpp). A Windows test program under Wine
 * cannot start Linux processes: there the FTP broker (tests/support/ftp_broker.py), which runs
 * around the test program and names its port in OVT_FTP_BROKER, starts and stops the server on its
 * behalf (win32/FtpServer.cpp), on the Linux side of 127.0.0.1, and its folder is the broker's.
 *
 * vsftpd serves only what every user may read and refuses a root that others may write, so the
 * root has mode 0755, every folder below it mode 0755 and every file read access for all; content
 * added later should come through WriteFile or MakeFolder. Its account is a virtual user (PAM over
 * a user database of the script's, made visible to vsftpd alone through a private mount
 * namespace), so the system's users stay untouched.
 */
class CFtpServer
{
public:
    /** A server that serves a folder of its own, filled through WriteFile and MakeFolder. */
    explicit CFtpServer(EFtpServerKind kind, SFtpServerOptions options = {});
#ifndef _WIN32
    /** A server that serves root, which the test may fill directly too. */
    CFtpServer(EFtpServerKind kind, std::string root, SFtpServerOptions options = {});
#endif
    ~CFtpServer();
    CFtpServer(const CFtpServer&) = delete;
    CFtpServer& operator=(const CFtpServer&) = delete;

    /** Whether this kind of server can run here (on Windows: a broker runs around this program and
     *  can run it); why not in pReason. */
    static bool IsAvailable(EFtpServerKind kind, std::string* pReason = nullptr);
    static const char* KindName(EFtpServerKind kind);

    /** Starts the server and waits until it accepts connections. @return false (and why) if it did not. */
    bool Start(std::string* pError = nullptr);
    /** Kills the server and its sessions at once, as a crash would, in the middle of a transfer
     *  too; harmless when it does not run. */
    void Kill();
    /** Ends the server where a test is simply done with it; nothing needs a gentler end than Kill. */
    void Stop();
    /** Stops (SIGSTOP) every process of the server, so that it accepts and answers nothing: a stalled
     *  server. Resume lets it go on. */
    void Pause();
    void Resume();

    EFtpServerKind Kind() const
    {
        return m_kind;
    }
    int Port() const
    {
        return m_nPort;
    }
    /** The server as the FTP layer's server setting wants it: "127.0.0.1:<port>". */
    std::string Address() const;
#ifndef _WIN32
    const std::string& Root() const
    {
        return m_strRoot;
    }
#endif

    /** Writes a file below the root, creating its folders, readable by the server; before or after
     *  Start. @return false when it could not. */
    bool WriteFile(const std::string& relative, const std::string& content) const;
    /** Creates a folder below the root, and its parents, readable by the server. */
    bool MakeFolder(const std::string& relative) const;

    /** How many control connections the server has accepted since it started. */
    int ControlConnections() const;
    /** The commands the server has received since it started, in order, as the client sent them
     *  ("CWD sub", "RETR a.exe"); a password shows as "PASS ******". */
    std::vector<std::string> Commands() const;

private:
    /** The server script's options, which follow its folder and log (--anonymous, --user, ...). */
    std::vector<std::string> ServerOptions() const;
    /** The server's log as it wrote it, a line each. */
    std::vector<std::string> LogLines() const;

    EFtpServerKind m_kind;
    SFtpServerOptions m_options;
    int m_nPort = 0;
#ifdef _WIN32
    class CBrokerChannel;
    std::unique_ptr<CBrokerChannel> m_pChannel;
    std::string m_strServer; ///< the broker's number for this server; empty when it has none
#else
    std::vector<pid_t> ServerProcesses() const;
    void SignalAll(int signal) const;
    std::string WorkPath(const std::string& name) const
    {
        return m_strWorkFolder + "/" + name;
    }

    std::string m_strWorkFolder;
    std::string m_strRoot;
    CChildProcess m_process;
#endif
};

} // namespace ovt::test
