#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <wininet.h>

#include "platform/FtpListing.h"

namespace ovt::platform {

/** The step of an FTP call a WinINet error belongs to: the same error means different things in each. */
enum class EWinInetStep
{
    Connect,
    ChangeFolder,
    List,
    Open,
    Read,
    Size,
};

/** A step that failed: WinINet's (or Windows') error and the server's last reply as WinINet read it. */
struct SWinInetFailure
{
    EWinInetStep step = EWinInetStep::Connect;
    DWORD nError = 0;
    std::string strReply;
};

/** The three-digit code at the start of a server reply; 0 where there is none. */
int ReplyCode(std::string_view reply);

/** The server's last reply to this thread's WinINet calls: its last line, without the line end. */
std::string LastReply();

/**
 * What the worker thread of one FTP call and the calling thread share: the worker's signs of life,
 * what it received (blocks of a download, entries of a listing), the open file of a download and
 * how the call ended. The worker may outlive the call (the caller gave up waiting for WinINet); it
 * then only finishes against this state.
 */
class CWinInetCall
{
public:
    using Clock = std::chrono::steady_clock;

    explicit CWinInetCall(std::chrono::milliseconds quietLimit) : m_quietLimit(quietLimit) {}
    CWinInetCall(const CWinInetCall&) = delete;
    CWinInetCall& operator=(const CWinInetCall&) = delete;

    // --- the worker's side

    /** Starts a step that may stay silent for quietLimit. */
    void Step(std::chrono::milliseconds quietLimit);
    /** Records the failure of the WinINet call just made on this thread; the first one counts. */
    void Fail(EWinInetStep step);
    void Fail(EWinInetStep step, DWORD error, std::string reply);
    /** Keeps a reply the caller reads (Reply). */
    void KeepReply(std::string reply);
    /** Whether the caller asked the worker to stop, or gave up on it. */
    bool ShouldStop() const;
    /** Keeps the open file of a download, so that an interrupt can close it, and notes that the
     *  request went out; false (having closed the file) where the call was interrupted meanwhile. */
    bool SetRequest(HINTERNET hRequest);
    /** Closes the open file of the download unless an interrupt did; true where this did, and so
     *  read the server's final reply on this thread. */
    bool CloseRequest();
    /** Queues a received block, waiting while too much is queued; false when the call stops. */
    bool PushBlock(std::string block);
    /** Queues a listed entry, waiting while too many are queued; false when the call stops. */
    bool PushEntry(SFtpEntry entry);
    void Finish();

    // --- the calling thread's side

    /** Waits up to slice for the worker to finish; true once it has. */
    bool WaitDone(std::chrono::milliseconds slice);
    /** Whether the worker has been silent for longer than its step allows. */
    bool IsStalled() const;
    bool RequestSent() const;
    std::deque<std::string> TakeBlocks();
    std::vector<SFtpEntry> TakeEntries();
    /** Asks the worker to end at its next step, closing what it opened as usual. */
    void RequestStop();
    /** Gives up on the worker: closes the download's file, which ends a blocked read where WinINet can. */
    void Interrupt();
    std::optional<SWinInetFailure> Failure() const;
    std::string Reply() const;

private:
    // Bytes received and entries listed but not yet taken; the worker waits beyond these, so memory
    // stays bounded.
    static constexpr std::size_t kQueuedBytesLimit = 1024 * 1024;
    static constexpr std::size_t kQueuedEntriesLimit = 4096;

    /** Waits (holding lock) until hasRoom says there is room in a queue or the call stops; false once it stops. */
    template <class Predicate> bool WaitForRoom(std::unique_lock<std::mutex>& lock, Predicate hasRoom)
    {
        m_roomFreed.wait(lock, [&] { return hasRoom() || m_bStop || m_bInterrupted; });
        return !m_bStop && !m_bInterrupted;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::condition_variable m_roomFreed;
    bool m_bDone = false;
    bool m_bStop = false;
    bool m_bInterrupted = false;
    Clock::time_point m_lastSign = Clock::now();
    std::chrono::milliseconds m_quietLimit;
    bool m_bRequestSent = false;
    HINTERNET m_hRequest = nullptr;
    std::deque<std::string> m_blocks;
    std::size_t m_nQueuedBytes = 0;
    std::vector<SFtpEntry> m_entries;
    std::optional<SWinInetFailure> m_failure;
    std::string m_strReply;
};

} // namespace ovt::platform
