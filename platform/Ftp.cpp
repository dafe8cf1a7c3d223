#include "platform/Ftp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <utility>

#include <curl/curl.h>

namespace ovt::platform {

namespace {

constexpr long kReceiveBlockBytes = 256 * 1024;
// Received bytes are reported to the caller at most this often (a report lets the user interface
// breathe, which costs time), and at least this often while the server sends nothing, so the caller
// stays responsive and can cancel a slow or stalled transfer.
constexpr std::chrono::milliseconds kReportInterval{50};

constexpr std::string_view kDefaultPort = "21";

/** The server setting split into what the URL needs: the host (IPv6 literals in brackets) and the port. */
struct SServerAddress
{
    std::string strHost;
    std::string strPort;
};

bool IsHostNameChar(unsigned char c)
{
    // Letters, digits, '-', '.', '_' and the bytes of international names: nothing that could end
    // the host part of a URL or add a user, a path or a query to it.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c >= 0x80;
}

bool IsPort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

/** "host", "host:port", "[v6]" or "[v6]:port"; anything else is refused. */
std::optional<SServerAddress> ParseServer(std::string_view server)
{
    SServerAddress address;
    if (server.starts_with('[')) {
        const auto close = server.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string literal(server.substr(1, close - 1));
        in6_addr parsed{};
        if (inet_pton(AF_INET6, literal.c_str(), &parsed) != 1)
            return std::nullopt;
        address.strHost = "[" + literal + "]";
        server.remove_prefix(close + 1);
    } else {
        const std::string_view host = server.substr(0, server.find(':'));
        if (host.empty())
            return std::nullopt;
        for (const char c : host) {
            if (!IsHostNameChar(static_cast<unsigned char>(c)))
                return std::nullopt;
        }
        address.strHost = host;
        server.remove_prefix(host.size());
    }
    if (server.empty()) {
        address.strPort = kDefaultPort;
        return address;
    }
    if (!server.starts_with(':') || !IsPort(server.substr(1)))
        return std::nullopt;
    address.strPort = server.substr(1);
    return address;
}

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

/** Where path leads from folder: an absolute path replaces the folder, a relative one is appended. */
std::string ResolvePath(const std::string& folder, const std::string& path)
{
    if (folder.empty() || IsAbsolute(path))
        return path;
    if (path.empty())
        return folder;
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}

/** The request path of a folder: it ends with '/', so that libcurl changes into it and asks for no file. */
std::string FolderRequestPath(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

/** '*' matches any run of bytes, '?' one byte, anything else itself. */
bool MatchesMask(std::string_view mask, std::string_view name)
{
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

bool WriteAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

struct SUrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool Fail(long* pError, long code)
{
    if (pError)
        *pError = code;
    return false;
}

} // namespace

struct CFtpConnection::SImpl
{
    CURL* pCurl = nullptr;
    SServerAddress address;
    std::string strFolder; ///< current folder as the user gave it; empty: the login folder
    CFtpConnection* pOwner = nullptr;
    FtpStatusCallback callback = nullptr;
    std::uintptr_t context = 0; ///< of the call in progress
    bool bBusy = false;
    bool bClosed = false;

    SImpl() = default;
    SImpl(const SImpl&) = delete;
    SImpl& operator=(const SImpl&) = delete;
    ~SImpl() { FreeHandle(); }

    void FreeHandle()
    {
        if (pCurl)
            curl_easy_cleanup(pCurl);
        pCurl = nullptr;
    }

    /** Why no call can start now, or 0. */
    long Refusal() const
    {
        if (bClosed)
            return kFtpErrorCancelled;
        return bBusy ? CURLE_RECURSIVE_API_CALL : 0;
    }

    void Report(std::uint32_t status, const void* pInfo = nullptr, std::uint32_t infoLength = 0) const
    {
        if (callback)
            callback(pOwner, context, status, pInfo, infoLength);
    }

    CURLcode Configure(const std::string& user, const std::string& password, bool passive,
                       const SFtpTimeouts& timeouts);
    std::optional<std::string> MakeUrl(const std::string& path) const;
    CURLcode Perform(const std::string& path);
    void ResetRequestOptions();
    void PrepareWildcardState();

    /** Marks a call in progress for its duration; a connection closed meanwhile frees its handle at the end. */
    class CCallScope
    {
    public:
        CCallScope(SImpl& impl, std::uintptr_t context) : m_impl(impl)
        {
            m_impl.bBusy = true;
            m_impl.context = context;
        }
        ~CCallScope()
        {
            m_impl.bBusy = false;
            m_impl.context = 0;
            if (m_impl.bClosed)
                m_impl.FreeHandle();
        }
        CCallScope(const CCallScope&) = delete;
        CCallScope& operator=(const CCallScope&) = delete;

    private:
        SImpl& m_impl;
    };

    // libcurl callbacks; their user pointer is the state of the request in progress.
    struct SListing;
    struct SDownload;
    static long ListEntry(const void* pTransferInfo, void* pListing, int remains);
    static int MatchEntryName(void* pListing, const char* pattern, const char* name);
    static size_t WriteBlock(char* data, size_t size, size_t count, void* pDownload);
    static int RequestGoingOut(void* pDownload, char*, char*, int, int);
    static int WaitingForData(void* pDownload, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

struct CFtpConnection::SImpl::SListing
{
    const SImpl& impl;
    std::string_view mask;
    const std::function<void(const SFtpEntry&)>& visit;
};

struct CFtpConnection::SImpl::SDownload
{
    const SImpl& impl;
    const std::string& strLocalPath;
    int fd = -1;
    bool bRequestSent = false;
    std::uint32_t nUnreported = 0; ///< bytes written since the last report
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();

    /** Reports the bytes written since the last report (none, while the server is silent). */
    void ReportReceived()
    {
        const std::uint32_t bytes = std::exchange(nUnreported, 0);
        impl.Report(kFtpStatusResponseReceived, &bytes, sizeof bytes);
        lastReport = std::chrono::steady_clock::now();
    }
    bool IsReportDue() const
    {
        return bRequestSent && std::chrono::steady_clock::now() - lastReport >= kReportInterval;
    }

    SDownload(const SImpl& owner, const std::string& localPath) : impl(owner), strLocalPath(localPath) {}
    SDownload(const SDownload&) = delete;
    SDownload& operator=(const SDownload&) = delete;
    ~SDownload()
    {
        if (fd >= 0)
            close(fd);
    }

    // The local file is opened when the first block arrives, so a download that fails before the
    // server sends anything (a missing file, a refused request) leaves an existing file alone.
    bool Open()
    {
        if (fd < 0)
            fd = open(strLocalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd >= 0;
    }

    bool Finish()
    {
        const bool ok = Open() && close(fd) == 0;
        fd = -1;
        return ok;
    }
};

CURLcode CFtpConnection::SImpl::Configure(const std::string& user, const std::string& password, bool passive,
                                          const SFtpTimeouts& timeouts)
{
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(pCurl, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_PROTOCOLS_STR, "ftp");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    // One CWD with the folder as the user gave it, and no dot segments removed from it.
    set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_TRANSFERTEXT, 0L);
    // Large blocks: every block received is reported to the status callback, which lets the
    // user interface breathe; with small ones that would slow a fast download down.
    set(CURLOPT_BUFFERSIZE, kReceiveBlockBytes);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeouts.serverResponse.count()));
    set(CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timeouts.activeAccept.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
    if (passive)
        set(CURLOPT_FTP_USE_EPSV, 1L);
    else
        set(CURLOPT_FTPPORT, "-");
    // Without a user name libcurl logs in as "anonymous".
    if (!user.empty()) {
        set(CURLOPT_USERNAME, user.c_str());
        if (!password.empty())
            set(CURLOPT_PASSWORD, password.c_str());
    }
    set(CURLOPT_WRITEFUNCTION, &DiscardBody);
    if (code == CURLE_OK)
        PrepareWildcardState();
    return code;
}

void CFtpConnection::SImpl::PrepareWildcardState()
{
    // libcurl 7.88 sets up its wildcard state properly only when the first transfer of a handle is
    // a wildcard transfer; otherwise every entry a later listing skips is leaked. A wildcard
    // transfer of a URL that cannot be parsed sets it up and ends at once, without any network.
    curl_easy_setopt(pCurl, CURLOPT_WILDCARDMATCH, 1L);
    curl_easy_setopt(pCurl, CURLOPT_URL, "ftp://[/");
    curl_easy_perform(pCurl);
    ResetRequestOptions();
}

std::optional<std::string> CFtpConnection::SImpl::MakeUrl(const std::string& path) const
{
    // Every path component is escaped, so that nothing in a folder or file name can change the
    // host, add a query or inject a command; '/' stays the separator.
    std::string escapedPath = "/";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component = std::string_view(path).substr(start, slash - start);
        // A length of 0 would make libcurl escape the rest of the string.
        if (!component.empty()) {
            if (component.size() > INT_MAX)
                return std::nullopt;
            char* escaped = curl_easy_escape(pCurl, component.data(), static_cast<int>(component.size()));
            if (!escaped)
                return std::nullopt;
            escapedPath += escaped;
            curl_free(escaped);
        }
        if (slash == std::string::npos)
            break;
        escapedPath += '/';
        start = slash + 1;
    }

    const std::unique_ptr<CURLU, SUrlDeleter> url(curl_url());
    char* text = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, address.strHost.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, address.strPort.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, escapedPath.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

CURLcode CFtpConnection::SImpl::Perform(const std::string& path)
{
    const auto url = MakeUrl(path);
    CURLcode code = url ? curl_easy_setopt(pCurl, CURLOPT_URL, url->c_str()) : CURLE_URL_MALFORMAT;
    if (code == CURLE_OK)
        code = curl_easy_perform(pCurl);
    ResetRequestOptions();
    return code;
}

void CFtpConnection::SImpl::ResetRequestOptions()
{
    if (!pCurl)
        return;
    curl_easy_setopt(pCurl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(pCurl, CURLOPT_WILDCARDMATCH, 0L);
    curl_easy_setopt(pCurl, CURLOPT_CHUNK_BGN_FUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_CHUNK_DATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_FNMATCH_FUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_FNMATCH_DATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_PREREQFUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, nullptr);
}

long CFtpConnection::SImpl::ListEntry(const void* pTransferInfo, void* pListing, int)
{
    const auto& listing = *static_cast<const SListing*>(pListing);
    const auto& info = *static_cast<const curl_fileinfo*>(pTransferInfo);
    SFtpEntry entry;
    entry.name = info.filename ? info.filename : "";
    entry.bDirectory = info.filetype == CURLFILETYPE_DIRECTORY;
    if ((info.flags & CURLFINFOFLAG_KNOWN_SIZE) && info.size > 0)
        entry.nSize = static_cast<std::uint64_t>(info.size);
    listing.visit(entry);
    // Skipping every entry makes libcurl go on to the next one without downloading it.
    return listing.impl.bClosed ? CURL_CHUNK_BGN_FUNC_FAIL : CURL_CHUNK_BGN_FUNC_SKIP;
}

int CFtpConnection::SImpl::MatchEntryName(void* pListing, const char*, const char* name)
{
    const auto& listing = *static_cast<const SListing*>(pListing);
    return MatchesMask(listing.mask, name) ? CURL_FNMATCHFUNC_MATCH : CURL_FNMATCHFUNC_NOMATCH;
}

size_t CFtpConnection::SImpl::WriteBlock(char* data, size_t size, size_t count, void* pDownload)
{
    auto& download = *static_cast<SDownload*>(pDownload);
    const size_t length = size * count;
    if (!download.Open() || !WriteAll(download.fd, data, length))
        return 0;
    download.nUnreported += static_cast<std::uint32_t>(length);
    if (download.IsReportDue())
        download.ReportReceived();
    // A short count makes libcurl abort the transfer.
    return download.impl.bClosed ? 0 : length;
}

int CFtpConnection::SImpl::WaitingForData(void* pDownload, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& download = *static_cast<SDownload*>(pDownload);
    if (download.IsReportDue())
        download.ReportReceived();
    // Non-zero makes libcurl abort the transfer.
    return download.impl.bClosed ? 1 : 0;
}

int CFtpConnection::SImpl::RequestGoingOut(void* pDownload, char*, char*, int, int)
{
    auto& download = *static_cast<SDownload*>(pDownload);
    download.impl.Report(kFtpStatusRequestSent);
    download.bRequestSent = true;
    download.lastReport = std::chrono::steady_clock::now();
    return download.impl.bClosed ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

CFtpConnection::CFtpConnection(std::unique_ptr<SImpl> impl) : m_pImpl(std::move(impl))
{
    m_pImpl->pOwner = this;
}

CFtpConnection::~CFtpConnection()
{
    Close();
}

CFtpConnection::EDirResult CFtpConnection::SetCurrentDirectory(const std::string& path, long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal()) {
        Fail(pError, refusal);
        return EDirResult::Failed;
    }
    const SImpl::CCallScope scope(impl, 0);
    const std::string folder = ResolvePath(impl.strFolder, path);
    curl_easy_setopt(impl.pCurl, CURLOPT_NOBODY, 1L);
    const CURLcode code = impl.Perform(FolderRequestPath(folder));
    if (code == CURLE_OK) {
        impl.strFolder = folder;
        return EDirResult::Changed;
    }
    Fail(pError, code);
    // libcurl turns every negative reply to CWD into "access denied"; the reply code tells it apart
    // from a lost connection or a time-out.
    long reply = 0;
    curl_easy_getinfo(impl.pCurl, CURLINFO_RESPONSE_CODE, &reply);
    return code == CURLE_REMOTE_ACCESS_DENIED && reply >= 400 && reply < 600 ? EDirResult::ServerRefused
                                                                             : EDirResult::Failed;
}

bool CFtpConnection::FindFiles(const std::string& mask, const std::function<void(const SFtpEntry&)>& visit,
                               long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal())
        return Fail(pError, refusal);
    // visit may let go of the last reference to the connection; it lives on until here.
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, 0);
    // libcurl reads the whole listing, parses Unix and Windows formats, and offers each entry that
    // the match function accepts to the chunk callback. The pattern it would take from the URL
    // stays escaped, so the mask is matched here instead. A mask may name a folder before its last
    // '/'; only the part after it is matched.
    const std::size_t slash = mask.rfind('/');
    const std::string folder =
        slash == std::string::npos ? impl.strFolder : ResolvePath(impl.strFolder, mask.substr(0, slash + 1));
    const std::string namePattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    const std::string effectiveMask = namePattern.empty() ? "*" : namePattern;
    const SImpl::SListing listing{impl, effectiveMask, visit};
    curl_easy_setopt(impl.pCurl, CURLOPT_WILDCARDMATCH, 1L);
    curl_easy_setopt(impl.pCurl, CURLOPT_CHUNK_BGN_FUNCTION, &SImpl::ListEntry);
    curl_easy_setopt(impl.pCurl, CURLOPT_CHUNK_DATA, &listing);
    curl_easy_setopt(impl.pCurl, CURLOPT_FNMATCH_FUNCTION, &SImpl::MatchEntryName);
    curl_easy_setopt(impl.pCurl, CURLOPT_FNMATCH_DATA, &listing);
    const CURLcode code = impl.Perform(ResolvePath(folder, effectiveMask));
    if (impl.bClosed)
        return Fail(pError, kFtpErrorCancelled);
    return code == CURLE_OK || Fail(pError, code);
}

bool CFtpConnection::GetFile(const std::string& remoteName, const std::string& localPath, std::uintptr_t context,
                             long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal())
        return Fail(pError, refusal);
    // A name without a file part would ask for a folder listing instead of a file.
    if (remoteName.empty() || remoteName.back() == '/')
        return Fail(pError, CURLE_URL_MALFORMAT);
    // The callback may close the connection and its owner may let go of it; it lives on until here.
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, context);

    impl.Report(kFtpStatusHandleCreated);
    if (!impl.bClosed)
        impl.Report(kFtpStatusSendingRequest);
    if (impl.bClosed)
        return Fail(pError, kFtpErrorCancelled);

    SImpl::SDownload download(impl, localPath);
    curl_easy_setopt(impl.pCurl, CURLOPT_WRITEFUNCTION, &SImpl::WriteBlock);
    curl_easy_setopt(impl.pCurl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(impl.pCurl, CURLOPT_PREREQFUNCTION, &SImpl::RequestGoingOut);
    curl_easy_setopt(impl.pCurl, CURLOPT_PREREQDATA, &download);
    curl_easy_setopt(impl.pCurl, CURLOPT_XFERINFOFUNCTION, &SImpl::WaitingForData);
    curl_easy_setopt(impl.pCurl, CURLOPT_XFERINFODATA, &download);
    curl_easy_setopt(impl.pCurl, CURLOPT_NOPROGRESS, 0L);
    long code = impl.Perform(ResolvePath(impl.strFolder, remoteName));
    if (code == CURLE_OK && !download.Finish())
        code = CURLE_WRITE_ERROR;
    if (!impl.bClosed && download.nUnreported > 0)
        download.ReportReceived();

    if (impl.bClosed)
        return Fail(pError, kFtpErrorCancelled);
    impl.Report(kFtpStatusHandleClosing);
    return code == CURLE_OK || Fail(pError, code);
}

void CFtpConnection::SetStatusCallback(FtpStatusCallback callback)
{
    m_pImpl->callback = callback;
}

void CFtpConnection::Close()
{
    SImpl& impl = *m_pImpl;
    if (impl.bClosed)
        return;
    // The callback may let go of the last reference to the connection.
    const auto self = weak_from_this().lock();
    impl.bClosed = true;
    impl.Report(kFtpStatusHandleClosing);
    if (!impl.bBusy)
        impl.FreeHandle();
}

bool CFtpConnection::IsClosed() const
{
    return m_pImpl->bClosed;
}

std::unique_ptr<CInternetSession> CInternetSession::Open(const std::string& agentName)
{
    CURL* probe = curl_easy_init();
    if (!probe)
        return nullptr;
    curl_easy_cleanup(probe);
    return std::unique_ptr<CInternetSession>(new CInternetSession(agentName));
}

std::shared_ptr<CFtpConnection> CInternetSession::Connect(const std::string& server, const std::string& user,
                                                          const std::string& password, bool passive, long* pError,
                                                          const SFtpTimeouts& timeouts)
{
    const auto address = ParseServer(server);
    if (!address) {
        Fail(pError, CURLE_URL_MALFORMAT);
        return nullptr;
    }
    auto impl = std::make_unique<CFtpConnection::SImpl>();
    impl->address = *address;
    impl->pCurl = curl_easy_init();
    CURLcode code = impl->pCurl ? impl->Configure(user, password, passive, timeouts) : CURLE_FAILED_INIT;
    // Logging in now, with a request that only enters the login folder, makes a wrong server,
    // port or account fail here rather than at the first directory change.
    if (code == CURLE_OK) {
        curl_easy_setopt(impl->pCurl, CURLOPT_NOBODY, 1L);
        code = impl->Perform({});
    }
    if (code != CURLE_OK) {
        Fail(pError, code);
        return nullptr;
    }
    return std::shared_ptr<CFtpConnection>(new CFtpConnection(std::move(impl)));
}

} // namespace ovt::platform
