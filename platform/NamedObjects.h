#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ovt::platform {

/**
 * A manual-reset event shared between processes of one user.
 *
 * A named event lives exactly while some process has it open and dies with its last holder, also
 * when that one crashes. An unnamed event (empty name) is private to the process. Waiting costs
 * no CPU.
 *
 * On Linux a named event is a small file in the runtime folder (GetRuntimeFolder) whose 32-bit
 * state word is mapped into memory and used as a futex: Set stores 1 and wakes every waiter, Reset
 * stores 0. Every open handle holds a shared open-file-description lock on the file, which keeps
 * the event alive. On Windows it is the system's event object of that name (CreateEventA, manual
 * reset), in the session's own namespace.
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
     *  handle of this same event in this process (each handle counts on its own). On Windows the
     *  object's handle count tells; where the system does not give it, false. */
    bool HasOtherHolders() const;

    enum class EWaitEnd
    {
        Signaled,  ///< the event was signalled
        Abandoned, ///< the process that created the event ended and nobody else holds it
    };
    /** Waits without a time limit until the event is signalled or its creator process has ended and
     *  no other process holds it any more. Costs no CPU while it waits. When the creator ends while
     *  another process still holds the event, that process may still signal it, so the wait goes on
     *  as a plain wait for the signal. In the creator itself this is a plain wait.
     *  Windows does not tell which process made an event: there the wait ends as abandoned once
     *  no other handle holds the event (looked at a few times a second), and it is a plain wait in
     *  the process whose Create made the event. */
    EWaitEnd WaitUnlessAbandoned() const;

private:
    struct SImpl; ///< the system's own event: a mapped futex word on Linux, an event object on Windows
    CEvent(std::string name, std::unique_ptr<SImpl> pImpl);

    friend int WaitForAny(std::span<const CEvent* const>, const std::optional<std::chrono::system_clock::time_point>&);

    std::string m_strName;
    std::unique_ptr<SImpl> m_pImpl;
};

#ifdef _WIN32
/// The most events WaitForAny takes: the system waits on 64 objects at most, one is the deadline.
inline constexpr std::size_t kMaxWaitEvents = 63;
#else
/// The most events WaitForAny takes: as many as one futex_waitv call watches.
inline constexpr std::size_t kMaxWaitEvents = 128;
#endif

inline constexpr int kWaitTimeout = -1; ///< WaitForAny: the deadline passed
inline constexpr int kWaitFailed = -2;  ///< WaitForAny: a null entry, an empty set or too many entries

/**
 * Waits until one of the events is signalled, or until the deadline on the real-time clock passes
 * (time spent asleep counts). @return the lowest index of a signalled event, kWaitTimeout, or
 * kWaitFailed when the set is empty, holds a null entry or more than kMaxWaitEvents events (then
 * at once, without waiting). A deadline that has passed already gives an answer at once.
 */
int WaitForAny(std::span<const CEvent* const> events,
               const std::optional<std::chrono::system_clock::time_point>& deadline = std::nullopt);

/**
 * A named mutex: a lock file in the runtime folder held with an exclusive open-file-description
 * lock on Linux, the system's mutex object of that name on Windows (CreateMutexA). The system
 * releases it when the holder ends, so an abandoned mutex never blocks a later start. Two handles
 * are independent also within one process. On Windows the thread that took the mutex owns it, so
 * Unlock (or the end of the handle) must come from that thread.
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
    struct SImpl; ///< a lock file on Linux, a mutex object on Windows
    explicit CMutex(std::unique_ptr<SImpl> pImpl);

    std::unique_ptr<SImpl> m_pImpl;
    bool m_bLocked = false;
};

} // namespace ovt::platform
