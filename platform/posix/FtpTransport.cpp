// The FTP transport over libcurl: one easy handle, driven by a multi handle so that the calling
// thread gets control back while it waits, keeps one control connection for every request.
#include "platform/FtpTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <sys/select.h>

#include <curl/curl.h>

#include "platform/Log.h"

namespace ovt::platform {

namespace {

constexpr long kReceiveBlockBytes = 256 * 1024;
// While a request waits, the transport wakes up this often to let the connection look after its
// callbacks and bounds.
constexpr int kWaitSliceMs = 10;

/** The request path of a folder: it ends with '/', so that libcurl changes into it and asks for no file. */
std::string FolderRequestPath(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

/** The CA file a test or an administrator names in the environment, as the curl tool honours it. */
const char* CaBundleFromEnvironment()
{
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

/** Reads the server's replies, which libcurl hands on line by line: keeps the last one for the log,
 *  and sees in FEAT's feature lines (they start with a blank) whether the server lists with MLSD. */
struct SServerReplies
{
    static constexpr std::size_t kKeptBytes = 256;

    bool bInFeatures = false;
    bool bMlsd = false;
    std::string strLast; ///< the last reply's final line ("421 ..."), without its line end

    static size_t ReadLine(char* data, size_t size, size_t count, void* pReplies)
    {
        auto& replies = *static_cast<SServerReplies*>(pReplies);
        const std::string_view line(data, size * count);
        if (line.starts_with("211-")) {
            replies.bInFeatures = true;
        } else if (line.starts_with("211 ")) {
            replies.bInFeatures = false;
        } else if (replies.bInFeatures && line.starts_with(' ')) {
            // " MLST type*;size*;..." (MLSD comes with it); a few servers name MLSD itself.
            const std::string_view feature = line.substr(1, line.find_first_of(" \r\n", 1) - 1);
            replies.bMlsd = replies.bMlsd || (feature.size() == 4 && (StartsWithIgnoringCase(feature, "MLST") ||
                                                                      StartsWithIgnoringCase(feature, "MLSD")));
        }
        if (IsFinalLine(line))
            replies.strLast = line.substr(0, std::min(line.find_first_of("\r\n"), kKeptBytes));
        return size * count;
    }

private:
    /** "NNN text": the last line of a reply (those before it have a '-' after the code). */
    static bool IsFinalLine(std::string_view line)
    {
        return line.size() >= 4 && line[3] == ' ' &&
               std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
    }
};

/** Whether libcurl waits on any socket of its transfers now. (Sockets too high for an fd_set are
 *  left out; for them this says no, which costs one extra call before the usual wait.) */
bool WaitsOnSocket(CURLM* multi)
{
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highest = -1;
    return curl_multi_fdset(multi, &readable, &writable, &failed, &highest) == CURLM_OK && highest >= 0;
}

struct SUrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct SListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's callbacks; their user pointer is the request in progress. A short count, a non-zero
// return or CURL_PREREQFUNC_ABORT makes libcurl abort the transfer.

size_t ListChunk(char* data, size_t size, size_t count, void* pSink)
{
    const size_t length = size * count;
    return static_cast<IFtpListingSink*>(pSink)->TakeLines(data, length) ? length : 0;
}

size_t WriteBlock(char* data, size_t size, size_t count, void* pSink)
{
    const size_t length = size * count;
    return static_cast<IFtpDownloadSink*>(pSink)->TakeBlock(data, length) ? length : 0;
}

int RequestGoingOut(void* pSink, char*, char*, int, int)
{
    return static_cast<IFtpDownloadSink*>(pSink)->RequestSent() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

int Waiting(void* pRequest, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<IFtpRequest*>(pRequest)->KeepWaiting() ? 0 : 1;
}

class CCurlTransport final : public IFtpTransport
{
public:
    explicit CCurlTransport(const SFtpLogin& login);
    ~CCurlTransport() override { Close(); }
    CCurlTransport(const CCurlTransport&) = delete;
    CCurlTransport& operator=(const CCurlTransport&) = delete;

    /** Makes the handles and sets the options every request shares. */
    CURLcode Configure(const std::string& user, const std::string& password);

    long LogIn(IFtpRequest& request) override;
    long ChangeFolder(const std::string& path, IFtpRequest& request) override;
    long List(const std::string& folder, IFtpListingSink& sink) override;
    long Fetch(const std::string& name, std::uint64_t nMaxBytes, IFtpDownloadSink& sink) override;
    long Size(const std::string& name, IFtpRequest& request, std::optional<std::uint64_t>& size) override;
    void Close() override;

    EListingFormat ListingFormat() const override { return m_bMlsd ? EListingFormat::Mlsd : EListingFormat::List; }
    bool IsPassive() const override { return m_bPassive; }
    long LastReply() const override;
    /** libcurl's words, but for a 421, which libcurl words as a time-out: the server's own reply. */
    std::string FailureDetail() const override
    {
        return LastReply() == kFtpReplyServiceClosing ? m_replies.strLast : std::string(m_errorText);
    }

private:
    std::optional<std::string> MakeUrl(const std::string& path) const;
    long Perform(const std::string& path, IFtpRequest& request);
    long Drive(IFtpRequest& request);
    void ResetRequestOptions();

    CURL* m_pCurl = nullptr;
    CURLM* m_pMulti = nullptr; ///< drives m_pCurl, so that the caller gets control back while it waits
    SServerAddress m_address;
    bool m_bPassive;
    SFtpTimeouts m_timeouts;
    bool m_bMlsd = false; ///< the server offers MLSD
    SServerReplies m_replies;
    std::string m_strFolder; ///< current folder as the user gave it; empty: the login folder
    char m_errorText[CURL_ERROR_SIZE] = {};
};

CCurlTransport::CCurlTransport(const SFtpLogin& login)
    : m_address(login.address), m_bPassive(login.bPassive), m_timeouts(login.timeouts)
{
    // libcurl 7.87 and 7.88 never finish the TLS handshake on a data connection the server opens
    // (active mode), so a listing would wait for its time bound and fail.
    if (m_address.bTls && !m_bPassive) {
        LogText(ELogLevel::Info, lcFtp, "active mode does not work with TLS here; using passive mode");
        m_bPassive = true;
    }
}

CURLcode CCurlTransport::Configure(const std::string& user, const std::string& password)
{
    m_pCurl = curl_easy_init();
    m_pMulti = curl_multi_init();
    if (!m_pCurl || !m_pMulti)
        return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_pCurl, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_ERRORBUFFER, m_errorText);
    // Explicit TLS keeps the ftp scheme: the connection starts in the clear and asks for AUTH TLS.
    set(CURLOPT_PROTOCOLS_STR, "ftp");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    // One CWD with the folder as the user gave it, and no dot segments removed from it.
    set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_TRANSFERTEXT, 0L);
    // Large blocks: every block received is reported to the status callback, which lets the
    // user interface breathe; with small ones that would slow a fast download down.
    set(CURLOPT_BUFFERSIZE, kReceiveBlockBytes);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeouts.connect.count()));
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(m_timeouts.serverResponse.count()));
    set(CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(m_timeouts.activeAccept.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_timeouts.stall.count()));
    // An http:// proxy from the environment carries the FTP connections through CONNECT rather
    // than turning them into requests of its own; other proxies ignore this.
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (m_bPassive)
        set(CURLOPT_FTP_USE_EPSV, 1L);
    else
        set(CURLOPT_FTPPORT, "-");
    if (m_address.bTls) {
        set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        set(CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* bundle = CaBundleFromEnvironment())
            set(CURLOPT_CAINFO, bundle);
    }
    // Without a user name libcurl logs in as "anonymous".
    if (!user.empty()) {
        set(CURLOPT_USERNAME, user.c_str());
        if (!password.empty())
            set(CURLOPT_PASSWORD, password.c_str());
    }
    // libcurl calls this also while it waits inside a step of its own, so a cancel gets through there too.
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Waiting);
    set(CURLOPT_WRITEFUNCTION, &DiscardBody);
    set(CURLOPT_HEADERFUNCTION, &SServerReplies::ReadLine);
    set(CURLOPT_HEADERDATA, &m_replies);
    return code;
}

long CCurlTransport::LogIn(IFtpRequest& request)
{
    // A request that only enters the login folder logs in. FEAT on the way tells whether the
    // server lists with MLSD; a server that does not know FEAT fails nothing ('*').
    const std::unique_ptr<curl_slist, SListDeleter> quote(curl_slist_append(nullptr, "*FEAT"));
    if (!quote)
        return CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_QUOTE, quote.get());
    const long code = Perform({}, request);
    m_bMlsd = m_replies.bMlsd;
    return code;
}

long CCurlTransport::ChangeFolder(const std::string& path, IFtpRequest& request)
{
    const std::string folder = ResolvePath(m_strFolder, path);
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
    const long code = Perform(FolderRequestPath(folder), request);
    if (code == CURLE_OK)
        m_strFolder = folder;
    return code;
}

long CCurlTransport::List(const std::string& folder, IFtpListingSink& sink)
{
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &ListChunk);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &sink);
    if (m_bMlsd)
        curl_easy_setopt(m_pCurl, CURLOPT_CUSTOMREQUEST, "MLSD");
    return Perform(FolderRequestPath(ResolvePath(m_strFolder, folder)), sink);
}

long CCurlTransport::Fetch(const std::string& name, std::uint64_t nMaxBytes, IFtpDownloadSink& sink)
{
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &WriteBlock);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(m_pCurl, CURLOPT_PREREQFUNCTION, &RequestGoingOut);
    curl_easy_setopt(m_pCurl, CURLOPT_PREREQDATA, &sink);
    // A size the server announces beyond the bound fails before the first byte.
    if (nMaxBytes < static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(m_pCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(nMaxBytes));
    return Perform(ResolvePath(m_strFolder, name), sink);
}

long CCurlTransport::Size(const std::string& name, IFtpRequest& request, std::optional<std::uint64_t>& size)
{
    // Without a body libcurl asks for the file's SIZE and nothing else.
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
    const long code = Perform(ResolvePath(m_strFolder, name), request);
    curl_off_t announced = -1;
    if (code == CURLE_OK && curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0)
        size = static_cast<std::uint64_t>(announced);
    return code;
}

void CCurlTransport::Close()
{
    if (m_pCurl)
        curl_easy_cleanup(m_pCurl);
    m_pCurl = nullptr;
    // Ends the control connection, which lives in the multi handle's connection cache.
    if (m_pMulti)
        curl_multi_cleanup(m_pMulti);
    m_pMulti = nullptr;
}

long CCurlTransport::LastReply() const
{
    long reply = 0;
    if (m_pCurl)
        curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &reply);
    return reply;
}

std::optional<std::string> CCurlTransport::MakeUrl(const std::string& path) const
{
    // Every path component is escaped, so that nothing in a folder or file name can change the
    // host, add a query or inject a command; '/' stays the separator. libcurl sends the
    // unescaped bytes, blanks and all.
    std::string escapedPath = "/";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component = std::string_view(path).substr(start, slash - start);
        // A length of 0 would make libcurl escape the rest of the string.
        if (!component.empty()) {
            if (component.size() > INT_MAX)
                return std::nullopt;
            char* escaped = curl_easy_escape(m_pCurl, component.data(), static_cast<int>(component.size()));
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
        curl_url_set(url.get(), CURLUPART_HOST, m_address.strHost.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, m_address.strPort.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, escapedPath.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

long CCurlTransport::Perform(const std::string& path, IFtpRequest& request)
{
    const auto url = MakeUrl(path);
    long code = url ? curl_easy_setopt(m_pCurl, CURLOPT_URL, url->c_str()) : CURLE_URL_MALFORMAT;
    if (code == CURLE_OK)
        code = curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, &request);
    if (code == CURLE_OK)
        code = Drive(request);
    ResetRequestOptions();
    return code;
}

long CCurlTransport::Drive(IFtpRequest& request)
{
    // The multi interface returns after every step, so the caller's idle callback runs however
    // long the server takes; libcurl's own wait would hold the thread for up to a second.
    m_errorText[0] = '\0';
    if (curl_multi_add_handle(m_pMulti, m_pCurl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    std::optional<long> result;
    bool bCalledAgain = false;
    while (!result) {
        int running = 0;
        if (curl_multi_perform(m_pMulti, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(m_pMulti, &queued)) {
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        }
        if (!result && !request.KeepWaiting())
            result = CURLE_ABORTED_BY_CALLBACK;
        // libcurl 7.88 leaves a passive data connection unopened after the server's answer and
        // waits on no socket meanwhile: it is called again at once (never twice in a row), not
        // after a wait slice.
        if (result)
            break;
        const bool bWait = bCalledAgain || WaitsOnSocket(m_pMulti);
        bCalledAgain = !bWait;
        if (bWait)
            curl_multi_poll(m_pMulti, nullptr, 0, kWaitSliceMs, nullptr);
    }
    // Taken out in the middle of a transfer, the handle's connection is closed; the next
    // request makes a new one.
    curl_multi_remove_handle(m_pMulti, m_pCurl);
    return *result;
}

void CCurlTransport::ResetRequestOptions()
{
    if (!m_pCurl)
        return;
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(m_pCurl, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(m_pCurl, CURLOPT_PREREQFUNCTION, nullptr);
    curl_easy_setopt(m_pCurl, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(m_pCurl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0});
}

} // namespace

bool IsIpv6Literal(const std::string& text)
{
    in6_addr parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

std::string DescribeTransportError(long code)
{
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

bool CanOpenFtpTransport(const std::string& /*agentName*/)
{
    CURL* probe = curl_easy_init();
    if (!probe)
        return false;
    curl_easy_cleanup(probe);
    return true;
}

std::unique_ptr<IFtpTransport> MakeFtpTransport(const SFtpLogin& login, long& error)
{
    auto transport = std::make_unique<CCurlTransport>(login);
    error = transport->Configure(login.strUser, login.strPassword);
    if (error != CURLE_OK)
        return nullptr;
    return transport;
}

} // namespace ovt::platform
