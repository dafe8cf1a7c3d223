#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Ftp.h"

namespace ovt {

class CAgentSettings;
class CProgressDlg;

/**
 * One update run against the update server: connect, list the remote folder for "*-update.exe",
 * choose the newest dated installer and, unless it is the one installed last, download it with
 * progress and Cancel, check its publisher signature, run it, wait for it, delete it and record it.
 * Every operation answers true or false; after false, m_strMessage holds the text for the user.
 * Runs on the user-interface thread; the download lets waiting events through.
 */
class CUpdateSession
{
public:
    /** The agent's settings provide the download folder, the last installed update and the
     *  publisher key file, and receive the record of an installed update. */
    CUpdateSession(CAgentSettings& settings, std::string server, std::string user, std::string password,
                   std::string path, bool bPassive);
    ~CUpdateSession();
    CUpdateSession(const CUpdateSession&) = delete;
    CUpdateSession& operator=(const CUpdateSession&) = delete;

    /** Opens what is not open yet: the Internet session, then the FTP connection. */
    bool Connect();
    /** Finds, fetches, checks and runs the newest update; a non-empty path replaces the remote
     *  folder first. Needs a successful Connect. */
    bool CheckAndInstall(const std::string& path);
    /** Closes the connection, then the Internet session; harmless when nothing is open. */
    void Disconnect();

    /** Shows a new progress window; bShowControls: Cancel, bar and percent visible from the start. */
    bool ShowProgress(bool bShowControls);
    /** Brings the progress window to the front and shows text in its status line. */
    void SetProgressStatus(const std::string& text);
    /** Removes the progress window. */
    void CloseProgress();
    /** How long the connection waits for a silent server (the FTP layer's defaults unless set). */
    void SetTimeouts(const platform::SFtpTimeouts& timeouts) { m_timeouts = timeouts; }

    /** Asks a download in progress to stop as if the user had pressed Cancel (when the agent is
     *  closing); it stops at its next block. */
    void RequestCancel();

    std::string m_strMessage;

    /** The name of the publisher key file in the agent's folder. */
    static constexpr const char* kPublisherKeyFile = "OVTHotlist.pub";

private:
    static void StatusCallback(platform::CFtpConnection* pConnection, std::uintptr_t context, std::uint32_t status,
                               const void* pInfo, std::uint32_t infoLength);
    void OnStatus(std::uint32_t status, const void* pInfo, std::uint32_t infoLength);
    bool DownloadAndInstall(const std::string& name, const std::string& localPath);
    bool CheckSignature(const std::string& name, const std::string& localPath);
    bool RunInstaller(const std::string& path);
    void BringProgressToFront();
    void PumpMessages();

    CAgentSettings& m_settings;
    std::unique_ptr<platform::CInternetSession> m_hInternet;
    std::shared_ptr<platform::CFtpConnection> m_hConnect;
    std::string m_strServer;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strPath;
    bool m_bPassive;
    std::uint64_t m_nBytesReceived = 0;
    std::uint64_t m_nFileSize = 0;
    std::unique_ptr<CProgressDlg> m_pProgress;
    bool m_bCancelled = false;
    bool m_bCancelRequested = false;
    platform::SFtpTimeouts m_timeouts;
};

} // namespace ovt
