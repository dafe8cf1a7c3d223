#include "agent/update/UpdateSession.h"

#include <cstdio>

#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include "agent/ui/AppWindow.h"
#include "agent/update/ProgressDlg.h"
#include "agent/update/UpdateSelection.h"
#include "platform/FileOps.h"
#include "platform/Ftp.h"
#include "platform/Process.h"
#include "platform/Signature.h"
#include "shared/AgentSettings.h"

namespace ovt {

namespace {

Q_LOGGING_CATEGORY(lcUpdate, "ovt.update")

constexpr const char* kAgentName = "ZIZAvizevu";
constexpr const char* kUpdateMask = "*-update.exe";
constexpr const char* kSignatureSuffix = ".minisig";

bool SamePathIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

void EnableAndShow(QWidget* pControl)
{
    pControl->setEnabled(true);
    pControl->show();
}

} // namespace

CUpdateSession::CUpdateSession(CAgentSettings& settings, std::string server, std::string user, std::string password,
                               std::string path, bool bPassive)
    : m_settings(settings), m_strServer(std::move(server)), m_strUser(std::move(user)),
      m_strPassword(std::move(password)), m_strPath(std::move(path)), m_bPassive(bPassive)
{}

CUpdateSession::~CUpdateSession()
{
    CloseProgress();
    Disconnect();
}

bool CUpdateSession::Connect()
{
    if (m_pProgress)
        m_pProgress->SetStatus("Checking for internet connection...");
    if (!m_hInternet) {
        m_hInternet = platform::CInternetSession::Open(kAgentName);
        if (m_pProgress && m_pProgress->CheckCancelButton()) {
            Disconnect();
            CloseProgress();
        }
        if (!m_hInternet) {
            m_strMessage = "Unable to establish connection to the Internet";
            return false;
        }
    }
    if (!m_hConnect) {
        long error = 0;
        m_hConnect = m_hInternet->Connect(m_strServer, m_strUser, m_strPassword, m_bPassive, &error, m_timeouts);
        if (!m_hConnect) {
            qCInfo(lcUpdate) << "cannot connect to the update server, error" << error;
            m_strMessage = "Unable to establish connection to the Internet";
            return false;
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
    if (m_hConnect->SetCurrentDirectory(m_strPath, &error) == platform::CFtpConnection::EDirResult::Failed) {
        char message[64];
        std::snprintf(message, sizeof message, "Unable to set PathToFile [%li].\n", error);
        m_strMessage = message;
        return false;
    }

    CUpdateSelector selector;
    m_hConnect->FindFiles(kUpdateMask, [&](const platform::SFtpEntry& entry) {
        selector.Offer(entry.name, entry.bDirectory, entry.nSize);
    });
    if (!selector.Choice()) {
        m_strMessage = "No Update Available.";
        return false;
    }
    const SUpdateCandidate choice = *selector.Choice();

    platform::CreateFolder(m_settings.GetDownloadPath(""));
    const std::string localPath = m_settings.GetDownloadPath(choice.name);
    if (SamePathIgnoringCase(m_settings.m_strLastDownloadFile, localPath)) {
        m_strMessage = "There are no new updates available for download.";
        return false;
    }

    m_nBytesReceived = 0;
    m_nFileSize = choice.nSize;
    m_bCancelled = false;
    m_hConnect->SetStatusCallback(&CUpdateSession::StatusCallback);
    const bool bInstalled = DownloadAndInstall(choice.name, localPath);
    if (m_hConnect)
        m_hConnect->SetStatusCallback(nullptr);
    return bInstalled;
}

bool CUpdateSession::DownloadAndInstall(const std::string& name, const std::string& localPath)
{
    qCInfo(lcUpdate) << "downloading" << name.c_str() << "to" << localPath.c_str();
    long error = 0;
    if (!m_hConnect->GetFile(name, localPath, reinterpret_cast<std::uintptr_t>(this), &error)) {
        qCInfo(lcUpdate) << "download of" << name.c_str() << "failed, error" << error;
        m_strMessage = m_bCancelled ? "Download aborted!" : "Error retrieving update file.";
        return false;
    }
    CloseProgress();
    if (!CheckSignature(name, localPath)) {
        platform::DeleteFile(localPath);
        m_strMessage = "Error installing update.";
        return false;
    }
    if (!RunInstaller(localPath)) {
        m_strMessage = "Error installing update.";
        return false;
    }
    platform::DeleteFile(localPath);
    m_settings.RecordDownload(localPath);
    qCInfo(lcUpdate) << "installed" << name.c_str();
    return true;
}

bool CUpdateSession::CheckSignature(const std::string& name, const std::string& localPath)
{
    const std::string signaturePath = localPath + kSignatureSuffix;
    long error = 0;
    std::string reason;
    const bool bFetched = m_hConnect && m_hConnect->GetFile(name + kSignatureSuffix, signaturePath, 0, &error);
    const bool bValid =
        bFetched && platform::VerifyDetachedSignature(localPath, signaturePath,
                                                      m_settings.GetAgentDirPath(kPublisherKeyFile), name, &reason);
    platform::DeleteFile(signaturePath);
    if (!bFetched)
        reason = "no signature on the server (error " + std::to_string(error) + ")";
    if (!bValid) {
        qCWarning(lcUpdate) << "refusing" << name.c_str() << ":" << reason.c_str();
        return false;
    }
    qCInfo(lcUpdate) << "signature of" << name.c_str() << "checked";
    // Only a checked installer may be run.
    return platform::MakeExecutable(localPath);
}

bool CUpdateSession::RunInstaller(const std::string& path)
{
    return platform::RunProgramAndWait(path);
}

void CUpdateSession::Disconnect()
{
    if (m_hConnect) {
        m_hConnect->Close();
        m_hConnect.reset();
    }
    m_hInternet.reset();
}

void CUpdateSession::StatusCallback(platform::CFtpConnection* /*pConnection*/, std::uintptr_t context,
                                    std::uint32_t status, const void* pInfo, std::uint32_t infoLength)
{
    if (context != 0)
        reinterpret_cast<CUpdateSession*>(context)->OnStatus(status, pInfo, infoLength);
}

void CUpdateSession::OnStatus(std::uint32_t status, const void* pInfo, std::uint32_t infoLength)
{
    switch (status) {
    case platform::kFtpStatusSendingRequest:
        if (m_pProgress) {
            m_pProgress->SetStatus("Requesting update...");
            EnableAndShow(m_pProgress->m_wndCancel);
            EnableAndShow(m_pProgress->m_wndProgress);
            EnableAndShow(m_pProgress->m_wndPercent);
        }
        break;
    case platform::kFtpStatusRequestSent:
        if (m_pProgress)
            m_pProgress->SetStatus("Receiving update...");
        m_nBytesReceived = 0;
        break;
    case platform::kFtpStatusResponseReceived:
        if (pInfo && infoLength >= sizeof(std::uint32_t))
            m_nBytesReceived += *static_cast<const std::uint32_t*>(pInfo);
        if (m_pProgress) {
            m_pProgress->SetPos(DownloadPercentage(m_nBytesReceived, m_nFileSize));
            PumpMessages();
        }
        if ((m_pProgress && m_pProgress->CheckCancelButton()) || m_bCancelRequested) {
            m_bCancelled = true;
            if (m_hConnect)
                m_hConnect->SetStatusCallback(nullptr);
            CloseProgress();
            Disconnect();
        }
        break;
    case platform::kFtpStatusHandleCreated:
        m_nBytesReceived = 0;
        break;
    case platform::kFtpStatusHandleClosing:
        CloseProgress();
        break;
    default:
        break;
    }
}

bool CUpdateSession::ShowProgress(bool bShowControls)
{
    CloseProgress();
    auto progress = std::make_unique<CProgressDlg>(0);
    progress->m_bShowCancel = bShowControls;
    progress->m_bShowProgress = bShowControls;
    if (!progress->Create(nullptr))
        return false;
    m_pProgress = std::move(progress);
    BringProgressToFront();
    return true;
}

void CUpdateSession::BringProgressToFront()
{
    if (QWidget* owner = ui::AppMainWindow()) {
        owner->raise();
        owner->activateWindow();
        owner->setFocus();
    }
    m_pProgress->raise();
    m_pProgress->activateWindow();
    m_pProgress->setFocus();
}

void CUpdateSession::SetProgressStatus(const std::string& text)
{
    if (!m_pProgress)
        return;
    BringProgressToFront();
    if (!m_pProgress->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        m_pProgress->setWindowFlag(Qt::WindowStaysOnTopHint);
        m_pProgress->show();
    }
    m_pProgress->SetStatus(text);
    PumpMessages();
}

void CUpdateSession::CloseProgress()
{
    if (!m_pProgress)
        return;
    if (m_pProgress->IsWindow())
        m_pProgress->DestroyWindow();
    m_pProgress.reset();
    PumpMessages();
}

void CUpdateSession::RequestCancel()
{
    m_bCancelRequested = true;
    if (m_pProgress)
        m_pProgress->m_bCancel = true;
}

void CUpdateSession::PumpMessages()
{
    QCoreApplication::processEvents();
}

} // namespace ovt
