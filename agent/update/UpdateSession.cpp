#include "agent/update/UpdateSession.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "agent/update/InstallerEnd.h"
#include "agent/update/ProgressWindow.h"
#include "agent/update/UpdateSelection.h"
#include "platform/DownloadFile.h"
#include "platform/FileOps.h"
#include "platform/Ftp.h"
#include "platform/Log.h"
#include "platform/Signature.h"
#include "platform/Text.h"
#include "shared/AgentSettings.h"

namespace ovt {

namespace {

constexpr const char* kAgentName = "ZIZAvizevu";
constexpr const char* kUpdateMask = "*-update.exe";
constexpr std::string_view kUpdateSuffix = "-update.exe";
constexpr const char* kSignatureSuffix = ".minisig";
// A signature file is four short lines; a server that sends more is not sending one.
constexpr std::uint64_t kMaxSignatureBytes = 8 * 1024;
// A download may exceed its announced size by this much (a listing rounds, a file may just have
// been replaced), and no more.
constexpr std::uint64_t kSizeMarginBytes = 64 * 1024;
// Where neither the listing nor the server tells the size, no installer is larger than this.
constexpr std::uint64_t kMaxUnknownSizeBytes = 4ull << 30;

// What the user is told: English, and the key of the translation a front-end shows.
constexpr const char* kTextContext = "UpdateSession";
constexpr const char* kMsgNoConnection =
    OVT_TRANSLATE_NOOP("UpdateSession", "Unable to establish connection to the Internet");
constexpr const char* kMsgNoPathToFile = OVT_TRANSLATE_NOOP("UpdateSession", "Unable to set PathToFile [%1].\n");
constexpr const char* kMsgNoUpdate = OVT_TRANSLATE_NOOP("UpdateSession", "No Update Available.");
constexpr const char* kMsgNothingNew =
    OVT_TRANSLATE_NOOP("UpdateSession", "There are no new updates available for download.");
constexpr const char* kMsgAborted = OVT_TRANSLATE_NOOP("UpdateSession", "Download aborted!");
constexpr const char* kMsgRetrieveFailed = OVT_TRANSLATE_NOOP("UpdateSession", "Error retrieving update file.");
constexpr const char* kMsgInstallFailed = OVT_TRANSLATE_NOOP("UpdateSession", "Error installing update.");
constexpr const char* kStatusRequesting = OVT_TRANSLATE_NOOP("UpdateSession", "Requesting update...");
constexpr const char* kStatusReceiving = OVT_TRANSLATE_NOOP("UpdateSession", "Receiving update...");

/** A path from UTF-8 text, as the settings give paths on every system. */
std::filesystem::path PathOf(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/** Whether name is one an update run downloads: a dated name ending in "-update.exe". */
bool IsInstallerName(const std::string& name)
{
    SUpdateDate date;
    return name.size() > kUpdateSuffix.size() &&
           platform::EqualIgnoringAsciiCase(name.substr(name.size() - kUpdateSuffix.size()), kUpdateSuffix) &&
           ParseUpdateDate(name, date);
}

} // namespace

int RemoveLeftoverInstallers(const CAgentSettings& settings)
{
    if (settings.m_strOrvantaDirectory.empty())
        return 0;
    std::string folder = settings.GetDownloadPath("");
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(std::filesystem::symlink_status(PathOf(folder), error)))
        return 0;
    int nRemoved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(folder), error)) {
        const std::u8string name = entry.path().filename().u8string();
        if (entry.is_regular_file(error) && !entry.is_symlink(error) &&
            IsInstallerName(std::string(name.begin(), name.end())) && std::filesystem::remove(entry.path(), error)) {
            LogText(ELogLevel::Info, lcUpdate,
                    "removed " + std::string(name.begin(), name.end()) + ", left by an update run that was ended");
            ++nRemoved;
        }
    }
    return nRemoved;
}

CUpdateSession::CUpdateSession(CAgentSettings& settings, IUpdateUi& ui, std::string server, std::string user,
                               std::string password, std::string path, bool bPassive)
    : m_settings(settings), m_ui(ui), m_strServer(std::move(server)), m_strUser(std::move(user)),
      m_strPassword(std::move(password)), m_strPath(std::move(path)), m_bPassive(bPassive)
{}

CUpdateSession::~CUpdateSession()
{
    CloseProgress();
    Disconnect();
}

bool CUpdateSession::Connect()
{
    if (m_pProgress) {
        m_pProgress->ShowStatus(kStatusConnecting);
        // Logging in and listing can take long on a slow server: Cancel is there from the start.
        m_pProgress->ShowCancelButton();
    }
    if (!m_hInternet) {
        m_hInternet = platform::CInternetSession::Open(kAgentName);
        if (m_pProgress && IsCancelAsked()) {
            Disconnect();
            CloseProgress();
        }
        if (!m_hInternet)
            return Fail(kMsgNoConnection, "the network layer cannot start");
    }
    if (!m_hConnect) {
        long error = 0;
        m_hConnect = m_hInternet->Connect(m_strServer, m_strUser, m_strPassword, m_bPassive, &error, m_timeouts,
                                          [this] { return KeepWaiting(); });
        if (!m_hConnect) {
            if (m_bCancelled) {
                Disconnect();
                CloseProgress();
            }
            return FailOnServer(kMsgNoConnection, "cannot connect to the update server", error);
        }
    }
    return true;
}

bool CUpdateSession::CheckAndInstall(const std::string& path)
{
    if (!m_hConnect)
        return false;
    if (!path.empty())
        m_strPath = path;

    long error = 0;
    // A folder the server refuses leaves the listing in the folder the connection is in.
    const auto folder = m_hConnect->SetCurrentDirectory(m_strPath, &error);
    if (folder == platform::CFtpConnection::EDirResult::Failed) {
        if (m_bCancelled)
            return FailOnServer(kMsgAborted, "cannot enter the update folder", error);
        return FailWithText({kTextContext, kMsgNoPathToFile, {std::to_string(error)}},
                            "cannot enter the update folder: " + platform::DescribeFtpError(error));
    }
    if (folder == platform::CFtpConnection::EDirResult::ServerRefused)
        LogText(ELogLevel::Info, lcUpdate, "the server refuses the update folder; listing the login folder");

    CUpdateSelector selector;
    const bool bListed = m_hConnect->FindFiles(
        kUpdateMask,
        [&](const platform::SFtpEntry& entry) { selector.Offer(entry.name, entry.bDirectory, entry.nSize); }, &error);
    if (m_bCancelled)
        return FailOnServer(kMsgAborted, "listing stopped", error);
    if (!selector.Choice()) {
        return bListed ? Fail(kMsgNoUpdate, "no dated installer on the server")
                       : FailOnServer(kMsgNoUpdate, "no listing", error);
    }
    const SUpdateCandidate choice = *selector.Choice();
    const std::string localPath = m_settings.GetDownloadPath(choice.name);
    if (platform::EqualIgnoringAsciiCase(m_settings.m_strLastDownloadFile, localPath))
        return Fail(kMsgNothingNew, choice.name + " is installed already");
    if (IsOlderThanInstalled(choice, m_settings.m_strLastDownloadFile)) {
        return Fail(kMsgNothingNew,
                    "refusing " + choice.name + ": older than the installed " + m_settings.m_strLastDownloadFile);
    }
    // Installed but not recorded, the update would be installed again at every start.
    if (!m_settings.CanRecordDownload())
        return Fail(kMsgInstallFailed, "refusing " + choice.name + ": the settings cannot be written to record it");
    return DownloadAndInstall(choice, localPath);
}

bool CUpdateSession::DownloadAndInstall(const SUpdateCandidate& choice, const std::string& localPath)
{
    const std::string folder = m_settings.GetDownloadPath("");
    const bool bCreatedFolder = platform::CDownloadFile::MakeFolder(folder);
    // Outlives the folder's removal: a removed installer is released only once the folder is gone,
    // as releasing 1 GiB takes a while and the folder's removal would wait for it.
    platform::CDownloadFile file;
    const bool bInstalled = FetchCheckAndRun(choice, localPath, file);
    // A folder made for this run only goes again when the run left nothing in it.
    if (bCreatedFolder)
        platform::RemoveEmptyFolder(folder);
    return bInstalled;
}

bool CUpdateSession::FetchCheckAndRun(const SUpdateCandidate& choice, const std::string& localPath,
                                      platform::CDownloadFile& file)
{
    platform::CSignatureCheck check;
    if (!FetchSignature(choice.name, check))
        return false;

    if (!file.Create(m_settings.GetDownloadPath(""), choice.name))
        return Fail(kMsgRetrieveFailed, "cannot create " + localPath + ": " + file.LastErrorText());
    check.Follow(
        [&file](std::uint64_t offset, char* data, std::size_t length) { return file.ReadAt(offset, data, length); });
    if (!Download(choice, file, check)) {
        // The check reads the file: it stops before the file goes.
        check.Abandon();
        file.Remove();
        return false;
    }
    CloseProgress();

    std::string reason;
    if (!check.Finish(file, &reason)) {
        file.Remove();
        return Fail(kMsgInstallFailed, "refusing " + choice.name + ": " + reason);
    }
    LogText(ELogLevel::Info, lcUpdate, "signature of " + choice.name + " checked");
    // Only a checked installer becomes executable; it stays for a look when it cannot be started.
    const std::optional<platform::SProgramEnd> end =
        file.PrepareToRun() ? file.RunAndWait() : std::optional<platform::SProgramEnd>();
    if (!end)
        return Fail(kMsgInstallFailed, "cannot start " + localPath);
    LogText(ELogLevel::Info, lcUpdate, choice.name + " ended: " + DescribeEnd(*end));
    // Once it has run, this copy has done its part whatever the outcome: a later run fetches and
    // checks the installer anew.
    file.Remove();
    if (!HasInstalled(*end))
        return Fail(kMsgInstallFailed, choice.name + " failed: " + DescribeEnd(*end));
    if (!m_settings.RecordDownload(localPath)) {
        // Unrecorded, the same installer would run again at every start without a word.
        return Fail(kMsgInstallFailed, choice.name + " was installed, but the settings cannot be written");
    }
    LogText(ELogLevel::Info, lcUpdate, "installed " + choice.name);
    return true;
}

bool CUpdateSession::FetchSignature(const std::string& name, platform::CSignatureCheck& check)
{
    std::string signature;
    long error = 0;
    const bool bFetched = m_hConnect->GetFile(
        name + kSignatureSuffix,
        [&](const char* data, std::size_t length) {
            signature.append(data, length);
            return true;
        },
        kMaxSignatureBytes, &error);
    if (m_bCancelled)
        return FailOnServer(kMsgAborted, "signature download stopped", error);
    // A signature the server does not have, or one far too large to be one, is a refusal; one
    // that could not be fetched is not.
    if (!bFetched && (error == platform::kFtpErrorFileNotFound || error == platform::kFtpErrorFileTooLarge))
        return FailOnServer(kMsgInstallFailed, "refusing " + name + ": no usable signature on the server", error);
    if (!bFetched)
        return FailOnServer(kMsgRetrieveFailed, "cannot fetch the signature of " + name, error);
    std::string reason;
    if (!check.Begin(signature, PublisherKeyFiles(), name, &reason))
        return Fail(kMsgInstallFailed, "refusing " + name + ": " + reason);
    return true;
}

bool CUpdateSession::Download(const SUpdateCandidate& choice, platform::CDownloadFile& file,
                              platform::CSignatureCheck& check)
{
    LogText(ELogLevel::Info, lcUpdate, "downloading " + choice.name);
    const std::uint64_t nLimit = DownloadLimit(choice);
    m_nBytesReceived = 0;
    m_nFileSize = choice.nSize;
    bool bWriteFailed = false;
    // The callback reaches this session only while this download runs: the connection reports its
    // closing later too, and may outlive the session.
    const auto downloading = std::make_shared<CUpdateSession*>(this);
    m_hConnect->SetStatusCallback(
        [weak = std::weak_ptr(downloading)](platform::EFtpStatus status, std::uint64_t value) {
            if (const auto session = weak.lock())
                (*session)->OnStatus(status, value);
        });
    long error = 0;
    const bool bFetched = m_hConnect->GetFile(
        choice.name,
        [&](const char* data, std::size_t length) {
            bWriteFailed = !file.Write(data, length);
            if (!bWriteFailed)
                check.Written(length);
            return !bWriteFailed;
        },
        nLimit, &error);
    if (m_hConnect)
        m_hConnect->SetStatusCallback({});
    if (m_bCancelled) {
        CloseProgress();
        Disconnect();
        return FailOnServer(kMsgAborted, "download stopped", error);
    }
    if (bWriteFailed)
        return Fail(kMsgRetrieveFailed, "cannot write the installer: " + file.LastErrorText());
    if (!bFetched)
        return FailOnServer(kMsgRetrieveFailed, "download of " + choice.name + " failed", error);
    return true;
}

std::vector<std::string> CUpdateSession::PublisherKeyFiles() const
{
    std::vector<std::string> files{m_settings.GetAgentDirPath(kPublisherKeyFile)};
#ifdef OVT_SYSTEM_PUBLISHER_KEY_FILE
    files.emplace_back(OVT_SYSTEM_PUBLISHER_KEY_FILE);
#endif
    return files;
}

std::uint64_t CUpdateSession::DownloadLimit(const SUpdateCandidate& choice)
{
    std::uint64_t nSize = choice.nSize;
    if (nSize == 0)
        nSize = m_hConnect->GetFileSize(choice.name).value_or(0);
    return nSize == 0 ? kMaxUnknownSizeBytes : nSize + kSizeMarginBytes;
}

bool CUpdateSession::Fail(const char* message, const std::string& cause)
{
    return FailWithText({kTextContext, message, {}}, cause);
}

bool CUpdateSession::FailWithText(SUserText message, const std::string& cause)
{
    m_strMessage = message.English();
    m_message = std::move(message);
    LogText(ELogLevel::Warning, lcUpdate, "update run ends: " + cause);
    return false;
}

bool CUpdateSession::FailOnServer(const char* message, const std::string& what, long error)
{
    return Fail(message, what + ": " + platform::DescribeFtpError(error));
}

bool CUpdateSession::KeepWaiting()
{
    if (m_pProgress) {
        if (m_pProgress->IsCancelAsked())
            m_bCancelled = true;
    } else {
        m_ui.PumpMessages();
    }
    if (m_bCancelRequested)
        m_bCancelled = true;
    return !m_bCancelled;
}

void CUpdateSession::Disconnect()
{
    if (m_hConnect) {
        m_hConnect->Close();
        m_hConnect.reset();
    }
    m_hInternet.reset();
}

void CUpdateSession::OnStatus(platform::EFtpStatus status, std::uint64_t value)
{
    switch (status) {
    case platform::EFtpStatus::SendingRequest:
        if (m_pProgress) {
            m_pProgress->ShowStatus(kStatusRequesting);
            m_pProgress->ShowCancelButton();
            m_pProgress->ShowProgressBar();
        }
        break;
    case platform::EFtpStatus::RequestSent:
        if (m_pProgress)
            m_pProgress->ShowStatus(kStatusReceiving);
        m_nBytesReceived = 0;
        break;
    case platform::EFtpStatus::ResponseReceived:
        m_nBytesReceived += value;
        if (m_pProgress) {
            m_pProgress->ShowPercent(DownloadPercentage(m_nBytesReceived, m_nFileSize));
            m_ui.PumpMessages();
        }
        if (IsCancelAsked()) {
            m_bCancelled = true;
            if (m_hConnect)
                m_hConnect->SetStatusCallback({});
            CloseProgress();
            Disconnect();
        }
        break;
    case platform::EFtpStatus::HandleCreated:
        m_nBytesReceived = 0;
        break;
    case platform::EFtpStatus::HandleClosing:
        CloseProgress();
        break;
    }
}

bool CUpdateSession::ShowProgress(bool bShowControls)
{
    CloseProgress();
    m_pProgress = m_ui.OpenProgressWindow(bShowControls);
    if (!m_pProgress)
        return false;
    m_pProgress->BringToFront(false);
    return true;
}

void CUpdateSession::SetProgressStatus(const std::string& text)
{
    if (!m_pProgress)
        return;
    m_pProgress->BringToFront(true);
    m_pProgress->ShowStatus(text);
    m_ui.PumpMessages();
}

void CUpdateSession::CloseProgress()
{
    if (!m_pProgress)
        return;
    m_pProgress.reset();
    m_ui.PumpMessages();
}

void CUpdateSession::RequestCancel()
{
    m_bCancelRequested = true;
}

bool CUpdateSession::IsCancelAsked()
{
    return (m_pProgress && m_pProgress->IsCancelAsked()) || m_bCancelRequested;
}

} // namespace ovt
