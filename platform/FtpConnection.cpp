// The rules of an FTP connection, the same on both systems: which call may start, the order of a
// download's status reports and their pace, the bounds of a listing and a download, where a call
// is cancelled and which error code says why it failed. The system's transport only makes the
// requests (FtpTransport.h).
#include <string_view>
#include <utility>

#include "platform/Ftp.h"
#include "platform/FtpCommon.h"
#include "platform/FtpTransport.h"
#include "platform/Log.h"

namespace ovt::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Received bytes are reported to the caller at most this often (a report lets the user interface
// breathe, which costs time), and at least this often while the server sends nothing, so the caller
// stays responsive and can cancel a slow or stalled transfer.
constexpr std::chrono::milliseconds kReportInterval{50};
// The idle callback runs this often, which keeps it within its promised 50 ms with the time a
// round of the transport's wait takes.
constexpr std::chrono::milliseconds kIdleInterval{40};
// Skipped listing lines are logged one by one up to this many; a hostile listing is all junk.
constexpr std::size_t kLoggedSkippedLines = 20;

/** Fails a connect before a transport could say more: nothing was sent. */
std::shared_ptr<CFtpConnection> FailToConnect(long code, long* pError)
{
    LogFailedCall("connecting", code, 0, {}, true);
    Fail(pError, code);
    return nullptr;
}

} // namespace

struct CFtpConnection::SImpl final : IFtpRequest
{
    SImpl(std::unique_ptr<IFtpTransport> transport, const SFtpTimeouts& limits, FtpIdleCallback onIdle)
        : pTransport(std::move(transport)), timeouts(limits), idle(std::move(onIdle))
    {}
    SImpl(const SImpl&) = delete;
    SImpl& operator=(const SImpl&) = delete;

    std::unique_ptr<IFtpTransport> pTransport;
    SFtpTimeouts timeouts;
    FtpStatusCallback callback;
    FtpIdleCallback idle;
    Clock::time_point lastIdle;
    bool bBusy = false;
    bool bClosed = false;
    bool bCancelled = false;                   ///< the idle callback cancelled the request in progress
    std::optional<Clock::time_point> deadline; ///< the overall bound of the call in progress
    bool bDeadlinePassed = false;              ///< the last request ended at its overall bound

    /** Keeps the overall bound and runs the idle callback when it is due; false once the request
     *  in progress is to end. */
    bool KeepWaiting() override;

    /** Why no call can start now, or 0. */
    long Refusal() const
    {
        if (bClosed)
            return kFtpErrorCancelled;
        return bBusy ? kFtpErrorRecursiveCall : 0;
    }

    void Report(EFtpStatus status, std::uint64_t value = 0) const
    {
        if (!callback)
            return;
        // The callback may remove or replace itself; the copy lives until it returns.
        const FtpStatusCallback current = callback;
        current(status, value);
    }

    /** Makes one request of the transport; a close or a cancel meanwhile makes it a cancel, the
     *  overall bound a time-out, and a failure on the server's 421 reply kFtpErrorServiceClosing,
     *  whatever the transport saw. */
    long Run(const std::function<long()>& request)
    {
        bCancelled = false;
        bDeadlinePassed = false;
        lastIdle = Clock::now();
        const long code = request();
        if (bClosed || bCancelled)
            return kFtpErrorCancelled;
        if (bDeadlinePassed)
            return kFtpErrorTimedOut;
        // libcurl reports a 421 as a time-out, the most common reason for it; but a server also
        // sends it when it is full or shutting down, so the reply itself says what happened.
        return code != kFtpErrorNone && pTransport->LastReply() == kFtpReplyServiceClosing ? kFtpErrorServiceClosing
                                                                                           : code;
    }

    /** Fails a call: logs why, with the transport's own words, and hands the code on. */
    bool FailCall(const char* what, long code, long* pError) const
    {
        LogFailedCall(what, code, pTransport->LastReply(), pTransport->FailureDetail(), pTransport->IsPassive());
        return Fail(pError, code);
    }

    /** Marks a call in progress for its duration; a connection closed meanwhile ends its login at the end. */
    class CCallScope
    {
    public:
        explicit CCallScope(SImpl& impl) : m_impl(impl) { m_impl.bBusy = true; }
        ~CCallScope()
        {
            m_impl.bBusy = false;
            m_impl.deadline.reset();
            if (m_impl.bClosed)
                m_impl.pTransport->Close();
        }
        CCallScope(const CCallScope&) = delete;
        CCallScope& operator=(const CCallScope&) = delete;

    private:
        SImpl& m_impl;
    };

    class CListing;
    class CDownload;
};

bool CFtpConnection::SImpl::KeepWaiting()
{
    // Kept here rather than by the transport, whose time-outs for stalls read the same.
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

/** One listing in progress: reads what the transport lists, matches the names, counts what it skipped. */
class CFtpConnection::SImpl::CListing final : public IFtpListingSink
{
public:
    CListing(SImpl& impl, std::string_view mask, const std::function<void(const SFtpEntry&)>& visit)
        : m_impl(impl), m_mask(mask), m_visit(visit),
          m_reader(
              impl.pTransport->ListingFormat(), [this](const SFtpEntry& entry) { Take(entry); },
              [this](std::string_view line, std::string_view why) { Skip(line, why); })
    {}
    CListing(const CListing&) = delete;
    CListing& operator=(const CListing&) = delete;

    bool KeepWaiting() override { return m_impl.KeepWaiting(); }
    bool TakeLines(const char* data, std::size_t length) override
    {
        return IsWanted() && m_reader.Feed(data, length) && !m_impl.bClosed;
    }
    bool TakeEntry(const SFtpEntry& entry) override
    {
        return IsWanted() && m_reader.TakeEntry(entry) && !m_impl.bClosed;
    }

    /** Reads the last line of a listing that ended without a line end. */
    void Finish() { m_reader.Finish(); }
    bool HasMatched() const { return m_nMatched > 0; }
    /** Whether the listing's size bound cut it off. */
    bool Exceeded() const { return m_reader.Exceeded(); }

    /** Logs what a bound cut off and how many lines were skipped beyond those logged. */
    void LogEnd() const
    {
        if (m_reader.Exceeded())
            Log(ELogLevel::Info, lcFtp, "listing cut off at its size bound after %zu entries", m_reader.Entries());
        if (m_impl.bDeadlinePassed)
            Log(ELogLevel::Info, lcFtp, "listing cut off at its time bound after %zu entries", m_reader.Entries());
        if (m_nSkipped > kLoggedSkippedLines)
            Log(ELogLevel::Info, lcFtp, "%zu more listing lines skipped", m_nSkipped - kLoggedSkippedLines);
    }

private:
    // Once the call was cancelled or visit closed the connection, the rest of the listing is of no interest.
    bool IsWanted() const { return !m_impl.bClosed && !m_impl.bCancelled; }

    void Take(const SFtpEntry& entry)
    {
        if (m_impl.bClosed || !MatchesMaskIgnoringCase(m_mask, entry.name))
            return;
        ++m_nMatched;
        m_visit(entry);
    }

    void Skip(std::string_view line, std::string_view why)
    {
        if (++m_nSkipped <= kLoggedSkippedLines)
            Log(ELogLevel::Info, lcFtp, "listing line skipped ( %.*s ): %s", static_cast<int>(why.size()), why.data(),
                Printable(line).c_str());
    }

    SImpl& m_impl;
    std::string_view m_mask;
    const std::function<void(const SFtpEntry&)>& m_visit;
    std::size_t m_nMatched = 0;
    std::size_t m_nSkipped = 0;
    CListingReader m_reader;
};

/** One download in progress: hands the blocks to the sink within their bound and reports them at
 *  their pace. */
class CFtpConnection::SImpl::CDownload final : public IFtpDownloadSink
{
public:
    CDownload(SImpl& impl, const FtpSink& sink, std::uint64_t nMaxBytes)
        : m_impl(impl), m_sink(sink), m_nMaxBytes(nMaxBytes)
    {}
    CDownload(const CDownload&) = delete;
    CDownload& operator=(const CDownload&) = delete;

    bool KeepWaiting() override
    {
        ReportIfDue();
        return m_impl.KeepWaiting();
    }

    bool RequestSent() override
    {
        if (IsStopped())
            return false;
        m_impl.Report(EFtpStatus::RequestSent);
        m_bRequestSent = true;
        m_lastReport = Clock::now();
        return !m_impl.bClosed;
    }

    bool TakeBlock(const char* data, std::size_t length) override
    {
        // What arrives after the download was stopped is not the file's.
        if (IsStopped())
            return false;
        if (length > m_nMaxBytes - m_nReceived) {
            m_bTooLarge = true;
            return false;
        }
        if (!m_sink(data, length)) {
            m_bSinkFailed = true;
            return false;
        }
        m_nReceived += length;
        m_nUnreported += length;
        ReportIfDue();
        return !m_impl.bClosed;
    }

    /** The error code of the download: its own cause of failure before the request's code. */
    long Outcome(long code) const
    {
        if (m_bTooLarge)
            return kFtpErrorFileTooLarge;
        return m_bSinkFailed ? kFtpErrorWriteError : code;
    }

    /** Reports the bytes not reported yet, unless the connection was closed. */
    void ReportRest()
    {
        if (!m_impl.bClosed && m_nUnreported > 0)
            ReportReceived();
    }

private:
    bool IsStopped() const
    {
        return m_impl.bClosed || m_impl.bCancelled || m_impl.bDeadlinePassed || m_bTooLarge || m_bSinkFailed;
    }

    /** Reports the bytes handed on since the last report (none, while the server is silent). */
    void ReportReceived()
    {
        m_impl.Report(EFtpStatus::ResponseReceived, std::exchange(m_nUnreported, 0));
        m_lastReport = Clock::now();
    }

    void ReportIfDue()
    {
        if (m_bRequestSent && !m_impl.bClosed && Clock::now() - m_lastReport >= kReportInterval)
            ReportReceived();
    }

    SImpl& m_impl;
    const FtpSink& m_sink;
    std::uint64_t m_nMaxBytes;
    std::uint64_t m_nReceived = 0;
    bool m_bTooLarge = false;
    bool m_bSinkFailed = false;
    bool m_bRequestSent = false;
    std::uint64_t m_nUnreported = 0; ///< bytes handed to the sink since the last report
    Clock::time_point m_lastReport = Clock::now();
};

CFtpConnection::CFtpConnection(std::unique_ptr<SImpl> impl) : m_pImpl(std::move(impl)) {}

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
    if (!IsSafeArgument(path)) {
        impl.FailCall("changing the folder", kFtpErrorUrlMalformat, pError);
        return EDirResult::Failed;
    }
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl);
    const long code = impl.Run([&] { return impl.pTransport->ChangeFolder(path, impl); });
    if (code == kFtpErrorNone)
        return EDirResult::Changed;
    impl.FailCall("changing the folder", code, pError);
    // Every negative reply to the change reads as "access denied"; the reply code tells it apart
    // from a lost connection or a time-out.
    const long reply = impl.pTransport->LastReply();
    return code == kFtpErrorAccessDenied && reply >= 400 && reply < 600 ? EDirResult::ServerRefused
                                                                        : EDirResult::Failed;
}

bool CFtpConnection::FindFiles(const std::string& mask, const std::function<void(const SFtpEntry&)>& visit,
                               long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal())
        return impl.FailCall("listing", refusal, pError);
    if (!IsSafeArgument(mask))
        return impl.FailCall("listing", kFtpErrorUrlMalformat, pError);
    // visit may let go of the last reference to the connection; it lives on until here.
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl);
    // A mask may name a folder before its last '/'; only the part after it is matched.
    const std::size_t slash = mask.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
    const std::string namePattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    SImpl::CListing listing(impl, namePattern.empty() ? std::string_view("*") : std::string_view(namePattern), visit);
    impl.deadline = Clock::now() + impl.timeouts.listing;
    const long code = impl.Run([&] { return impl.pTransport->List(folder, listing); });
    if (code == kFtpErrorNone)
        listing.Finish();
    listing.LogEnd();
    // Where a bound cut the listing off, what was read until then counts; not so where the server
    // fell silent.
    const bool bCutOff = listing.Exceeded() || impl.bDeadlinePassed;
    if (code == kFtpErrorCancelled || (code != kFtpErrorNone && !bCutOff))
        return impl.FailCall("listing", code, pError);
    if (listing.HasMatched())
        return true;
    if (listing.Exceeded())
        return impl.FailCall("listing", kFtpErrorListingTooLarge, pError);
    return impl.FailCall("listing", code == kFtpErrorNone ? kFtpErrorFileNotFound : code, pError);
}

bool CFtpConnection::GetFile(const std::string& remoteName, const FtpSink& sink, std::uint64_t nMaxBytes, long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal())
        return impl.FailCall("download", refusal, pError);
    if (!IsFileName(remoteName) || !IsSafeArgument(remoteName))
        return impl.FailCall("download", kFtpErrorUrlMalformat, pError);
    // The callback may close the connection and its owner may let go of it; it lives on until here.
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl);

    impl.Report(EFtpStatus::HandleCreated);
    if (!impl.bClosed)
        impl.Report(EFtpStatus::SendingRequest);
    if (impl.bClosed)
        return impl.FailCall("download", kFtpErrorCancelled, pError);

    SImpl::CDownload download(impl, sink, nMaxBytes);
    if (const auto bound = TransferBound(impl.timeouts, nMaxBytes))
        impl.deadline = Clock::now() + *bound;
    const long code =
        download.Outcome(impl.Run([&] { return impl.pTransport->Fetch(remoteName, nMaxBytes, download); }));
    download.ReportRest();

    if (impl.bClosed)
        return impl.FailCall("download", kFtpErrorCancelled, pError);
    impl.Report(EFtpStatus::HandleClosing);
    return code == kFtpErrorNone || impl.FailCall("download", code, pError);
}

std::optional<std::uint64_t> CFtpConnection::GetFileSize(const std::string& remoteName, long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal()) {
        impl.FailCall("asking for the size", refusal, pError);
        return std::nullopt;
    }
    if (!IsFileName(remoteName) || !IsSafeArgument(remoteName)) {
        impl.FailCall("asking for the size", kFtpErrorUrlMalformat, pError);
        return std::nullopt;
    }
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl);
    std::optional<std::uint64_t> size;
    const long code = impl.Run([&] { return impl.pTransport->Size(remoteName, impl, size); });
    if (code != kFtpErrorNone) {
        impl.FailCall("asking for the size", code, pError);
        return std::nullopt;
    }
    if (!size)
        Fail(pError, kFtpErrorNone);
    return size;
}

void CFtpConnection::SetStatusCallback(FtpStatusCallback callback)
{
    m_pImpl->callback = std::move(callback);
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
    impl.Report(EFtpStatus::HandleClosing);
    if (!impl.bBusy)
        impl.pTransport->Close();
}

bool CFtpConnection::IsClosed() const
{
    return m_pImpl->bClosed;
}

std::unique_ptr<CInternetSession> CInternetSession::Open(const std::string& agentName)
{
    if (!CanOpenFtpTransport(agentName))
        return nullptr;
    return std::unique_ptr<CInternetSession>(new CInternetSession(agentName));
}

std::shared_ptr<CFtpConnection> CInternetSession::Connect(const std::string& server, const std::string& user,
                                                          const std::string& password, bool passive, long* pError,
                                                          const SFtpTimeouts& timeouts, FtpIdleCallback idle)
{
    const auto address = ParseServer(server);
    if (!address)
        return FailToConnect(kFtpErrorUrlMalformat, pError);
    long error = kFtpErrorNone;
    auto transport = MakeFtpTransport({*address, user, password, passive, timeouts, m_strAgentName}, error);
    if (!transport)
        return FailToConnect(error, pError);
    auto impl = std::make_unique<CFtpConnection::SImpl>(std::move(transport), timeouts, std::move(idle));
    const long code = impl->Run([&impl] { return impl->pTransport->LogIn(*impl); });
    if (code != kFtpErrorNone) {
        impl->FailCall("connecting", code, pError);
        return nullptr;
    }
    return std::shared_ptr<CFtpConnection>(new CFtpConnection(std::move(impl)));
}

} // namespace ovt::platform
