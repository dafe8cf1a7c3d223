#include "agent/app/Scheduler.h"

#include <cstdlib>
#include <vector>

#include <QLoggingCategory>

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

namespace ovt {

namespace {

Q_LOGGING_CATEGORY(lcScheduler, "ovt.scheduler")

constexpr std::int64_t kSecondsPerDay = 86400;
// A timer further away than this never expires while the agent runs.
constexpr std::int64_t kMaxTimerSeconds = 100LL * 366 * kSecondsPerDay;

} // namespace

std::optional<std::chrono::seconds> UpdateTimerDelay(std::int32_t nUpdateInterval)
{
    const std::int64_t seconds = std::llabs(static_cast<std::int64_t>(nUpdateInterval)) * kSecondsPerDay;
    if (seconds > kMaxTimerSeconds)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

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

CScheduler::CScheduler(ISchedulerHost& host, platform::CEvent& stopEvent, platform::CEvent* pAutoUpdate,
                       platform::CEvent* pAutoUpdateDone)
    : m_host(host), m_stopEvent(stopEvent), m_pAutoUpdate(pAutoUpdate), m_pAutoUpdateDone(pAutoUpdateDone),
      m_pEnded(platform::CEvent::Create("")), m_pAnswered(platform::CEvent::Create("")),
      m_pHandled(platform::CEvent::Create(""))
{}

CScheduler::~CScheduler()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool CScheduler::Start()
{
    if (!m_pEnded || !m_pAnswered || !m_pHandled)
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
        m_thread.detach();
        return false;
    }
    m_thread.join();
    return true;
}

void CScheduler::SchedulerThreadProc()
{
    const auto shutdown = platform::CEvent::Create(kShutdownEvent);
    std::optional<std::chrono::system_clock::time_point> timerDue;
    if (const auto delay = UpdateTimerDelay(m_host.UpdateInterval()))
        timerDue = std::chrono::system_clock::now() + *delay;

    // Objects that could not be made stay out of the wait set, so a missing one never makes the
    // wait fail over and over.
    std::vector<const platform::CEvent*> waitSet{&m_stopEvent};
    if (m_pAutoUpdate)
        waitSet.push_back(m_pAutoUpdate);
    if (shutdown)
        waitSet.push_back(shutdown.get());

    bool bCloseRequested = false;
    for (bool bRunning = true; bRunning;) {
        if (platform::WaitForAny(waitSet, timerDue) == platform::kWaitFailed)
            break;
        const bool bTimerDue = timerDue && std::chrono::system_clock::now() >= *timerDue;
        switch (NextSchedulerWake(m_stopEvent.IsSignaled(), m_pAutoUpdate && m_pAutoUpdate->IsSignaled(), bTimerDue,
                                  shutdown && shutdown->IsSignaled())) {
        case ESchedulerWake::Stop:
            bRunning = false;
            break;
        case ESchedulerWake::UpdateRequest:
            m_pAutoUpdate->Reset();
            qCDebug(lcScheduler) << "update requested";
            HandleUpdateRequest();
            break;
        case ESchedulerWake::Timer:
            timerDue.reset(); // the timer expires once
            qCDebug(lcScheduler) << "update timer expired";
            HandleUpdateRequest();
            break;
        case ESchedulerWake::Shutdown:
            bCloseRequested = true;
            bRunning = false;
            break;
        case ESchedulerWake::Nothing:
            break;
        }
    }
    if (bCloseRequested)
        m_host.PostClose();
    m_pEnded->Set();
}

void CScheduler::HandleUpdateRequest()
{
    const auto answerRequest = [this] {
        if (m_pAutoUpdateDone)
            m_pAutoUpdateDone->Set();
    };
    if (!m_host.IsAutoUpdateEnabled()) {
        answerRequest();
        return;
    }
    if (m_host.IsConfirmationWanted()) {
        m_pAnswered->Reset();
        m_bAnswerYes = false;
        m_host.AskConfirmation([this](bool bYes) {
            m_bAnswerYes = bYes;
            m_pAnswered->Set();
        });
        // A waiting launcher is released also when the agent closes before the user answered.
        if (!WaitUnlessStopped(*m_pAnswered) || !m_bAnswerYes) {
            answerRequest();
            return;
        }
    }
    if (m_pAutoUpdateDone)
        m_pAutoUpdateDone->Reset();
    m_pHandled->Reset();
    m_host.SendUpdateNow([this] { m_pHandled->Set(); });
    if (!WaitUnlessStopped(*m_pHandled))
        answerRequest();
}

bool CScheduler::WaitUnlessStopped(platform::CEvent& done)
{
    const std::vector<const platform::CEvent*> waitSet{&m_stopEvent, &done};
    return platform::WaitForAny(waitSet) == 1;
}

} // namespace ovt
