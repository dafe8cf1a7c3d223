#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/FtpServerKind.h"
#ifdef _WIN32
#include "tests/support/win32/FtpBroker.h"
#else
#include "tests/support/FtpServer.h"
#endif

namespace ovt::test {

/** What an update server of a test offers: the options of the server the system starts, which name
 *  the logins (bAnonymous, strUser, strPassword) and the speed limit (nThrottleBytesPerSecond) alike. */
#ifdef _WIN32
using SUpdateServerOptions = SBrokeredServerOptions;
#else
using SUpdateServerOptions = SFtpServerOptions;
#endif

/**
 * A real FTP server on 127.0.0.1 that serves the updates of one test, with the same interface on
 * both systems: on Linux the test starts it itself (CFtpServer), a Windows test under Wine has the
 * FTP broker start it on the Linux side (CBrokeredFtpServer). It serves an empty folder of its own,
 * filled through WriteFile and MakeFolder, and stops with this object.
 */
class CUpdateServer
{
public:
    /** workFolder: where the served folder may be made (the broker makes its own on Windows). */
    CUpdateServer(EFtpServerKind kind, const std::string& workFolder, const SUpdateServerOptions& options = {});
    ~CUpdateServer();
    CUpdateServer(const CUpdateServer&) = delete;
    CUpdateServer& operator=(const CUpdateServer&) = delete;

    /** Whether this test program can start servers at all (a Windows one needs the broker around
     *  it); why not in pReason. */
    static bool CanStartServers(std::string* pReason);
    /** Whether this kind of server can run here (vsftpd needs root); why not in pReason. */
    static bool IsAvailable(EFtpServerKind kind, std::string* pReason);

    /** Writes a file below the served folder, creating its folders; before or after Start. */
    bool WriteFile(const std::string& relative, const std::string& content);
    bool MakeFolder(const std::string& relative);

    /** Starts the server and waits until it accepts connections. @return false (and why) if it did not. */
    bool Start(std::string* pError);
    /** Kills the server and its sessions at once, as a crash would, in the middle of a transfer too. */
    void Kill();
    /** Stops every process of the server, so that it accepts and answers nothing; Resume lets it go on. */
    void Pause();
    void Resume();

    /** The server as the FTP layer's server setting wants it: "127.0.0.1:<port>". */
    std::string Address() const;
    /** The commands the server has received since it started, in order ("RETR a.exe"). */
    std::vector<std::string> Commands() const;

private:
    struct SImpl; ///< the server the system can start
    std::unique_ptr<SImpl> m_pImpl;
};

} // namespace ovt::test
