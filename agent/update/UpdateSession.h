#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/update/UpdateSelection.h"
#include "agent/update/UserText.h"
#include "platform/Ftp.h"

namespace ovt {

namespace platform {
class CDownloadFile;
class CSignatureCheck;
} // namespace platform

class CAgentSettings;
class IProgressWindow;
class IUpdateUi;

/**
 * Removes the installers that update runs ended by a kill left in the download folder: only files
 * with the dated names of "*-update.exe" a run downloads, in the folder itself (never in one a link
 * there leads to). Call it only while no update run can be under way.
 * @return how many were removed.
 */
int RemoveLeftoverInstallers(const CAgentSettings& settings);

/**
 * One update run against the update server: connect, list the remote folder for "*-update.exe",
 * choose the newest dated installer and, unless it is the one installed last, download it with
 * progress and Cancel, check its publisher signature, run it, wait for it, delete it and, when it
 * reports success, record it.
 * Every operation answers true or false; after false, m_strMessage holds the text for the user in
 * English, and Message() the same text for a front-end to translate. Runs on the user-interface
 * thread; every wait on the server lets waiting events through, so the progress window stays
 * painted and its Cancel, like a closing agent, stops the run at once.
 *
 * Nothing unchecked is run or left behind: the signature is fetched first and the installer is
 * checked as it arrives, written to a file that nobody else can open or swap, run from that very
 * file, and removed however the run ends.
 */
class CUpdateSession
{
public:
    /** The agent's settings provide the download folder, the last installed update and the
     *  publisher key file, and receive the record of an installed update. ui makes the progress
     *  windows and lets events through; both must outlive the session. */
    CUpdateSession(CAgentSettings& settings, IUpdateUi& ui, std::string server, std::string user, std::string password,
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
    /** Brings the progress window to the front, on top to stay, and shows text (English, in the
     *  context "UpdateSession") in its status line. */
    void SetProgressStatus(const std::string& text);
    /** Removes the progress window. */
    void CloseProgress();
    /** How long the connection waits for a silent server (the FTP layer's defaults unless set). */
    void SetTimeouts(const platform::SFtpTimeouts& timeouts) { m_timeouts = timeouts; }

    /** Asks a download in progress to stop as if the user had pressed Cancel (when the agent is
     *  closing); it stops at its next block. */
    void RequestCancel();

    /** The text for the user, in its source form: the key of its translation and its values. */
    const SUserText& Message() const { return m_message; }

    std::string m_strMessage;

    /** The status line while the connection is made. */
    static constexpr const char* kStatusConnecting =
        OVT_TRANSLATE_NOOP("UpdateSession", "Checking for internet connection...");

    /** The name of the publisher key file in the agent's folder. */
    static constexpr const char* kPublisherKeyFile = "OVTHotlist.pub";

private:
    void OnStatus(platform::EFtpStatus status, std::uint64_t value);
    /** Lets the user interface breathe while a call waits on the server; false once the run is to stop. */
    bool KeepWaiting();
    bool DownloadAndInstall(const SUpdateCandidate& choice, const std::string& localPath);
    bool FetchCheckAndRun(const SUpdateCandidate& choice, const std::string& localPath, platform::CDownloadFile& file);
    bool FetchSignature(const std::string& name, platform::CSignatureCheck& check);
    bool Download(const SUpdateCandidate& choice, platform::CDownloadFile& file, platform::CSignatureCheck& check);
    std::uint64_t DownloadLimit(const SUpdateCandidate& choice);
    /** The key files that name the trusted publishers: beside the agent, and the machine's own. */
    std::vector<std::string> PublisherKeyFiles() const;
    /** Leaves message for the user and logs why the run ends; always false. */
    bool Fail(const char* message, const std::string& cause);
    bool FailWithText(SUserText message, const std::string& cause);
    bool FailOnServer(const char* message, const std::string& what, long error);
    /** Lets waiting events through, then tells whether the user or the closing agent asked to stop. */
    bool IsCancelAsked();

    CAgentSettings& m_settings;
    IUpdateUi& m_ui;
    std::unique_ptr<platform::CInternetSession> m_hInternet;
    std::shared_ptr<platform::CFtpConnection> m_hConnect;
    std::string m_strServer;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strPath;
    bool m_bPassive;
    std::uint64_t m_nBytesReceived = 0;
    std::uint64_t m_nFileSize = 0;
    std::unique_ptr<IProgressWindow> m_pProgress;
    SUserText m_message;
    bool m_bCancelled = false;
    bool m_bCancelRequested = false;
    platform::SFtpTimeouts m_timeouts;
};

} // namespace ovt
