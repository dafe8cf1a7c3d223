/*
 * Passes results and signals between a worker thread making WinINet calls and the thread waiting
 * for it. The worker pushes blocks or entries and sleeps on m_roomFreed while a queue is full;
 * taking them, stopping or interrupting wakes it. State is shared under m_mutex, but handles are
 * closed and waiters notified after its release. RequestStop leaves the open handle to the worker,
 * while Interrupt takes it away and closes it.
 */
#include "platform/win32/WinInetCall.h"

#include <algorithm>
#include <utility>

#include "platform/win32/WideText.h"

namespace ovt::platform {

namespace {

constexpr DWORD kReplyCharacters = 4096;

} // namespace

// "226 Done" gives 226; "22" and "abc" give 0.
int ReplyCode(std::string_view reply)
{
    if (reply.size() < 3 || !std::all_of(reply.begin(), reply.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

std::string LastReply()
{
    std::wstring wide(kReplyCharacters, L'\0');
    DWORD error = 0;
    DWORD length = kReplyCharacters;
    // A reply too long for the buffer makes this call fail, and so counts as none.
    if (!InternetGetLastResponseInfoW(&error, wide.data(), &length))
        return {};
    wide.resize(std::min<DWORD>(length, kReplyCharacters));
    std::string reply = Narrow(wide);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r' || reply.back() == '\0'))
        reply.pop_back();
    // With the trailing line ends gone, the last '\n' precedes the final line: "230-Hi\r\n230
    // Ok\r\n" gives "230 Ok".
    const std::size_t lastLine = reply.find_last_of('\n');
    return lastLine == std::string::npos ? reply : reply.substr(lastLine + 1);
}

void CWinInetCall::Step(std::chrono::milliseconds quietLimit)
{
    const std::lock_guard lock(m_mutex);
    m_quietLimit = quietLimit;
    // Restarts the clock too, so the new limit is not measured against the silence of the previous
    // step.
    m_lastSign = Clock::now();
}

void CWinInetCall::Fail(EWinInetStep step)
{
    // Taken first: asking for the reply may change the thread's last error.
    const DWORD error = GetLastError();
    Fail(step, error, LastReply());
}

void CWinInetCall::Fail(EWinInetStep step, DWORD error, std::string reply)
{
    const std::lock_guard lock(m_mutex);
    // Later errors may only follow from the first, so they must not replace it.
    if (!m_failure)
        m_failure = SWinInetFailure{step, error, std::move(reply)};
}

void CWinInetCall::KeepReply(std::string reply)
{
    const std::lock_guard lock(m_mutex);
    m_strReply = std::move(reply);
}

bool CWinInetCall::ShouldStop() const
{
    const std::lock_guard lock(m_mutex);
    return m_bStop || m_bInterrupted;
}

bool CWinInetCall::SetRequest(HINTERNET hRequest)
{
    {
        const std::lock_guard lock(m_mutex);
        // An interrupt that came before the handle was stored found nothing to close, so the
        // handle is closed below instead.
        if (!m_bInterrupted) {
            m_hRequest = hRequest;
            m_bRequestSent = true;
            m_lastSign = Clock::now();
            return true;
        }
    }
    InternetCloseHandle(hRequest);
    return false;
}

bool CWinInetCall::CloseRequest()
{
    HINTERNET hRequest = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        // Swapping in null under the lock lets either this or Interrupt have the handle, so it is
        // closed only once.
        hRequest = std::exchange(m_hRequest, nullptr);
    }
    return hRequest && InternetCloseHandle(hRequest);
}

bool CWinInetCall::PushBlock(std::string block)
{
    std::unique_lock lock(m_mutex);
    // The limit is tested before adding, so one block may overshoot it: at 1,000,000 queued bytes
    // a block of 100,000 still goes in.
    if (!WaitForRoom(lock, [&] { return m_nQueuedBytes < kQueuedBytesLimit; }))
        return false;
    m_nQueuedBytes += block.size();
    m_blocks.push_back(std::move(block));
    m_lastSign = Clock::now();
    return true;
}

bool CWinInetCall::PushEntry(SFtpEntry entry)
{
    std::unique_lock lock(m_mutex);
    if (!WaitForRoom(lock, [&] { return m_entries.size() < kQueuedEntriesLimit; }))
        return false;
    m_entries.push_back(std::move(entry));
    m_lastSign = Clock::now();
    return true;
}

void CWinInetCall::Finish()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so a waiter cannot test the flag and then miss the notification.
        m_bDone = true;
    }
    m_done.notify_all();
}

bool CWinInetCall::WaitDone(std::chrono::milliseconds slice)
{
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, slice, [&] { return m_bDone; });
}

bool CWinInetCall::IsStalled() const
{
    const std::lock_guard lock(m_mutex);
    // A finished call is never stalled, however long ago its last sign was.
    return !m_bDone && Clock::now() - m_lastSign > m_quietLimit;
}

bool CWinInetCall::RequestSent() const
{
    const std::lock_guard lock(m_mutex);
    return m_bRequestSent;
}

std::deque<std::string> CWinInetCall::TakeBlocks()
{
    std::deque<std::string> blocks;
    {
        const std::lock_guard lock(m_mutex);
        blocks.swap(m_blocks);
        // Reset under the same lock as the swap, so the count keeps matching the queue.
        m_nQueuedBytes = 0;
    }
    m_roomFreed.notify_all();
    return blocks;
}

std::vector<SFtpEntry> CWinInetCall::TakeEntries()
{
    std::vector<SFtpEntry> entries;
    {
        const std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
    }
    m_roomFreed.notify_all();
    return entries;
}

void CWinInetCall::RequestStop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_roomFreed.notify_all();
}

void CWinInetCall::Interrupt()
{
    HINTERNET hRequest = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        m_bInterrupted = true;
        hRequest = std::exchange(m_hRequest, nullptr);
    }
    m_roomFreed.notify_all();
    if (hRequest)
        InternetCloseHandle(hRequest);
}

std::optional<SWinInetFailure> CWinInetCall::Failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

std::string CWinInetCall::Reply() const
{
    const std::lock_guard lock(m_mutex);
    return m_strReply;
}

} // namespace ovt::platform
