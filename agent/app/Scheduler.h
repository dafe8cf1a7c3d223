#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ovt {

namespace platform {
class CEvent;
}

/** What the scheduler needs of the main window's commands that own it. Settings are read from the
 *  scheduler thread; everything that touches the user interface must be handed to that thread. */
class ISchedulerHost
{
public:
    virtual ~ISchedulerHost() = default;

    /** How long after the scheduler starts its update timer expires: UpdateTimerDelay of the
     *  UpdateInterval setting; none when it never does. */
    virtual std::optional<std::chrono::milliseconds> TimerDelay() const = 0;
    virtual bool IsAutoUpdateEnabled() const = 0;
    virtual bool IsConfirmationWanted() const = 0;

    /** Asks the user whether to update, without blocking; onAnswer(bYes) runs once answered. The
     *  callbacks may run after the scheduler has gone: they hold what they need themselves. */
    virtual void AskConfirmation(std::function<void(bool bYes)> onAnswer) = 0;
    /** Hands the Update Now command to the window; onHandled runs once the window has handled it
     *  (carried it out or dropped it). */
    virtual void SendUpdateNow(std::function<void()> onHandled) = 0;
    /** An uninstalling agent asked this one to end: the window is to close. */
    virtual void PostClose() = 0;
};

/** The delay of the update timer: |interval| days, none when that is too far away to ever come
 *  (more than a century), zero for an interval of 0. */
std::optional<std::chrono::seconds> UpdateTimerDelay(std::int32_t nUpdateInterval);

/** What woke the scheduler, in the order it is handled when several are pending. */
enum class ESchedulerWake
{
    Stop,          ///< the window is closing
    UpdateRequest, ///< a launcher asks for an update
    Timer,         ///< the update timer expired
    Shutdown,      ///< an uninstalling agent asks this one to end
    Nothing,       ///< no object is signalled
};

/** Picks what to handle from the pending signals, the earlier in the enum winning. */
ESchedulerWake NextSchedulerWake(bool bStop, bool bRequest, bool bTimerDue, bool bShutdown);

/**
 * The agent's scheduler thread. It waits on its stop event, the launcher's request
 * ("OVTAutoUpdate"), its one-shot update timer and "OVTShutdown", handles what woke it and waits
 * again; a request or the timer becomes an update through the host, asking the user first when
 * wanted. Every request it takes ends with "OVTAutoUpdateDone" set unless an update run sets it.
 * A stop or "OVTShutdown" also ends the wait for the user's answer or for the update run: the
 * answer then counts as No, and the thread ends.
 */
class CScheduler
{
public:
    /** The events belong to the window and outlive the scheduler; autoUpdate and autoUpdateDone
     *  may be null when they could not be made. */
    CScheduler(ISchedulerHost& host, platform::CEvent& stopEvent, platform::CEvent* pAutoUpdate,
               platform::CEvent* pAutoUpdateDone);
    ~CScheduler();

    /** Starts the thread; false when it cannot run (no private events). */
    bool Start();
    /** Asks the thread to end and waits up to timeout; false when it did not end in time (it is
     *  then left running, and this object must stay alive until the process ends). */
    bool Stop(std::chrono::milliseconds timeout);

private:
    struct SReply;
    /** How the wait for a reply from the window ended. */
    enum class EReplyWait
    {
        Replied,
        Stopped,
        ShutDown,
    };

    void SchedulerThreadProc();
    EReplyWait HandleUpdateRequest(const platform::CEvent* pShutdown);
    /** Waits until the reply is in, the stop event is set or "OVTShutdown" comes (pShutdown may be
     *  null). */
    EReplyWait WaitForReply(const SReply& reply, const platform::CEvent* pShutdown) const;
    void AnswerRequest();

    ISchedulerHost& m_host;
    platform::CEvent& m_stopEvent;
    platform::CEvent* m_pAutoUpdate;
    platform::CEvent* m_pAutoUpdateDone;
    std::unique_ptr<platform::CEvent> m_pEnded;
    std::thread m_thread;
};

} // namespace ovt
