#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ovt::platform {

/**
 * A manual-reset event shared between processes of one user.
 *
 * A named event is a small file in the runtime folder (GetRuntimeFolder) whose 32-bit state word is
 * mapped into memory and used as a futex: Set stores 1 and wakes every waiter, Reset stores 0.
 * Every open handle holds a shared open-file-description lock on the file, so the event lives
 * exactly while some process has it open and dies with its last holder, also when that one
 * crashes. An unnamed event (empty name) is private to the process. Waiting costs no CPU.
 */
class CEvent
{
public:
    /** Creates the event, or opens it when some process holds it already; a new event starts not
     *  signalled. Null with a reason in pError when the runtime folder or the file is unusable. */
    static std::unique_ptr<CEvent> Create(const std::string& name, std::string* pError = nullptr);

    /** Opens an event that some process holds; null when no process holds one of that name. */
    static std::unique_ptr<CEvent> Open(const std::string& name, std::string* pError = nullptr);

    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    const std::string& Name() const { return m_strName; }

    void Set();
    void Reset();
    bool IsSignaled() const;

    /** Waits until the event is signalled; @return false when the time-out passed first. */
    bool Wait(std::chrono::milliseconds timeout) const;
    /** Waits without a time limit. */
    void Wait() const;

    /** True while another handle holds the event open: a handle of another process, or another
     *  handle of this same event in this process (each handle counts on its own). */
    bool HasOtherHolders() const;

    enum class EWaitEnd
    {
        Signaled,  ///< the event was signalled
        Abandoned, ///< the process that created the event ended and nobody else holds it
    };
    /** Waits without a time limit until the event is signalled or its creator process has ended and
     *  no other process holds it any more. Costs no CPU while it waits. When the creator ends while
     *  another process still holds the event, that process may still signal it, so the wait goes on
     *  as a plain wait for the signal. In the creator itself this is a plain wait. */
    EWaitEnd WaitUnlessAbandoned() const;

private:
    CEvent(std::string name, int fd, std::uint32_t* pState);

    static std::unique_ptr<CEvent> CreateUnnamed(std::string* pError);
    static std::unique_ptr<CEvent> OpenNamed(const std::string& name, bool bCreate, std::string* pError);

    bool WaitUntil(const timespec* pMonotonicDeadline) const;
    EWaitEnd WaitWatchingCreator(int pidfd) const;
    int CreatorPid() const;

    friend int WaitForAny(std::span<const CEvent* const>, const std::optional<std::chrono::system_clock::time_point>&);

    std::string m_strName;
    int m_fd = -1;                     ///< the event file (named events) or -1
    std::uint32_t* m_pState = nullptr; ///< the mapped state word; word 1 holds the creator's pid
};

inline constexpr int kWaitTimeout = -1; ///< WaitForAny: the deadline passed
inline constexpr int kWaitFailed = -2;  ///< WaitForAny: a null entry, an empty set or too many entries

/**
 * Waits until one of the events is signalled, or until the deadline on the real-time clock passes
 * (time spent asleep counts). @return the lowest index of a signalled event, kWaitTimeout, or
 * kWaitFailed when the set is empty, holds a null entry or more than 128 events (then at once,
 * without waiting). A deadline that has passed already gives an answer at once.
 */
int WaitForAny(std::span<const CEvent* const> events,
               const std::optional<std::chrono::system_clock::time_point>& deadline = std::nullopt);

/**
 * A named mutex: a lock file in the runtime folder held with an exclusive open-file-description
 * lock. The kernel releases it when the holder ends, so an abandoned mutex never blocks a later
 * start. Two handles are independent also within one process.
 */
class CMutex
{
public:
    /** Creates the mutex handle, not owned. Null with a reason when the runtime folder is unusable. */
    static std::unique_ptr<CMutex> Create(const std::string& name, std::string* pError = nullptr);

    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    /** Takes the mutex without waiting; false when another handle holds it. */
    bool TryLock();
    /** Releases the mutex if this handle holds it. */
    void Unlock();
    bool IsLocked() const { return m_bLocked; }

private:
    explicit CMutex(int fd) : m_fd(fd) {}

    int m_fd = -1;
    bool m_bLocked = false;
};

} // namespace ovt::platform
