#include "platform/Ftp.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <sys/select.h>
#include <utility>

#include <curl/curl.h>

#include "platform/FtpCommon.h"
#include "platform/Log.h"

namespace ovt::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBlockBytes = 256 * 1024;
// Received bytes are reported to the caller at most this often (a report lets the user interface
// breathe, which costs time), and at least this often while the server sends nothing, so the caller
// stays responsive and can cancel a slow or stalled transfer.
constexpr std::chrono::milliseconds kReportInterval{50};
// The idle callback runs this often, which keeps it within its promised 50 ms with the time a
// round of the transfer loop takes; the loop wakes up every kWaitSlice to look.
constexpr std::chrono::milliseconds kIdleInterval{40};
constexpr std::chrono::milliseconds kWaitSlice{10};
// Skipped listing lines are logged one by one up to this many; a hostile listing is all junk.
constexpr std::size_t kLoggedSkippedLines = 20;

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

/** Reads the FEAT reply among the server's answers: its feature lines start with a blank. */
struct SFeatureScan
{
    bool bInReply = false;
    bool bMlsd = false;

    static size_t ReadLine(char* data, size_t size, size_t count, void* pScan)
    {
        auto& scan = *static_cast<SFeatureScan*>(pScan);
        const std::string_view line(data, size * count);
        if (line.starts_with("211-")) {
            scan.bInReply = true;
        } else if (line.starts_with("211 ")) {
            scan.bInReply = false;
        } else if (scan.bInReply && line.starts_with(' ')) {
            // " MLST type*;size*;..." (MLSD comes with it); a few servers name MLSD itself.
            const std::string_view feature = line.substr(1, line.find_first_of(" \r\n", 1) - 1);
            scan.bMlsd = scan.bMlsd || (feature.size() == 4 && (StartsWithIgnoringCase(feature, "MLST") ||
                                                                StartsWithIgnoringCase(feature, "MLSD")));
        }
        return size * count;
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

} // namespace

bool IsIpv6Literal(const std::string& text)
{
    in6_addr parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

std::string DescribeFtpError(long code)
{
    const char* words = FtpErrorWords(code);
    return words ? words : curl_easy_strerror(static_cast<CURLcode>(code));
}

struct CFtpConnection::SImpl
{
    CURL* pCurl = nullptr;
    CURLM* pMulti = nullptr; ///< drives pCurl, so that the caller gets control back while it waits
    SServerAddress address;
    bool bPassive = true;
    SFtpTimeouts timeouts;
    bool bMlsd = false;    ///< the server offers MLSD
    std::string strFolder; ///< current folder as the user gave it; empty: the login folder
    CFtpConnection* pOwner = nullptr;
    FtpStatusCallback callback = nullptr;
    FtpIdleCallback idle;
    std::function<void()> onBreath; ///< the call in progress looks after its own progress reports
    Clock::time_point lastIdle;
    std::uintptr_t context = 0; ///< of the call in progress
    bool bBusy = false;
    bool bClosed = false;
    bool bCancelled = false; ///< the idle callback cancelled the call in progress
    std::optional<Clock::time_point> deadline; ///< the overall bound of the request in progress
    bool bDeadlinePassed = false;              ///< the last request ended at its overall bound
    char errorText[CURL_ERROR_SIZE] = {};

    SImpl() = default;
    SImpl(const SImpl&) = delete;
    SImpl& operator=(const SImpl&) = delete;
    ~SImpl() { FreeHandle(); }

    void FreeHandle()
    {
        if (pCurl)
            curl_easy_cleanup(pCurl);
        pCurl = nullptr;
        // Ends the control connection, which lives in the multi handle's connection cache.
        if (pMulti)
            curl_multi_cleanup(pMulti);
        pMulti = nullptr;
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

    CURLcode Configure(const std::string& user, const std::string& password);
    long LogIn();
    std::optional<std::string> MakeUrl(const std::string& path) const;
    long Perform(const std::string& path);
    long Drive();
    bool Breathe();
    void ResetRequestOptions();
    /** Fails a call: logs why, with libcurl's own words, and hands the code on. */
    bool FailCall(const char* what, long code, long* pError) const;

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
    static size_t ListChunk(char* data, size_t size, size_t count, void* pListing);
    static size_t WriteBlock(char* data, size_t size, size_t count, void* pDownload);
    static int RequestGoingOut(void* pDownload, char*, char*, int, int);
    static int Waiting(void* pImpl, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

/** One listing in progress: reads the lines, matches the names, counts what it skipped. */
struct CFtpConnection::SImpl::SListing
{
    const SImpl& impl;
    std::string_view mask;
    const std::function<void(const SFtpEntry&)>& visit;
    std::size_t nMatched = 0;
    std::size_t nSkipped = 0;
    CListingReader reader;

    SListing(const SImpl& owner, std::string_view pattern, const std::function<void(const SFtpEntry&)>& onMatch)
        : impl(owner), mask(pattern), visit(onMatch),
          reader(
              owner.bMlsd ? EListingFormat::Mlsd : EListingFormat::List,
              [this](const SFtpEntry& entry) { Take(entry); },
              [this](std::string_view line, std::string_view why) { Skip(line, why); })
    {}
    SListing(const SListing&) = delete;
    SListing& operator=(const SListing&) = delete;

    void Take(const SFtpEntry& entry)
    {
        // Once visit closed the connection, the rest of the listing is of no interest.
        if (impl.bClosed || !MatchesMaskIgnoringCase(mask, entry.name))
            return;
        ++nMatched;
        visit(entry);
    }

    void Skip(std::string_view line, std::string_view why)
    {
        if (++nSkipped <= kLoggedSkippedLines)
            Log(ELogLevel::Info, lcFtp, "listing line skipped ( %.*s ): %s", static_cast<int>(why.size()), why.data(),
                Printable(line).c_str());
    }

    /** Logs what a bound cut off and how many lines were skipped beyond those logged. */
    void LogEnd() const
    {
        if (reader.Exceeded())
            Log(ELogLevel::Info, lcFtp, "listing cut off at its size bound after %zu entries", reader.Entries());
        if (impl.bDeadlinePassed)
            Log(ELogLevel::Info, lcFtp, "listing cut off at its time bound after %zu entries", reader.Entries());
        if (nSkipped > kLoggedSkippedLines)
            Log(ELogLevel::Info, lcFtp, "%zu more listing lines skipped", nSkipped - kLoggedSkippedLines);
    }
};

struct CFtpConnection::SImpl::SDownload
{
    const SImpl& impl;
    const FtpSink& sink;
    std::uint64_t nMaxBytes;
    std::uint64_t nReceived = 0;
    bool bTooLarge = false;
    bool bSinkFailed = false;
    bool bRequestSent = false;
    std::uint32_t nUnreported = 0; ///< bytes written since the last report
    Clock::time_point lastReport = Clock::now();

    SDownload(const SImpl& owner, const FtpSink& target, std::uint64_t maximum)
        : impl(owner), sink(target), nMaxBytes(maximum)
    {}
    SDownload(const SDownload&) = delete;
    SDownload& operator=(const SDownload&) = delete;

    /** Reports the bytes written since the last report (none, while the server is silent). */
    void ReportReceived()
    {
        const std::uint32_t bytes = std::exchange(nUnreported, 0);
        impl.Report(kFtpStatusResponseReceived, &bytes, sizeof bytes);
        lastReport = Clock::now();
    }
    void ReportIfDue()
    {
        if (bRequestSent && Clock::now() - lastReport >= kReportInterval)
            ReportReceived();
    }
};

CURLcode CFtpConnection::SImpl::Configure(const std::string& user, const std::string& password)
{
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(pCurl, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_ERRORBUFFER, errorText);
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
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeouts.serverResponse.count()));
    set(CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timeouts.activeAccept.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
    // An http:// proxy from the environment carries the FTP connections through CONNECT rather
    // than turning them into requests of its own; other proxies ignore this.
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (bPassive)
        set(CURLOPT_FTP_USE_EPSV, 1L);
    else
        set(CURLOPT_FTPPORT, "-");
    if (address.bTls) {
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
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_WRITEFUNCTION, &DiscardBody);
    return code;
}

long CFtpConnection::SImpl::LogIn()
{
    // Logging in now, with a request that only enters the login folder, makes a wrong server,
    // port or account fail here rather than at the first directory change. FEAT on the way tells
    // whether the server lists with MLSD; a server that does not know FEAT fails nothing ('*').
    const std::unique_ptr<curl_slist, SListDeleter> quote(curl_slist_append(nullptr, "*FEAT"));
    if (!quote)
        return CURLE_OUT_OF_MEMORY;
    SFeatureScan features;
    curl_easy_setopt(pCurl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(pCurl, CURLOPT_QUOTE, quote.get());
    curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, &SFeatureScan::ReadLine);
    curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, &features);
    const long code = Perform({});
    bMlsd = features.bMlsd;
    return code;
}

std::optional<std::string> CFtpConnection::SImpl::MakeUrl(const std::string& path) const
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

long CFtpConnection::SImpl::Perform(const std::string& path)
{
    const auto url = MakeUrl(path);
    long code = url ? curl_easy_setopt(pCurl, CURLOPT_URL, url->c_str()) : CURLE_URL_MALFORMAT;
    if (code == CURLE_OK)
        code = Drive();
    ResetRequestOptions();
    return code;
}

long CFtpConnection::SImpl::Drive()
{
    // The multi interface returns after every step, so the caller's idle callback runs however
    // long the server takes; libcurl's own wait would hold the thread for up to a second.
    errorText[0] = '\0';
    bCancelled = false;
    bDeadlinePassed = false;
    lastIdle = Clock::now();
    if (curl_multi_add_handle(pMulti, pCurl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    std::optional<long> result;
    bool bCalledAgain = false;
    while (!result) {
        int running = 0;
        if (curl_multi_perform(pMulti, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(pMulti, &queued)) {
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        }
        if (!result && !Breathe())
            result = kFtpErrorCancelled;
        // libcurl 7.88 leaves a passive data connection unopened after the server's answer and
        // waits on no socket meanwhile: it is called again at once (never twice in a row), not
        // after a wait slice.
        if (result)
            break;
        const bool bWait = bCalledAgain || WaitsOnSocket(pMulti);
        bCalledAgain = !bWait;
        if (bWait)
            curl_multi_poll(pMulti, nullptr, 0, static_cast<int>(kWaitSlice.count()), nullptr);
    }
    // Taken out in the middle of a transfer, the handle's connection is closed; the next
    // request makes a new one.
    curl_multi_remove_handle(pMulti, pCurl);
    if (bClosed || bCancelled)
        return kFtpErrorCancelled;
    return bDeadlinePassed ? long{CURLE_OPERATION_TIMEDOUT} : *result;
}

bool CFtpConnection::SImpl::Breathe()
{
    if (onBreath)
        onBreath();
    // Kept here rather than by libcurl, whose time-outs for stalls read the same.
    if (deadline && Clock::now() >= *deadline)
        bDeadlinePassed = true;
    if (!bClosed && !bCancelled && idle && Clock::now() - lastIdle >= kIdleInterval) {
        lastIdle = Clock::now();
        // The callback may replace itself; the copy lives until it returns.
        const FtpIdleCallback current = idle;
        bCancelled = !current();
    }
    return !bClosed && !bCancelled && !bDeadlinePassed;
}

void CFtpConnection::SImpl::ResetRequestOptions()
{
    onBreath = nullptr;
    deadline.reset();
    if (!pCurl)
        return;
    curl_easy_setopt(pCurl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(pCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_PREREQFUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0});
}

bool CFtpConnection::SImpl::FailCall(const char* what, long code, long* pError) const
{
    long reply = 0;
    if (pCurl)
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &reply);
    LogFailedCall(what, code, reply, errorText, bPassive);
    return Fail(pError, code);
}

size_t CFtpConnection::SImpl::ListChunk(char* data, size_t size, size_t count, void* pListing)
{
    auto& listing = *static_cast<SListing*>(pListing);
    const size_t length = size * count;
    // A short count makes libcurl abort the transfer.
    return listing.reader.Feed(data, length) && !listing.impl.bClosed ? length : 0;
}

size_t CFtpConnection::SImpl::WriteBlock(char* data, size_t size, size_t count, void* pDownload)
{
    auto& download = *static_cast<SDownload*>(pDownload);
    const size_t length = size * count;
    if (length > download.nMaxBytes - download.nReceived) {
        download.bTooLarge = true;
        return 0;
    }
    if (!download.sink(data, length)) {
        download.bSinkFailed = true;
        return 0;
    }
    download.nReceived += length;
    download.nUnreported += static_cast<std::uint32_t>(length);
    download.ReportIfDue();
    // A short count makes libcurl abort the transfer.
    return download.impl.bClosed ? 0 : length;
}

int CFtpConnection::SImpl::Waiting(void* pImpl, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Non-zero makes libcurl abort the transfer.
    return static_cast<SImpl*>(pImpl)->Breathe() ? 0 : 1;
}

int CFtpConnection::SImpl::RequestGoingOut(void* pDownload, char*, char*, int, int)
{
    auto& download = *static_cast<SDownload*>(pDownload);
    download.impl.Report(kFtpStatusRequestSent);
    download.bRequestSent = true;
    download.lastReport = Clock::now();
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
        impl.FailCall("changing the folder", refusal, pError);
        return EDirResult::Failed;
    }
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, 0);
    const std::string folder = ResolvePath(impl.strFolder, path);
    curl_easy_setopt(impl.pCurl, CURLOPT_NOBODY, 1L);
    const long code = impl.Perform(FolderRequestPath(folder));
    if (code == CURLE_OK) {
        impl.strFolder = folder;
        return EDirResult::Changed;
    }
    impl.FailCall("changing the folder", code, pError);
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
        return impl.FailCall("listing", refusal, pError);
    // visit may let go of the last reference to the connection; it lives on until here.
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, 0);
    // A mask may name a folder before its last '/'; only the part after it is matched.
    const std::size_t slash = mask.rfind('/');
    const std::string folder =
        slash == std::string::npos ? impl.strFolder : ResolvePath(impl.strFolder, mask.substr(0, slash + 1));
    const std::string namePattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    SImpl::SListing listing(impl, namePattern.empty() ? std::string_view("*") : std::string_view(namePattern), visit);
    curl_easy_setopt(impl.pCurl, CURLOPT_WRITEFUNCTION, &SImpl::ListChunk);
    curl_easy_setopt(impl.pCurl, CURLOPT_WRITEDATA, &listing);
    if (impl.bMlsd)
        curl_easy_setopt(impl.pCurl, CURLOPT_CUSTOMREQUEST, "MLSD");
    impl.deadline = Clock::now() + impl.timeouts.listing;
    long code = impl.Perform(FolderRequestPath(folder));
    if (code == CURLE_OK)
        listing.reader.Finish();
    listing.LogEnd();
    // Where a bound cut the listing off, what was read until then counts; not so where the server
    // fell silent.
    const bool bCutOff = listing.reader.Exceeded() || impl.bDeadlinePassed;
    if (code == kFtpErrorCancelled || (code != CURLE_OK && !bCutOff))
        return impl.FailCall("listing", code, pError);
    if (listing.nMatched > 0)
        return true;
    if (listing.reader.Exceeded())
        return impl.FailCall("listing", kFtpErrorListingTooLarge, pError);
    return impl.FailCall("listing", code == CURLE_OK ? long{CURLE_REMOTE_FILE_NOT_FOUND} : code, pError);
}

bool CFtpConnection::GetFile(const std::string& remoteName, const FtpSink& sink, std::uintptr_t context,
                             std::uint64_t nMaxBytes, long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal())
        return impl.FailCall("download", refusal, pError);
    if (!IsFileName(remoteName))
        return impl.FailCall("download", CURLE_URL_MALFORMAT, pError);
    // The callback may close the connection and its owner may let go of it; it lives on until here.
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, context);

    impl.Report(kFtpStatusHandleCreated);
    if (!impl.bClosed)
        impl.Report(kFtpStatusSendingRequest);
    if (impl.bClosed)
        return impl.FailCall("download", kFtpErrorCancelled, pError);

    SImpl::SDownload download(impl, sink, nMaxBytes);
    curl_easy_setopt(impl.pCurl, CURLOPT_WRITEFUNCTION, &SImpl::WriteBlock);
    curl_easy_setopt(impl.pCurl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(impl.pCurl, CURLOPT_PREREQFUNCTION, &SImpl::RequestGoingOut);
    curl_easy_setopt(impl.pCurl, CURLOPT_PREREQDATA, &download);
    // A size the server announces beyond the bound fails before the first byte.
    if (nMaxBytes < static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(impl.pCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(nMaxBytes));
    if (const auto bound = TransferBound(impl.timeouts, nMaxBytes))
        impl.deadline = Clock::now() + *bound;
    impl.onBreath = [&download] { download.ReportIfDue(); };
    long code = impl.Perform(ResolvePath(impl.strFolder, remoteName));
    if (download.bTooLarge)
        code = CURLE_FILESIZE_EXCEEDED;
    else if (download.bSinkFailed)
        code = CURLE_WRITE_ERROR;
    if (!impl.bClosed && download.nUnreported > 0)
        download.ReportReceived();

    if (impl.bClosed)
        return impl.FailCall("download", kFtpErrorCancelled, pError);
    impl.Report(kFtpStatusHandleClosing);
    return code == CURLE_OK || impl.FailCall("download", code, pError);
}

std::optional<std::uint64_t> CFtpConnection::GetFileSize(const std::string& remoteName, long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal()) {
        impl.FailCall("asking for the size", refusal, pError);
        return std::nullopt;
    }
    if (!IsFileName(remoteName)) {
        impl.FailCall("asking for the size", CURLE_URL_MALFORMAT, pError);
        return std::nullopt;
    }
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, 0);
    // Without a body libcurl asks for the file's SIZE and nothing else.
    curl_easy_setopt(impl.pCurl, CURLOPT_NOBODY, 1L);
    const long code = impl.Perform(ResolvePath(impl.strFolder, remoteName));
    if (code != CURLE_OK) {
        impl.FailCall("asking for the size", code, pError);
        return std::nullopt;
    }
    curl_off_t size = -1;
    curl_easy_getinfo(impl.pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    if (size < 0) {
        Fail(pError, CURLE_OK);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

void CFtpConnection::SetStatusCallback(FtpStatusCallback callback)
{
    m_pImpl->callback = callback;
}

void CFtpConnection::SetIdleCallback(FtpIdleCallback idle)
{
    m_pImpl->idle = std::move(idle);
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
                                                          const SFtpTimeouts& timeouts, FtpIdleCallback idle)
{
    auto impl = std::make_unique<CFtpConnection::SImpl>();
    const auto address = ParseServer(server);
    if (!address) {
        impl->FailCall("connecting", CURLE_URL_MALFORMAT, pError);
        return nullptr;
    }
    impl->address = *address;
    impl->bPassive = passive;
    // libcurl 7.87 and 7.88 never finish the TLS handshake on a data connection the server opens
    // (active mode), so a listing would wait for its time bound and fail.
    if (address->bTls && !passive) {
        LogText(ELogLevel::Info, lcFtp, "active mode does not work with TLS here; using passive mode");
        impl->bPassive = true;
    }
    impl->timeouts = timeouts;
    impl->idle = std::move(idle);
    impl->pCurl = curl_easy_init();
    impl->pMulti = curl_multi_init();
    long code = impl->pCurl && impl->pMulti ? impl->Configure(user, password) : CURLE_FAILED_INIT;
    if (code == CURLE_OK)
        code = impl->LogIn();
    if (code != CURLE_OK) {
        impl->FailCall("connecting", code, pError);
        return nullptr;
    }
    return std::shared_ptr<CFtpConnection>(new CFtpConnection(std::move(impl)));
}

} // namespace ovt::platform
