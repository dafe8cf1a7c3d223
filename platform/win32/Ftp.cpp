#include "platform/Ftp.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wininet.h>
// windows.h names SetCurrentDirectoryA so; here it is the connection's method.
#undef SetCurrentDirectory

#include "platform/FtpCommon.h"
#include "platform/Log.h"
#include "platform/win32/WinInetCall.h"
#include "platform/win32/WinInetLink.h"

// The Windows FTP layer over WinINet. WinINet's calls block, so each call of a connection runs its
// WinINet calls on a worker thread of its own while the calling thread waits in short slices: it
// runs the idle callback, hands received blocks to the sink, reports the download's progress and
// keeps the time bounds. Stopping a call closes the WinINet handles the worker waits on, which
// makes WinINet return; where it does not (Wine returns only once the socket it reads has news),
// the worker is left behind with its own share of the handles and ends when its call returns, and
// the next call logs in on a new WinINet connection, as the Linux layer reconnects after a cancel.

namespace ovt::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Received bytes are reported to the caller at most this often, and at least this often while the
// server sends nothing, so the caller stays responsive and can cancel a slow or stalled transfer.
constexpr std::chrono::milliseconds kReportInterval{50};
// The idle callback runs this often, which keeps it within its promised 50 ms with the time a
// round of the wait loop takes; the loop wakes up every kWaitSlice to look.
constexpr std::chrono::milliseconds kIdleInterval{40};
constexpr std::chrono::milliseconds kWaitSlice{10};
// How long a stopped call waits for its worker to come back from WinINet before leaving it behind.
constexpr std::chrono::milliseconds kWorkerGrace{200};
constexpr DWORD kReadBlockBytes = 256 * 1024;
// Skipped listing entries are logged one by one up to this many.
constexpr std::size_t kLoggedSkippedEntries = 20;

/** Whether the server refused the step, with the connection still fine: its reply says so. */
bool IsServerRefusal(const SWinInetFailure& failure)
{
    if (failure.nError == ERROR_INTERNET_LOGIN_FAILURE || failure.nError == ERROR_NO_MORE_FILES)
        return true;
    const int reply = ReplyCode(failure.strReply);
    return failure.nError == ERROR_INTERNET_EXTENDED_ERROR && reply >= 400 && reply < 600;
}

/** libcurl's code for a 4xx or 5xx reply to a step, as the Linux layer gives it. */
long RefusalCode(EWinInetStep step, int reply)
{
    if (reply == 530)
        return kFtpErrorLoginDenied;
    if (reply == 425)
        return kFtpErrorAcceptFailed;
    switch (step) {
    case EWinInetStep::Connect:
        return kFtpErrorWeirdServerReply;
    case EWinInetStep::ChangeFolder:
        return kFtpErrorAccessDenied;
    case EWinInetStep::List:
    case EWinInetStep::Open:
    case EWinInetStep::Size:
        return reply == 550 ? kFtpErrorFileNotFound : kFtpErrorCouldNotRetrieveFile;
    case EWinInetStep::Read:
        break;
    }
    return kFtpErrorReceiveError;
}

/** WinINet's error of a step as libcurl's code, so that both systems' callers read the same. */
long MapError(const SWinInetFailure& failure)
{
    switch (failure.nError) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return kFtpErrorCouldNotResolveHost;
    case ERROR_INTERNET_CANNOT_CONNECT:
        // After the login, what could not be reached is the data connection.
        return failure.step == EWinInetStep::Connect ? kFtpErrorCouldNotConnect : kFtpErrorAcceptFailed;
    case ERROR_INTERNET_LOGIN_FAILURE:
        return kFtpErrorLoginDenied;
    case ERROR_INTERNET_TIMEOUT:
        return kFtpErrorTimedOut;
    case ERROR_INTERNET_OPERATION_CANCELLED:
        return kFtpErrorCancelled;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return kFtpErrorOutOfMemory;
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return kFtpErrorUrlMalformat;
    case ERROR_NO_MORE_FILES:
        return kFtpErrorFileNotFound;
    case ERROR_INTERNET_EXTENDED_ERROR: {
        const int reply = ReplyCode(failure.strReply);
        return reply >= 400 && reply < 600 ? RefusalCode(failure.step, reply) : kFtpErrorWeirdServerReply;
    }
    default:
        // The connection failed without a word from the server (WinINet gives several codes for
        // that, and Wine at times none).
        return kFtpErrorReceiveError;
    }
}

/** Whether text can travel as the argument of an FTP command: WinINet sends it as it is, so a line
 *  end in it would start a command of its own. */
bool IsSafeArgument(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

/** Why a listing entry is not handed on, or null: the same names the Linux listing reader drops. */
const char* SkipReason(const std::string& name)
{
    if (name.empty() || IsSelfOrParent(name))
        return "no name";
    return HasControlCharacter(name) ? "control character in name" : nullptr;
}

/** What logging in needs, copied into the worker. */
struct SLogin
{
    std::string strHost; ///< without the brackets of an IPv6 address
    INTERNET_PORT nPort = 21;
    std::string strUser;
    std::string strPassword;
    bool bPassive = true;
    std::string strFolder; ///< changed into after the login; empty: the login folder
    std::chrono::milliseconds quietLimit{0};
    std::chrono::milliseconds answerLimit{0};
};

bool LogIn(CWinInetCall& call, CWinInetLink& link, const SLogin& login)
{
    call.Step(login.quietLimit);
    // Without a user name WinINet logs in as "anonymous"; it refuses a password without one.
    const bool bUser = !login.strUser.empty();
    const HINTERNET hConnection =
        InternetConnectA(link.Root(), login.strHost.c_str(), login.nPort, bUser ? login.strUser.c_str() : nullptr,
                         bUser ? login.strPassword.c_str() : nullptr, INTERNET_SERVICE_FTP,
                         login.bPassive ? INTERNET_FLAG_PASSIVE : 0, 0);
    if (!hConnection) {
        call.Fail(EWinInetStep::Connect);
        return false;
    }
    if (!link.SetConnection(hConnection)) {
        call.Fail(EWinInetStep::Connect, ERROR_INTERNET_OPERATION_CANCELLED, {});
        return false;
    }
    if (login.strFolder.empty())
        return true;
    // A new login after a lost connection returns to the folder the connection was in.
    call.Step(login.answerLimit);
    if (FtpSetCurrentDirectoryA(hConnection, login.strFolder.c_str()))
        return true;
    call.Fail(EWinInetStep::ChangeFolder);
    link.Close();
    return false;
}

/** Whether FtpFindFirstFileA found nothing because the folder lists no entry: WinINet says so with
 *  ERROR_NO_MORE_FILES, Wine with no error after the listing's "226" reply. */
bool IsEmptyListing(DWORD error, const std::string& reply)
{
    return error == ERROR_NO_MORE_FILES || (error == 0 && ReplyCode(reply) == 226);
}

SFtpEntry EntryOf(const WIN32_FIND_DATAA& data)
{
    SFtpEntry entry;
    entry.name.assign(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
    entry.bDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.nSize = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return entry;
}

/** What the worker of a listing needs, copied into it. */
struct SListRequest
{
    std::string strFolder; ///< listed instead of the current folder, which the listing returns to; empty: none
    std::size_t nMaxEntries = 0;
    std::chrono::milliseconds answerLimit{0};
    std::chrono::milliseconds wholeLimit{0}; ///< the listing itself
};

/** Goes from the current folder to folder; the current folder's absolute path to come back to, or
 *  nullopt where that failed. */
std::optional<std::string> EnterFolder(CWinInetCall& call, const CWinInetLink& link, const std::string& folder)
{
    char current[MAX_PATH * 4] = {};
    DWORD length = sizeof current;
    if (!FtpGetCurrentDirectoryA(link.Connection(), current, &length) ||
        !FtpSetCurrentDirectoryA(link.Connection(), folder.c_str())) {
        call.Fail(EWinInetStep::ChangeFolder);
        return std::nullopt;
    }
    return std::string(current, strnlen(current, sizeof current));
}

/** Hands the entries of the current folder to the call, up to the bound. */
void ListCurrentFolder(CWinInetCall& call, const CWinInetLink& link, std::size_t nMaxEntries)
{
    WIN32_FIND_DATAA data{};
    const HINTERNET hFind = FtpFindFirstFileA(link.Connection(), "*", &data, INTERNET_FLAG_RELOAD, 0);
    if (!hFind) {
        const DWORD error = GetLastError();
        std::string reply = LastReply();
        if (!IsEmptyListing(error, reply))
            call.Fail(EWinInetStep::List, error, std::move(reply));
        return;
    }
    std::size_t count = 0;
    do {
        if (++count > nMaxEntries) {
            call.CutEntries();
            break;
        }
        call.PushEntry(EntryOf(data));
    } while (!call.ShouldStop() && InternetFindNextFileA(hFind, &data));
    InternetCloseHandle(hFind);
}

void ListFolder(CWinInetCall& call, CWinInetLink& link, const SListRequest& request)
{
    std::optional<std::string> back;
    if (!request.strFolder.empty()) {
        call.Step(request.answerLimit);
        back = EnterFolder(call, link, request.strFolder);
        if (!back)
            return;
    }
    // WinINet reads the whole listing before it hands out the first entry.
    call.Step(request.wholeLimit);
    ListCurrentFolder(call, link, request.nMaxEntries);
    if (!back)
        return;
    call.Step(request.answerLimit);
    // A connection left in another folder would serve the next request from there: it logs in anew.
    if (!FtpSetCurrentDirectoryA(link.Connection(), back->c_str())) {
        call.Fail(EWinInetStep::ChangeFolder);
        link.Close();
    }
}

/** Reads the open file of a download into the call's queue until its end, a failure or a stop. */
void ReceiveFile(CWinInetCall& call, HINTERNET hFile)
{
    bool bEnd = false;
    std::string block;
    while (!call.ShouldStop()) {
        // Asking first what has arrived lets a read return with it rather than wait for a full
        // block, so a slow server's bytes are reported as they come.
        DWORD available = 0;
        if (!InternetQueryDataAvailable(hFile, &available, 0, 0)) {
            // Wine says so where data came while it waited; asking again tells how much.
            if (GetLastError() == ERROR_IO_PENDING)
                continue;
            call.Fail(EWinInetStep::Read);
            break;
        }
        if (available == 0) {
            bEnd = true;
            break;
        }
        block.resize(std::min(available, kReadBlockBytes));
        DWORD read = 0;
        if (!InternetReadFile(hFile, block.data(), static_cast<DWORD>(block.size()), &read)) {
            call.Fail(EWinInetStep::Read);
            break;
        }
        if (read == 0) {
            bEnd = true;
            break;
        }
        block.resize(read);
        if (!call.PushBlock(std::exchange(block, {})))
            break;
    }
    // Closing the file reads the server's final reply: only a positive one says the whole file came
    // (the data connection also ends when the server dies).
    if (call.CloseRequest() && bEnd) {
        const std::string reply = LastReply();
        const int code = ReplyCode(reply);
        if (code < 200 || code >= 300)
            call.Fail(EWinInetStep::Read, ERROR_INTERNET_CONNECTION_ABORTED, reply);
    }
}

/** What the worker of a download needs, copied into it. */
struct SFetchRequest
{
    std::string strName;
    std::chrono::milliseconds openingLimit{0}; ///< until the server sends the file
    std::chrono::milliseconds stallLimit{0};   ///< between two blocks
};

void FetchFile(CWinInetCall& call, CWinInetLink& link, const SFetchRequest& request)
{
    call.Step(request.openingLimit);
    const HINTERNET hFile = FtpOpenFileA(link.Connection(), request.strName.c_str(), GENERIC_READ,
                                         FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
    if (!hFile) {
        call.Fail(EWinInetStep::Open);
        return;
    }
    call.Step(request.stallLimit);
    if (call.SetRequest(hFile))
        ReceiveFile(call, hFile);
}

/** Asks for a file's size; the server's reply ("213 <size>") stays with the call. */
void AskSize(CWinInetCall& call, CWinInetLink& link, const std::string& name, std::chrono::milliseconds limit)
{
    call.Step(limit);
    // WinINet's FtpGetFileSize needs a file opened for reading, which starts the transfer; the
    // server's SIZE answers without one. Servers refuse SIZE in ASCII mode, hence TYPE I first.
    const std::string command = "SIZE " + name;
    if (!FtpCommandA(link.Connection(), FALSE, FTP_TRANSFER_TYPE_BINARY, "TYPE I", 0, nullptr) ||
        !FtpCommandA(link.Connection(), FALSE, FTP_TRANSFER_TYPE_BINARY, command.c_str(), 0, nullptr)) {
        call.Fail(EWinInetStep::Size);
        return;
    }
    call.KeepReply(LastReply());
}

/** The size in a reply to SIZE; nullopt where the reply is not "213 <digits>". */
std::optional<std::uint64_t> SizeInReply(const std::string& reply)
{
    constexpr std::size_t kMaxDigits = 19; // fits 64 bits
    if (ReplyCode(reply) != 213 || reply.size() < 5 || reply[3] != ' ')
        return std::nullopt;
    const std::string_view digits = std::string_view(reply).substr(4);
    if (digits.size() > kMaxDigits || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t size = 0;
    for (const char c : digits)
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    return size;
}

} // namespace

bool IsIpv6Literal(const std::string& text)
{
    IN6_ADDR parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

std::string DescribeFtpError(long code)
{
    const char* words = FtpErrorWords(code);
    return words ? words : "error " + std::to_string(code);
}

struct CFtpConnection::SImpl
{
    using Work = std::function<void(CWinInetCall&, CWinInetLink&)>;

    std::string strAgentName;
    SLogin login; ///< strFolder: the current folder as the user gave it; empty: the login folder
    SFtpTimeouts timeouts;
    std::shared_ptr<CWinInetLink> pLink; ///< null or closed: the next call logs in (again)
    CFtpConnection* pOwner = nullptr;
    FtpStatusCallback callback = nullptr;
    FtpIdleCallback idle;
    Clock::time_point lastIdle;
    std::uintptr_t context = 0; ///< of the call in progress
    bool bBusy = false;
    bool bClosed = false;
    bool bCancelled = false;                   ///< the idle callback cancelled the call in progress
    std::optional<Clock::time_point> deadline; ///< the overall bound of the call in progress
    bool bDeadlinePassed = false;              ///< the last call ended at its overall bound
    bool bStalled = false;                     ///< the last call ended because the server fell silent
    std::string strDetail;                     ///< WinINet's words on the last failure, for the log
    int nLastReply = 0;

    SImpl() = default;
    SImpl(const SImpl&) = delete;
    SImpl& operator=(const SImpl&) = delete;

    /** Why no call can start now, or 0. */
    long Refusal() const
    {
        if (bClosed)
            return kFtpErrorCancelled;
        return bBusy ? kFtpErrorRecursiveCall : 0;
    }

    void Report(std::uint32_t status, const void* pInfo = nullptr, std::uint32_t infoLength = 0) const
    {
        if (callback)
            callback(pOwner, context, status, pInfo, infoLength);
    }

    std::chrono::milliseconds AnswerLimit() const { return timeouts.serverResponse; }
    /** Runs work on a worker thread (logging in first where the connection has no login) and waits
     *  for it, running pump every slice; the call's error code. */
    long Run(const std::shared_ptr<CWinInetCall>& call, Work work, const std::function<void()>& pump);
    /** A new Internet handle with the connection's time-outs; null (and why in strDetail) on failure. */
    std::shared_ptr<CWinInetLink> OpenLink();
    /** Waits for the worker, or interrupts it when the call must stop; true once it has finished. */
    bool WaitFor(CWinInetCall& call, const std::function<void()>& pump);
    bool Breathe(const CWinInetCall& call);
    long Outcome(const CWinInetCall& call);
    /** Fails a call: logs why, with WinINet's own words, and hands the code on. */
    bool FailCall(const char* what, long code, long* pError) const;

    /** Marks a call in progress for its duration; a connection closed meanwhile lets go of WinINet at the end. */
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
            m_impl.deadline.reset();
            if (m_impl.bClosed)
                m_impl.pLink.reset();
        }
        CCallScope(const CCallScope&) = delete;
        CCallScope& operator=(const CCallScope&) = delete;

    private:
        SImpl& m_impl;
    };

    struct SListing;
    struct SDownload;
};

long CFtpConnection::SImpl::Run(const std::shared_ptr<CWinInetCall>& call, Work work, const std::function<void()>& pump)
{
    bCancelled = false;
    bDeadlinePassed = false;
    bStalled = false;
    strDetail.clear();
    nLastReply = 0;
    lastIdle = Clock::now();
    if (!pLink || pLink->IsClosed())
        pLink = OpenLink();
    if (!pLink)
        return kFtpErrorCouldNotConnect;
    const bool bLogIn = !pLink->Connection();
    std::thread worker;
    try {
        worker = std::thread([call, link = pLink, logIn = bLogIn ? std::optional<SLogin>(login) : std::nullopt,
                              work = std::move(work)] {
            if (!logIn || LogIn(*call, *link, *logIn))
                work(*call, *link);
            call->Finish();
        });
    } catch (const std::system_error&) {
        strDetail = "no thread for the call";
        return kFtpErrorOutOfMemory;
    }
    if (WaitFor(*call, pump))
        worker.join();
    else
        worker.detach(); // it holds its own shares of the call and the link
    return Outcome(*call);
}

std::shared_ptr<CWinInetLink> CFtpConnection::SImpl::OpenLink()
{
    const HINTERNET hRoot = InternetOpenA(strAgentName.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!hRoot) {
        strDetail = "InternetOpenA failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
    // WinINet's own time-outs end a worker left behind in a call that Windows does not cut short.
    DWORD connect = static_cast<DWORD>(timeouts.connect.count());
    DWORD answer = static_cast<DWORD>(std::chrono::milliseconds(timeouts.serverResponse).count());
    DWORD stall = static_cast<DWORD>(std::chrono::milliseconds(timeouts.stall).count());
    InternetSetOptionA(hRoot, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionA(hRoot, INTERNET_OPTION_RECEIVE_TIMEOUT, &answer, sizeof answer);
    InternetSetOptionA(hRoot, INTERNET_OPTION_SEND_TIMEOUT, &answer, sizeof answer);
    InternetSetOptionA(hRoot, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &stall, sizeof stall);
    return std::make_shared<CWinInetLink>(hRoot);
}

bool CFtpConnection::SImpl::WaitFor(CWinInetCall& call, const std::function<void()>& pump)
{
    while (!call.WaitDone(kWaitSlice)) {
        if (pump)
            pump();
        if (!Breathe(call)) {
            // Where WinINet does not return at once, the worker is left behind; this connection logs
            // in anew for its next call.
            call.Interrupt();
            pLink->Close();
            pLink.reset();
            return call.WaitDone(kWorkerGrace);
        }
    }
    return true;
}

bool CFtpConnection::SImpl::Breathe(const CWinInetCall& call)
{
    if (deadline && Clock::now() >= *deadline)
        bDeadlinePassed = true;
    else if (call.IsStalled())
        bStalled = true;
    if (!bClosed && !bCancelled && idle && Clock::now() - lastIdle >= kIdleInterval) {
        lastIdle = Clock::now();
        // The callback may replace itself; the copy lives until it returns.
        const FtpIdleCallback current = idle;
        bCancelled = !current();
    }
    return !bClosed && !bCancelled && !bDeadlinePassed && !bStalled;
}

long CFtpConnection::SImpl::Outcome(const CWinInetCall& call)
{
    if (bClosed || bCancelled)
        return kFtpErrorCancelled;
    if (bDeadlinePassed || bStalled)
        return kFtpErrorTimedOut;
    const auto failure = call.Failure();
    if (!failure)
        return kFtpErrorNone;
    nLastReply = ReplyCode(failure->strReply);
    strDetail = "WinINet error " + std::to_string(failure->nError) +
                (failure->strReply.empty() ? std::string() : ", the server's last reply: " + failure->strReply);
    // After anything but a refusal the connection may be gone: the next call logs in anew.
    if (!IsServerRefusal(*failure))
        pLink.reset();
    return MapError(*failure);
}

bool CFtpConnection::SImpl::FailCall(const char* what, long code, long* pError) const
{
    LogFailedCall(what, code, nLastReply, strDetail, login.bPassive);
    return Fail(pError, code);
}

/** One listing in progress on the calling thread: matches the names and counts what it skipped. */
struct CFtpConnection::SImpl::SListing
{
    const SImpl& impl;
    std::string_view mask;
    const std::function<void(const SFtpEntry&)>& visit;
    std::size_t nEntries = 0;
    std::size_t nMatched = 0;
    std::size_t nSkipped = 0;

    void Take(CWinInetCall& call)
    {
        for (const SFtpEntry& entry : call.TakeEntries()) {
            // Once visit closed the connection, the rest of the listing is of no interest.
            if (impl.bClosed)
                return;
            ++nEntries;
            if (const char* why = SkipReason(entry.name)) {
                if (++nSkipped <= kLoggedSkippedEntries)
                    Log(ELogLevel::Info, lcFtp, "listing line skipped ( %s ): %s", why, Printable(entry.name).c_str());
                continue;
            }
            if (!MatchesMaskIgnoringCase(mask, entry.name))
                continue;
            ++nMatched;
            visit(entry);
        }
    }

    /** Logs what a bound cut off and how many entries were skipped beyond those logged. */
    void LogEnd(bool bEntriesExceeded) const
    {
        if (bEntriesExceeded)
            LogText(ELogLevel::Info, lcFtp,
                    "listing cut off at its size bound after " + std::to_string(nEntries) + " entries");
        if (impl.bDeadlinePassed)
            LogText(ELogLevel::Info, lcFtp,
                    "listing cut off at its time bound after " + std::to_string(nEntries) + " entries");
        if (nSkipped > kLoggedSkippedEntries)
            LogText(ELogLevel::Info, lcFtp,
                    std::to_string(nSkipped - kLoggedSkippedEntries) + " more listing lines skipped");
    }
};

/** One download in progress on the calling thread: hands blocks to the sink and reports them. */
struct CFtpConnection::SImpl::SDownload
{
    const SImpl& impl;
    CWinInetCall& call;
    const FtpSink& sink;
    std::uint64_t nMaxBytes;
    std::uint64_t nReceived = 0;
    bool bTooLarge = false;
    bool bSinkFailed = false;
    bool bRequestSent = false;
    std::uint32_t nUnreported = 0; ///< bytes handed to the sink since the last report
    Clock::time_point lastReport = Clock::now();

    /** Hands on what the worker received and reports what is due; runs every slice of the wait. */
    void Pump()
    {
        if (!bRequestSent && call.RequestSent()) {
            bRequestSent = true;
            lastReport = Clock::now();
            impl.Report(kFtpStatusRequestSent);
        }
        for (std::string& block : call.TakeBlocks()) {
            if (impl.bClosed || bTooLarge || bSinkFailed)
                break;
            Deliver(block);
        }
        if (!impl.bClosed)
            ReportIfDue();
    }

    /** Reports the bytes handed on since the last report (none, while the server is silent). */
    void ReportReceived()
    {
        const std::uint32_t bytes = std::exchange(nUnreported, 0);
        impl.Report(kFtpStatusResponseReceived, &bytes, sizeof bytes);
        lastReport = Clock::now();
    }

private:
    void Deliver(const std::string& block)
    {
        if (block.size() > nMaxBytes - nReceived) {
            bTooLarge = true;
            call.RequestStop();
            return;
        }
        if (!sink(block.data(), block.size())) {
            bSinkFailed = true;
            call.RequestStop();
            return;
        }
        nReceived += block.size();
        nUnreported += static_cast<std::uint32_t>(block.size());
        ReportIfDue();
    }
    void ReportIfDue()
    {
        if (bRequestSent && Clock::now() - lastReport >= kReportInterval)
            ReportReceived();
    }
};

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
    if (!IsSafeArgument(path)) {
        impl.FailCall("changing the folder", kFtpErrorUrlMalformat, pError);
        return EDirResult::Failed;
    }
    if (path.empty())
        return EDirResult::Changed;
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, 0);
    const auto call = std::make_shared<CWinInetCall>(impl.AnswerLimit());
    const long code = impl.Run(
        call,
        [path, limit = impl.AnswerLimit()](CWinInetCall& worker, CWinInetLink& link) {
            worker.Step(limit);
            if (!FtpSetCurrentDirectoryA(link.Connection(), path.c_str()))
                worker.Fail(EWinInetStep::ChangeFolder);
        },
        {});
    if (code == kFtpErrorNone) {
        impl.login.strFolder = ResolvePath(impl.login.strFolder, path);
        return EDirResult::Changed;
    }
    impl.FailCall("changing the folder", code, pError);
    const auto failure = call->Failure();
    return code == kFtpErrorAccessDenied && failure && IsServerRefusal(*failure) ? EDirResult::ServerRefused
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
    const SImpl::CCallScope scope(impl, 0);
    // A mask may name a folder before its last '/'; only the part after it is matched. WinINet lists
    // the current folder, so the listing goes there and comes back.
    const std::size_t slash = mask.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
    const std::string namePattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    SImpl::SListing listing{impl, namePattern.empty() ? std::string_view("*") : std::string_view(namePattern), visit};
    const SListRequest request{folder, SListingLimits{}.nMaxEntries, impl.AnswerLimit(), impl.timeouts.listing};
    const auto call = std::make_shared<CWinInetCall>(impl.AnswerLimit());
    impl.deadline = Clock::now() + impl.timeouts.listing;
    const long code = impl.Run(
        call, [request](CWinInetCall& worker, CWinInetLink& link) { ListFolder(worker, link, request); },
        [&] { listing.Take(*call); });
    // Where a bound cut the listing off, what was read until then counts; not so where the server
    // fell silent.
    if (code == kFtpErrorNone || impl.bDeadlinePassed)
        listing.Take(*call);
    listing.LogEnd(call->EntriesCut());
    const bool bCutOff = call->EntriesCut() || impl.bDeadlinePassed;
    if (code == kFtpErrorCancelled || (code != kFtpErrorNone && !bCutOff))
        return impl.FailCall("listing", code, pError);
    if (listing.nMatched > 0)
        return true;
    return impl.FailCall("listing", code == kFtpErrorNone ? kFtpErrorFileNotFound : code, pError);
}

bool CFtpConnection::GetFile(const std::string& remoteName, const FtpSink& sink, std::uintptr_t context,
                             std::uint64_t nMaxBytes, long* pError)
{
    SImpl& impl = *m_pImpl;
    if (const long refusal = impl.Refusal())
        return impl.FailCall("download", refusal, pError);
    if (!IsFileName(remoteName) || !IsSafeArgument(remoteName))
        return impl.FailCall("download", kFtpErrorUrlMalformat, pError);
    // The callback may close the connection and its owner may let go of it; it lives on until here.
    const auto self = weak_from_this().lock();
    const SImpl::CCallScope scope(impl, context);

    impl.Report(kFtpStatusHandleCreated);
    if (!impl.bClosed)
        impl.Report(kFtpStatusSendingRequest);
    if (impl.bClosed)
        return impl.FailCall("download", kFtpErrorCancelled, pError);

    const auto call = std::make_shared<CWinInetCall>(impl.AnswerLimit());
    SImpl::SDownload download{impl, *call, sink, nMaxBytes};
    if (const auto bound = TransferBound(impl.timeouts, nMaxBytes))
        impl.deadline = Clock::now() + *bound;
    const SFetchRequest request{remoteName, std::max(impl.AnswerLimit(), impl.timeouts.activeAccept),
                                impl.timeouts.stall};
    long code = impl.Run(
        call, [request](CWinInetCall& worker, CWinInetLink& link) { FetchFile(worker, link, request); },
        [&] { download.Pump(); });
    // What arrived before the worker ended is the file's; after an interrupt nothing more is taken.
    if (!impl.bClosed && !impl.bCancelled && !impl.bDeadlinePassed && !impl.bStalled)
        download.Pump();
    if (download.bTooLarge)
        code = kFtpErrorFileTooLarge;
    else if (download.bSinkFailed)
        code = kFtpErrorWriteError;
    if (!impl.bClosed && download.nUnreported > 0)
        download.ReportReceived();

    if (impl.bClosed)
        return impl.FailCall("download", kFtpErrorCancelled, pError);
    impl.Report(kFtpStatusHandleClosing);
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
    const SImpl::CCallScope scope(impl, 0);
    const auto call = std::make_shared<CWinInetCall>(impl.AnswerLimit());
    const long code = impl.Run(
        call,
        [remoteName, limit = impl.AnswerLimit()](CWinInetCall& worker, CWinInetLink& link) {
            AskSize(worker, link, remoteName, limit);
        },
        {});
    if (code == kFtpErrorCouldNotRetrieveFile) {
        // The server knows no SIZE (or not for this file): there is no size, and no error.
        Fail(pError, kFtpErrorNone);
        return std::nullopt;
    }
    if (code != kFtpErrorNone) {
        impl.FailCall("asking for the size", code, pError);
        return std::nullopt;
    }
    const auto size = SizeInReply(call->Reply());
    if (!size)
        Fail(pError, kFtpErrorNone);
    return size;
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
        impl.pLink.reset();
}

bool CFtpConnection::IsClosed() const
{
    return m_pImpl->bClosed;
}

std::unique_ptr<CInternetSession> CInternetSession::Open(const std::string& agentName)
{
    const HINTERNET probe = InternetOpenA(agentName.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!probe)
        return nullptr;
    InternetCloseHandle(probe);
    return std::unique_ptr<CInternetSession>(new CInternetSession(agentName));
}

std::shared_ptr<CFtpConnection> CInternetSession::Connect(const std::string& server, const std::string& user,
                                                          const std::string& password, bool passive, long* pError,
                                                          const SFtpTimeouts& timeouts, FtpIdleCallback idle)
{
    auto impl = std::make_unique<CFtpConnection::SImpl>();
    const auto address = ParseServer(server);
    if (!address) {
        impl->FailCall("connecting", kFtpErrorUrlMalformat, pError);
        return nullptr;
    }
    if (address->bTls) {
        LogText(ELogLevel::Info, lcFtp,
                "ftps:// (FTP over TLS) is not possible with WinINet; the server setting needs plain FTP");
        impl->FailCall("connecting", kFtpErrorUrlMalformat, pError);
        return nullptr;
    }
    impl->strAgentName = m_strAgentName;
    const bool bBrackets = address->strHost.starts_with('[');
    impl->login.strHost = bBrackets ? address->strHost.substr(1, address->strHost.size() - 2) : address->strHost;
    impl->login.nPort = static_cast<INTERNET_PORT>(std::stoul(address->strPort));
    impl->login.strUser = user;
    impl->login.strPassword = password;
    impl->login.bPassive = passive;
    impl->login.quietLimit = timeouts.connect + std::chrono::milliseconds(timeouts.serverResponse);
    impl->login.answerLimit = timeouts.serverResponse;
    impl->timeouts = timeouts;
    impl->idle = std::move(idle);
    const auto call = std::make_shared<CWinInetCall>(impl->login.quietLimit);
    const long code = impl->Run(call, [](CWinInetCall&, CWinInetLink&) {}, {});
    if (code != kFtpErrorNone) {
        impl->FailCall("connecting", code, pError);
        return nullptr;
    }
    return std::shared_ptr<CFtpConnection>(new CFtpConnection(std::move(impl)));
}

} // namespace ovt::platform
