#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/FtpServerKind.h"

namespace ovt::test {

/** What a brokered test server offers; every account reads the whole root, nobody may write. */
struct SBrokeredServerOptions
{
    bool bAnonymous = true; ///< anonymous logins ("anonymous", any password)
    std::string strUser;    ///< one account with a password; empty: none
    std::string strPassword;
    std::uint64_t nThrottleBytesPerSecond = 0; ///< download speed limit; 0: none
    EFtpServerKind kind = EFtpServerKind::Pyftpdlib;
};

/**
 * A real pyftpdlib or vsftpd server (the Linux tests' tests/support/ftp_server.py and
 * vsftpd_server.py) on the Linux side of 127.0.0.1, for a Windows test program under Wine, which
 * cannot start Linux processes itself: the FTP broker (tests/support/ftp_broker.py), which runs
 * around the test program and names its port in OVT_FTP_BROKER, starts and stops it on request.
 * The server serves a folder of its own, filled through WriteFile and MakeFolder, and stops with
 * this object (at the latest with the broker).
 */
class CBrokeredFtpServer
{
public:
    explicit CBrokeredFtpServer(SBrokeredServerOptions options = {});
    ~CBrokeredFtpServer();
    CBrokeredFtpServer(const CBrokeredFtpServer&) = delete;
    CBrokeredFtpServer& operator=(const CBrokeredFtpServer&) = delete;

    /** Whether a broker runs around this program; why not in pReason. */
    static bool IsAvailable(std::string* pReason = nullptr);
    /** Whether a broker runs around this program and can run this kind of server (vsftpd needs
     *  root on the Linux side); why not in pReason. */
    static bool IsAvailable(EFtpServerKind kind, std::string* pReason = nullptr);

    /** Writes a file below the served folder, creating its folders; before or after Start. */
    bool WriteFile(const std::string& relative, const std::string& content);
    bool MakeFolder(const std::string& relative);

    /** Starts the server and waits until it accepts connections. @return false (and why) if it did not. */
    bool Start(std::string* pError = nullptr);
    /** Kills the server and its sessions at once, as a crash would. */
    void Kill();
    /** Stops (SIGSTOP) every process of the server, so that it accepts and answers nothing; Resume
     *  lets it go on. */
    void Pause();
    void Resume();

    int Port() const { return m_nPort; }
    /** The server as the FTP layer's server setting wants it: "127.0.0.1:<port>". */
    std::string Address() const;

    /** How many control connections the server has accepted since it started. */
    int ControlConnections() const;
    /** The commands the server has received since it started, in order ("CWD sub"); a password
     *  shows as "PASS ******". */
    std::vector<std::string> Commands() const;

private:
    class CChannel;
    struct SLog
    {
        int nConnections = 0;
        std::vector<std::string> commands;
    };
    SLog ReadLog() const;

    SBrokeredServerOptions m_options;
    std::unique_ptr<CChannel> m_pChannel;
    std::string m_strServer; ///< the broker's number for this server; empty when it has none
    int m_nPort = 0;
};

} // namespace ovt::test
