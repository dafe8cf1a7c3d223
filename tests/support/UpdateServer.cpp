/*
 * Hands each call of a test's update server on to one real server, whose type is picked at compile
 * time: the brokered one on Windows, one started by the test itself elsewhere. Both NewServer
 * variants take the same arguments, so one constructor serves both systems, and the server they
 * return lives in SImpl and ends with it. For files and folders the local branch reports true, so
 * a false can come only from the Windows branch.
 */
#include "tests/support/UpdateServer.h"

#include <filesystem>

namespace ovt::test {

namespace {

#ifdef _WIN32
using CSystemServer = CBrokeredFtpServer;

std::unique_ptr<CSystemServer> NewServer(EFtpServerKind kind, const std::string&, SUpdateServerOptions options)
{
    // The brokered server takes its kind from the options, not as an argument of its own, hence
    // the copy that can be changed.
    options.kind = kind;
    return std::make_unique<CSystemServer>(options);
}
#else
using CSystemServer = CFtpServer;

/** A server of a new, empty folder in workFolder. */
std::unique_ptr<CSystemServer> NewServer(EFtpServerKind kind, const std::string& workFolder,
                                         const SUpdateServerOptions& options)
{
    const std::string root = workFolder + "/ftp";
    // Clears what an earlier server left in the same work folder, so two servers that are to live
    // side by side need different work folders.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return std::make_unique<CSystemServer>(kind, root, options);
}
#endif

} // namespace

struct CUpdateServer::SImpl
{
    std::unique_ptr<CSystemServer> pServer;
};

CUpdateServer::CUpdateServer(EFtpServerKind kind, const std::string& workFolder, const SUpdateServerOptions& options)
    : m_pImpl(new SImpl{NewServer(kind, workFolder, options)})
{}

CUpdateServer::~CUpdateServer() = default;

bool CUpdateServer::CanStartServers(std::string* pReason)
{
#ifdef _WIN32
    return CBrokeredFtpServer::IsAvailable(pReason);
#else
    (void)pReason;
    return true;
#endif
}

bool CUpdateServer::IsAvailable(EFtpServerKind kind, std::string* pReason)
{
    return CSystemServer::IsAvailable(kind, pReason);
}

bool CUpdateServer::WriteFile(const std::string& relative, const std::string& content)
{
#ifdef _WIN32
    return m_pImpl->pServer->WriteFile(relative, content);
#else
    m_pImpl->pServer->WriteFile(relative, content);
    return true;
#endif
}

bool CUpdateServer::MakeFolder(const std::string& relative)
{
#ifdef _WIN32
    return m_pImpl->pServer->MakeFolder(relative);
#else
    m_pImpl->pServer->MakeFolder(relative);
    return true;
#endif
}

bool CUpdateServer::Start(std::string* pError)
{
    return m_pImpl->pServer->Start(pError);
}

void CUpdateServer::Kill()
{
    m_pImpl->pServer->Kill();
}

void CUpdateServer::Pause()
{
    m_pImpl->pServer->Pause();
}

void CUpdateServer::Resume()
{
    m_pImpl->pServer->Resume();
}

std::string CUpdateServer::Address() const
{
    return m_pImpl->pServer->Address();
}

std::vector<std::string> CUpdateServer::Commands() const
{
    return m_pImpl->pServer->Commands();
}

} // namespace ovt::test
