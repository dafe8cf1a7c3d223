#include "platform/FtpTransport.h"

#include <algorithm>
#include <cwchar>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wininet.h>

#include "platform/Log.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinInetCall.h"
#include "platform/win32/WinInetLink.h"

// The FTP transport over WinINet. WinINet's calls block, so each request runs its WinINet calls on
// a worker thread of its own while the calling thread waits in short slices: it hands what the
// worker received (blocks of a download, entries of a listing) on and lets the connection look
// after its callbacks and bounds. Stopping a request closes the WinINet handles the worker waits
// on, which makes WinINet return; where it does not (Wine returns only once the socket it reads
// has news), the worker is left behind with its own share of the handles and ends when its call
// returns, and the next request logs in on a new WinINet connection, as libcurl reconnects after a
// cancel.

namespace ovt::platform {

namespace {

// While a request waits, the calling thread wakes up this often to hand on what arrived and let the
// connection look after its callbacks and bounds.
constexpr std::chrono::milliseconds kWaitSlice{10};
// How long a stopped request waits for its worker to come back from WinINet before leaving it behind.
constexpr std::chrono::milliseconds kWorkerGrace{200};
constexpr DWORD kReadBlockBytes = 256 * 1024;

/** A name, path, login or command as WinINet puts it on the wire: it sends the ANSI code page's
 *  bytes of what it is given and reads what the server sends in the same code page. So the bytes of
 *  a name go to the server, and come from it, exactly as they are: as on Linux, a name is bytes. */
std::wstring ToWire(const std::string& bytes)
{
    return WidenCodePage(bytes, CP_ACP);
}

std::string FromWire(std::wstring_view text)
{
    return NarrowCodePage(text, CP_ACP);
}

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

/** Connects link to the server and logs in; the worker's first step where the connection has no login. */
bool ConnectLink(CWinInetCall& call, CWinInetLink& link, const SLogin& login)
{
    call.Step(login.quietLimit);
    // Without a user name WinINet logs in as "anonymous"; it refuses a password without one.
    const bool bUser = !login.strUser.empty();
    const std::wstring user = ToWire(login.strUser);
    const std::wstring password = ToWire(login.strPassword);
    const HINTERNET hConnection = InternetConnectW(link.Root(), Widen(login.strHost).c_str(), login.nPort,
                                                   bUser ? user.c_str() : nullptr, bUser ? password.c_str() : nullptr,
                                                   INTERNET_SERVICE_FTP, login.bPassive ? INTERNET_FLAG_PASSIVE : 0, 0);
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
    if (FtpSetCurrentDirectoryW(hConnection, ToWire(login.strFolder).c_str()))
        return true;
    call.Fail(EWinInetStep::ChangeFolder);
    link.Close();
    return false;
}

/** Whether FtpFindFirstFileW found nothing because the folder lists no entry: WinINet says so with
 *  ERROR_NO_MORE_FILES, Wine with no error after the listing's "226" reply. */
bool IsEmptyListing(DWORD error, const std::string& reply)
{
    return error == ERROR_NO_MORE_FILES || (error == 0 && ReplyCode(reply) == 226);
}

SFtpEntry EntryOf(const WIN32_FIND_DATAW& data)
{
    SFtpEntry entry;
    entry.name = FromWire(std::wstring_view(data.cFileName, wcsnlen(data.cFileName, std::size(data.cFileName))));
    entry.bDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.nSize = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return entry;
}

/** What the worker of a listing needs, copied into it. */
struct SListRequest
{
    std::string strFolder; ///< listed instead of the current folder, which the listing returns to; empty: none
    std::chrono::milliseconds answerLimit{0};
    std::chrono::milliseconds wholeLimit{0}; ///< the listing itself
};

/** Goes from the current folder to folder; the current folder's absolute path to come back to, or
 *  nullopt where that failed. */
std::optional<std::string> EnterFolder(CWinInetCall& call, const CWinInetLink& link, const std::string& folder)
{
    wchar_t current[MAX_PATH * 4] = {};
    DWORD length = std::size(current);
    if (!FtpGetCurrentDirectoryW(link.Connection(), current, &length) ||
        !FtpSetCurrentDirectoryW(link.Connection(), ToWire(folder).c_str())) {
        call.Fail(EWinInetStep::ChangeFolder);
        return std::nullopt;
    }
    return FromWire(std::wstring_view(current, wcsnlen(current, std::size(current))));
}

/** Hands the entries of the current folder to the call, until it stops. */
void ListCurrentFolder(CWinInetCall& call, const CWinInetLink& link)
{
    WIN32_FIND_DATAW data{};
    const HINTERNET hFind = FtpFindFirstFileW(link.Connection(), L"*", &data, INTERNET_FLAG_RELOAD, 0);
    if (!hFind) {
        const DWORD error = GetLastError();
        std::string reply = LastReply();
        if (!IsEmptyListing(error, reply))
            call.Fail(EWinInetStep::List, error, std::move(reply));
        return;
    }
    do {
        if (!call.PushEntry(EntryOf(data)))
            break;
    } while (InternetFindNextFileW(hFind, &data));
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
    ListCurrentFolder(call, link);
    if (!back)
        return;
    call.Step(request.answerLimit);
    // A connection left in another folder would serve the next request from there: it logs in anew.
    if (!FtpSetCurrentDirectoryW(link.Connection(), ToWire(*back).c_str())) {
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
    const HINTERNET hFile = FtpOpenFileW(link.Connection(), ToWire(request.strName).c_str(), GENERIC_READ,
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
    const std::wstring command = ToWire("SIZE " + name);
    if (!FtpCommandW(link.Connection(), FALSE, FTP_TRANSFER_TYPE_BINARY, L"TYPE I", 0, nullptr) ||
        !FtpCommandW(link.Connection(), FALSE, FTP_TRANSFER_TYPE_BINARY, command.c_str(), 0, nullptr)) {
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
    if (digits.size() > kMaxDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t size = 0;
    for (const char c : digits)
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    return size;
}

/** Hands the entries the worker listed to sink; once sink wants no more, the worker stops. */
void HandOnEntries(CWinInetCall& call, IFtpListingSink& sink)
{
    for (const SFtpEntry& entry : call.TakeEntries()) {
        if (!sink.TakeEntry(entry)) {
            call.RequestStop();
            return;
        }
    }
}

/** Hands on what the worker of a download received: that its request went out, then the blocks.
 *  Once sink wants no more, the worker stops. */
class CDownloadPump
{
public:
    CDownloadPump(CWinInetCall& call, IFtpDownloadSink& sink) : m_call(call), m_sink(sink) {}

    void operator()()
    {
        if (!m_bRequestSent && m_call.RequestSent()) {
            m_bRequestSent = true;
            if (!m_sink.RequestSent()) {
                m_call.RequestStop();
                return;
            }
        }
        for (const std::string& block : m_call.TakeBlocks()) {
            if (!m_sink.TakeBlock(block.data(), block.size())) {
                m_call.RequestStop();
                return;
            }
        }
    }

private:
    CWinInetCall& m_call;
    IFtpDownloadSink& m_sink;
    bool m_bRequestSent = false;
};

/** How the wait for a worker ended. */
enum class EWaitEnd
{
    Done,    ///< the worker finished
    Stopped, ///< the request was to end
    Stalled, ///< the worker was silent for longer than its step allows
};

class CWinInetTransport final : public IFtpTransport
{
public:
    explicit CWinInetTransport(const SFtpLogin& login);

    long LogIn(IFtpRequest& request) override;
    long ChangeFolder(const std::string& path, IFtpRequest& request) override;
    long List(const std::string& folder, IFtpListingSink& sink) override;
    long Fetch(const std::string& name, std::uint64_t nMaxBytes, IFtpDownloadSink& sink) override;
    long Size(const std::string& name, IFtpRequest& request, std::optional<std::uint64_t>& size) override;
    void Close() override { m_pLink.reset(); }

    // WinINet lists with LIST and reads the lines itself: only entries reach the listing.
    EListingFormat ListingFormat() const override { return EListingFormat::List; }
    bool IsPassive() const override { return m_login.bPassive; }
    long LastReply() const override { return m_nLastReply; }
    std::string FailureDetail() const override { return m_strDetail; }

private:
    using Work = std::function<void(CWinInetCall&, CWinInetLink&)>;

    std::chrono::milliseconds AnswerLimit() const { return m_timeouts.serverResponse; }
    /** Runs work on a worker thread (logging in first where the connection has no login) and waits
     *  for it, running pump every slice and once more at the end; the request's error code. */
    long Run(const std::shared_ptr<CWinInetCall>& call, Work work, IFtpRequest& request,
             const std::function<void()>& pump);
    /** A new Internet handle with the connection's time-outs; null (and why in m_strDetail) on failure. */
    std::shared_ptr<CWinInetLink> OpenLink();
    /** Waits for the worker, or interrupts it where the request is to end or the worker stalled. */
    EWaitEnd WaitFor(CWinInetCall& call, IFtpRequest& request, const std::function<void()>& pump);
    long Outcome(const CWinInetCall& call, EWaitEnd end);

    std::string m_strAgentName;
    SLogin m_login; ///< strFolder: the current folder as the user gave it; empty: the login folder
    SFtpTimeouts m_timeouts;
    std::shared_ptr<CWinInetLink> m_pLink; ///< null or closed: the next request logs in (again)
    std::string m_strDetail;               ///< WinINet's words on the last failure, for the log
    int m_nLastReply = 0;
};

CWinInetTransport::CWinInetTransport(const SFtpLogin& login)
    : m_strAgentName(login.strAgentName), m_timeouts(login.timeouts)
{
    const std::string& host = login.address.strHost;
    m_login.strHost = host.starts_with('[') ? host.substr(1, host.size() - 2) : host;
    m_login.nPort = static_cast<INTERNET_PORT>(std::stoul(login.address.strPort));
    m_login.strUser = login.strUser;
    m_login.strPassword = login.strPassword;
    m_login.bPassive = login.bPassive;
    m_login.quietLimit = m_timeouts.connect + std::chrono::milliseconds(m_timeouts.serverResponse);
    m_login.answerLimit = m_timeouts.serverResponse;
}

long CWinInetTransport::LogIn(IFtpRequest& request)
{
    return Run(std::make_shared<CWinInetCall>(m_login.quietLimit), [](CWinInetCall&, CWinInetLink&) {}, request, {});
}

long CWinInetTransport::ChangeFolder(const std::string& path, IFtpRequest& request)
{
    if (path.empty())
        return kFtpErrorNone;
    const long code = Run(std::make_shared<CWinInetCall>(AnswerLimit()),
                          [path, limit = AnswerLimit()](CWinInetCall& worker, CWinInetLink& link) {
                              worker.Step(limit);
                              if (!FtpSetCurrentDirectoryW(link.Connection(), ToWire(path).c_str()))
                                  worker.Fail(EWinInetStep::ChangeFolder);
                          },
                          request, {});
    if (code == kFtpErrorNone)
        m_login.strFolder = ResolvePath(m_login.strFolder, path);
    return code;
}

long CWinInetTransport::List(const std::string& folder, IFtpListingSink& sink)
{
    // WinINet lists the current folder, so the listing of another one goes there and comes back.
    const SListRequest request{folder, AnswerLimit(), m_timeouts.listing};
    const auto call = std::make_shared<CWinInetCall>(AnswerLimit());
    return Run(
        call, [request](CWinInetCall& worker, CWinInetLink& link) { ListFolder(worker, link, request); }, sink,
        [&] { HandOnEntries(*call, sink); });
}

long CWinInetTransport::Fetch(const std::string& name, std::uint64_t /*nMaxBytes*/, IFtpDownloadSink& sink)
{
    const SFetchRequest request{name, std::max(AnswerLimit(), m_timeouts.activeAccept), m_timeouts.stall};
    const auto call = std::make_shared<CWinInetCall>(AnswerLimit());
    CDownloadPump pump(*call, sink);
    return Run(
        call, [request](CWinInetCall& worker, CWinInetLink& link) { FetchFile(worker, link, request); }, sink,
        [&pump] { pump(); });
}

long CWinInetTransport::Size(const std::string& name, IFtpRequest& request, std::optional<std::uint64_t>& size)
{
    const auto call = std::make_shared<CWinInetCall>(AnswerLimit());
    const long code = Run(
        call,
        [name, limit = AnswerLimit()](CWinInetCall& worker, CWinInetLink& link) { AskSize(worker, link, name, limit); },
        request, {});
    // The server knows no SIZE (or not for this file): there is no size, and no error.
    if (code == kFtpErrorCouldNotRetrieveFile)
        return kFtpErrorNone;
    if (code == kFtpErrorNone)
        size = SizeInReply(call->Reply());
    return code;
}

long CWinInetTransport::Run(const std::shared_ptr<CWinInetCall>& call, Work work, IFtpRequest& request,
                            const std::function<void()>& pump)
{
    m_strDetail.clear();
    m_nLastReply = 0;
    if (!m_pLink || m_pLink->IsClosed())
        m_pLink = OpenLink();
    if (!m_pLink)
        return kFtpErrorCouldNotConnect;
    const bool bLogIn = !m_pLink->Connection();
    std::thread worker;
    try {
        worker = std::thread([call, link = m_pLink, logIn = bLogIn ? std::optional<SLogin>(m_login) : std::nullopt,
                              work = std::move(work)] {
            if (!logIn || ConnectLink(*call, *link, *logIn))
                work(*call, *link);
            call->Finish();
        });
    } catch (const std::system_error&) {
        m_strDetail = "no thread for the call";
        return kFtpErrorOutOfMemory;
    }
    const EWaitEnd end = WaitFor(*call, request, pump);
    if (end == EWaitEnd::Done || call->WaitDone(kWorkerGrace))
        worker.join();
    else
        worker.detach(); // it holds its own shares of the call and the link
    // What the worker received before it ended goes on; the request takes only what it still wants.
    if (pump)
        pump();
    return Outcome(*call, end);
}

std::shared_ptr<CWinInetLink> CWinInetTransport::OpenLink()
{
    const HINTERNET hRoot =
        InternetOpenW(Widen(m_strAgentName).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!hRoot) {
        m_strDetail = "InternetOpenW failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
    // WinINet's own time-outs end a worker left behind in a call that Windows does not cut short.
    DWORD connect = static_cast<DWORD>(m_timeouts.connect.count());
    DWORD answer = static_cast<DWORD>(std::chrono::milliseconds(m_timeouts.serverResponse).count());
    DWORD stall = static_cast<DWORD>(std::chrono::milliseconds(m_timeouts.stall).count());
    InternetSetOptionW(hRoot, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionW(hRoot, INTERNET_OPTION_RECEIVE_TIMEOUT, &answer, sizeof answer);
    InternetSetOptionW(hRoot, INTERNET_OPTION_SEND_TIMEOUT, &answer, sizeof answer);
    InternetSetOptionW(hRoot, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &stall, sizeof stall);
    return std::make_shared<CWinInetLink>(hRoot);
}

EWaitEnd CWinInetTransport::WaitFor(CWinInetCall& call, IFtpRequest& request, const std::function<void()>& pump)
{
    while (!call.WaitDone(kWaitSlice)) {
        if (pump)
            pump();
        const bool bStalled = call.IsStalled();
        if (!request.KeepWaiting() || bStalled) {
            // Where WinINet does not return at once, the worker is left behind; this connection logs
            // in anew for its next request.
            call.Interrupt();
            m_pLink->Close();
            m_pLink.reset();
            return bStalled ? EWaitEnd::Stalled : EWaitEnd::Stopped;
        }
    }
    return EWaitEnd::Done;
}

long CWinInetTransport::Outcome(const CWinInetCall& call, EWaitEnd end)
{
    // The connection knows why a request it stopped ended, and gives the code for it.
    if (end == EWaitEnd::Stopped)
        return kFtpErrorCancelled;
    if (end == EWaitEnd::Stalled)
        return kFtpErrorTimedOut;
    const auto failure = call.Failure();
    if (!failure)
        return kFtpErrorNone;
    m_nLastReply = ReplyCode(failure->strReply);
    m_strDetail = "WinINet error " + std::to_string(failure->nError) +
                  (failure->strReply.empty() ? std::string() : ", the server's last reply: " + failure->strReply);
    // After anything but a refusal the connection may be gone: the next request logs in anew.
    if (!IsServerRefusal(*failure))
        m_pLink.reset();
    return MapError(*failure);
}

} // namespace

bool IsIpv6Literal(const std::string& text)
{
    IN6_ADDR parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

std::string DescribeTransportError(long code)
{
    return "error " + std::to_string(code);
}

bool CanOpenFtpTransport(const std::string& agentName)
{
    const HINTERNET probe = InternetOpenW(Widen(agentName).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!probe)
        return false;
    InternetCloseHandle(probe);
    return true;
}

std::unique_ptr<IFtpTransport> MakeFtpTransport(const SFtpLogin& login, long& error)
{
    if (login.address.bTls) {
        LogText(ELogLevel::Info, lcFtp,
                "ftps:// (FTP over TLS) is not possible with WinINet; the server setting needs plain FTP");
        error = kFtpErrorUrlMalformat;
        return nullptr;
    }
    return std::make_unique<CWinInetTransport>(login);
}

} // namespace ovt::platform
