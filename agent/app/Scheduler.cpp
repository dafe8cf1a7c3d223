/*
 * Turns launcher requests and a one-shot timer into updates on a thread of its own.
 * SchedulerThreadProc sleeps until an event or the timer is due, lets NextSchedulerWake choose
 * what to handle, and passes requests and the timer to HandleUpdateRequest. That asks the host for
 * confirmation and for the update, and blocks in WaitForReply until the window's callback sets the
 * reply's event. Start comes first, and Stop must come before destruction, since the destructor
 * only joins.
 */
#include "agent/app/Scheduler.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// A timer further away than this never expires while the agent runs.
constexpr std::int64_t kMaxTimerSeconds = 100LL * 366 * kSecondsPerDay;

} // namespace

std::optional<std::chrono::seconds> UpdateTimerDelay(std::int32_t nUpdateInterval)
{
    // Widened before the absolute value, as the lowest 32-bit number has no positive counterpart.
    // An interval of -7 gives 7 * 86400 = 604800 seconds; 36600 days is the longest delay kept,
    // and 36601 gives none.
    const std::int64_t seconds = std::llabs(static_cast<std::int64_t>(nUpdateInterval)) * kSecondsPerDay;
    if (seconds > kMaxTimerSeconds)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

// With a request and a due timer both pending, the request wins; the timer is still due on the
// next pass and is handled then.
ESchedulerWake NextSchedulerWake(bool bStop, bool bRequest, bool bTimerDue, bool bShutdown)
{
    if (bStop)
        return ESchedulerWake::Stop;
    if (bRequest)
        return ESchedulerWake::UpdateRequest;
    if (bTimerDue)
        return ESchedulerWake::Timer;
    if (bShutdown)
        return ESchedulerWake::Shutdown;
    return ESchedulerWake::Nothing;
}

/** One reply of the window: the user's answer, or the hand-off of the update. The window's
 *  callbacks share it, so that a reply that comes after the scheduler has gone (the agent closed
 *  with the question open) lands in memory that is still there. */
struct CScheduler::SReply
{
    std::unique_ptr<platform::CEvent> pIn = platform::CEvent::Create("");
    // Written on the window's thread and read on the scheduler's.
    std::atomic<bool> bYes{false};
};

CScheduler::CScheduler(ISchedulerHost& host, platform::CEvent& stopEvent, platform::CEvent* pAutoUpdate,
                       platform::CEvent* pAutoUpdateDone)
    : m_host(host), m_stopEvent(stopEvent), m_pAutoUpdate(pAutoUpdate), m_pAutoUpdateDone(pAutoUpdateDone),
      m_pEnded(platform::CEvent::Create(""))
{}

CScheduler::~CScheduler()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool CScheduler::Start()
{
    // Stop needs this event for its timed wait, because std::thread::join has no timeout.
    if (!m_pEnded)
        return false;
    m_thread = std::thread(&CScheduler::SchedulerThreadProc, this);
    return true;
}

bool CScheduler::Stop(std::chrono::milliseconds timeout)
{
    if (!m_thread.joinable())
        return true;
    m_stopEvent.Set();
    if (!m_pEnded->Wait(timeout)) {
        // Detached so that destroying the std::thread member does not terminate the process. The
        // thread goes on using this object, so the caller must not delete it.
        m_thread.detach();
        return false;
    }
    m_thread.join();
    return true;
}

void CScheduler::SchedulerThreadProc()
{
    const auto shutdown = platform::CEvent::Create(kShutdownEvent);
    // A point on the system clock, not a countdown: setting the clock ahead brings the expiry
    // nearer.
    std::optional<std::chrono::system_clock::time_point> timerDue;
    if (const auto delay = m_host.TimerDelay())
        timerDue = std::chrono::system_clock::now() + *delay;

    // Objects that could not be made stay out of the wait set, so a missing one never makes the
    // wait fail over and over.
    std::vector<const platform::CEvent*> waitSet{&m_stopEvent};
    if (m_pAutoUpdate)
        waitSet.push_back(m_pAutoUpdate);
    if (shutdown)
        waitSet.push_back(shutdown.get());

    EReplyWait ended = EReplyWait::Replied;
    while (ended == EReplyWait::Replied) {
        // The result is checked for failure only. The signals are read afresh below, so the fixed
        // order decides between several pending ones.
        if (platform::WaitForAny(waitSet, timerDue) == platform::kWaitFailed)
            break;
        const bool bTimerDue = timerDue && std::chrono::system_clock::now() >= *timerDue;
        switch (NextSchedulerWake(m_stopEvent.IsSignaled(), m_pAutoUpdate && m_pAutoUpdate->IsSignaled(), bTimerDue,
                                  shutdown && shutdown->IsSignaled())) {
        case ESchedulerWake::Stop:
            ended = EReplyWait::Stopped;
            break;
        case ESchedulerWake::UpdateRequest:
            // Reset before the handling, so that a request arriving meanwhile sets the event again
            // and gets its own pass.
            m_pAutoUpdate->Reset();
            LogText(ELogLevel::Debug, lcScheduler, "update requested");
            ended = HandleUpdateRequest(shutdown.get());
            break;
        case ESchedulerWake::Timer:
            timerDue.reset(); // the timer expires once
            LogText(ELogLevel::Debug, lcScheduler, "update timer expired");
            ended = HandleUpdateRequest(shutdown.get());
            break;
        case ESchedulerWake::Shutdown:
            ended = EReplyWait::ShutDown;
            break;
        case ESchedulerWake::Nothing:
            break;
        }
    }
    // After a failed wait ended is still Replied: the thread ends, but the window stays open.
    if (ended == EReplyWait::ShutDown)
        m_host.PostClose();
    m_pEnded->Set();
}

CScheduler::EReplyWait CScheduler::HandleUpdateRequest(const platform::CEvent* pShutdown)
{
    if (!m_host.IsAutoUpdateEnabled()) {
        AnswerRequest();
        return EReplyWait::Replied;
    }
    if (m_host.IsConfirmationWanted()) {
        const auto answer = std::make_shared<SReply>();
        if (!answer->pIn) {
            AnswerRequest();
            return EReplyWait::Replied;
        }
        m_host.AskConfirmation([answer](bool bYes) {
            // The answer is stored before the event is set, so the woken thread reads the user's
            // choice and not the initial No.
            answer->bYes = bYes;
            answer->pIn->Set();
        });
        // A waiting launcher is released also when the agent ends before the user answered.
        const EReplyWait answered = WaitForReply(*answer, pShutdown);
        if (answered != EReplyWait::Replied || !answer->bYes) {
            AnswerRequest();
            return answered;
        }
    }
    const auto handled = std::make_shared<SReply>();
    if (!handled->pIn) {
        AnswerRequest();
        return EReplyWait::Replied;
    }
    // Clears what an earlier run left set. This must precede SendUpdateNow, or it could wipe out
    // the signal of the new run.
    if (m_pAutoUpdateDone)
        m_pAutoUpdateDone->Reset();
    m_host.SendUpdateNow([handled] { handled->pIn->Set(); });
    const EReplyWait ran = WaitForReply(*handled, pShutdown);
    if (ran != EReplyWait::Replied)
        AnswerRequest();
    return ran;
}

CScheduler::EReplyWait CScheduler::WaitForReply(const SReply& reply, const platform::CEvent* pShutdown) const
{
    std::vector<const platform::CEvent*> waitSet{&m_stopEvent, reply.pIn.get()};
    if (pShutdown)
        waitSet.push_back(pShutdown);
    // The number is the place in waitSet: 0 stop, 1 reply, 2 shutdown. Stop and a failed wait both
    // fall to default and end the thread.
    switch (platform::WaitForAny(waitSet)) {
    case 1:
        return EReplyWait::Replied;
    case 2:
        return EReplyWait::ShutDown;
    default:
        return EReplyWait::Stopped;
    }
}

void CScheduler::AnswerRequest()
{
    if (m_pAutoUpdateDone)
        m_pAutoUpdateDone->Set();
}

} // namespace ovt
