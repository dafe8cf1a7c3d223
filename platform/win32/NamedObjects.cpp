#include "platform/NamedObjects.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "platform/win32/Handle.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <winternl.h>
// clang-format on

namespace ovt::platform {

namespace {

static_assert(kMaxWaitEvents + 1 <= MAXIMUM_WAIT_OBJECTS, "the events and the deadline's timer fit one wait");

// How often a wait for an abandoned event looks whether anyone else still holds it.
constexpr DWORD kHolderCheckMilliseconds = 100;

std::nullptr_t FailNull(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
    return nullptr;
}

/** The same names as on Linux, where they are file names; a backslash would leave the session's
 *  own namespace ("Global\..."). */
bool IsUsableName(const std::string& name, std::string* pError)
{
    if (name.empty()) {
        FailNull(pError, "The object has no name.");
        return false;
    }
    if (name.front() == '.' || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        FailNull(pError,
                 "The object name \"" + name + "\" is not usable: it must not start with '.' or contain '/' or '\\'.");
        return false;
    }
    return true;
}

/** The reason a named object could not be made or opened; a name held by an object of another
 *  kind (events and mutexes share one namespace) gets a text of its own. */
std::string DescribeNamedFailure(const std::string& what, const std::string& name)
{
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_HANDLE)
        return "The name " + name + " belongs to another kind of object.";
    return "Cannot " + what + " " + name + ": " + DescribeSystemError(code);
}

/** How many handles of all processes refer to the object; empty when the system does not say. */
std::optional<unsigned long> HandleCount(HANDLE object)
{
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    if (NtQueryObject(object, ObjectBasicInformation, &info, sizeof info, nullptr) != 0)
        return std::nullopt;
    return info.HandleCount;
}

/** Waits for one object, also longer than the system's longest finite wait. */
bool WaitForObject(HANDLE object, std::chrono::milliseconds timeout)
{
    constexpr std::int64_t kLongestWait = INFINITE - 1;
    std::int64_t remaining = std::max<std::int64_t>(timeout.count(), 0);
    for (;;) {
        const DWORD slice = static_cast<DWORD>(std::min(remaining, kLongestWait));
        const DWORD result = WaitForSingleObject(object, slice);
        if (result == WAIT_OBJECT_0)
            return true;
        remaining -= slice;
        if (result != WAIT_TIMEOUT || remaining <= 0)
            return false;
    }
}

/** A point of the real-time clock as the system's absolute due time: 100 ns steps since 1601. */
LARGE_INTEGER ToAbsoluteDueTime(std::chrono::system_clock::time_point point)
{
    constexpr std::int64_t kSteps1601To1970 = 116444736000000000;
    using CSteps = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const std::int64_t steps = std::chrono::floor<CSteps>(point.time_since_epoch()).count() + kSteps1601To1970;
    LARGE_INTEGER due{};
    // Zero and negative due times mean "relative"; a deadline before 1601 has passed anyway.
    due.QuadPart = std::max<std::int64_t>(steps, 1);
    return due;
}

/** A waitable timer that becomes signalled at the deadline on the real-time clock. The resume flag
 *  counts time spent asleep (and wakes the machine where it can); where the system cannot wake,
 *  the timer is set all the same. */
CHandle MakeDeadlineTimer(std::chrono::system_clock::time_point deadline)
{
    CHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    const LARGE_INTEGER due = ToAbsoluteDueTime(deadline);
    if (timer.IsValid() && !SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, TRUE))
        timer.Close();
    return timer;
}

/** The names that mutex handles of this process hold: a mutex of the system belongs to a thread
 *  and may be taken again by it, but two handles must not both hold it. */
class CHeldMutexNames
{
public:
    bool Claim(const std::string& name)
    {
        const std::lock_guard lock(m_mutex);
        return m_names.insert(name).second;
    }
    void Release(const std::string& name)
    {
        const std::lock_guard lock(m_mutex);
        m_names.erase(name);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_names;
};

CHeldMutexNames& HeldMutexNames()
{
    static CHeldMutexNames names;
    return names;
}

} // namespace

struct CEvent::SImpl
{
    CHandle event;
    bool bCreator = false; ///< this handle's Create made the event
};

CEvent::CEvent(std::string name, std::unique_ptr<SImpl> pImpl) : m_strName(std::move(name)), m_pImpl(std::move(pImpl))
{}

CEvent::~CEvent() = default;

std::unique_ptr<CEvent> CEvent::Create(const std::string& name, std::string* pError)
{
    if (!name.empty() && !IsUsableName(name, pError))
        return nullptr;
    // Manual reset, not signalled when new; an event of that name that lives already is opened as
    // it is.
    SetLastError(ERROR_SUCCESS);
    CHandle event(CreateEventW(nullptr, TRUE, FALSE, name.empty() ? nullptr : Widen(name).c_str()));
    const bool bJoined = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!event.IsValid())
        return FailNull(pError, DescribeNamedFailure("create the event", name));
    auto pImpl = std::make_unique<SImpl>(SImpl{std::move(event), !bJoined});
    return std::unique_ptr<CEvent>(new CEvent(name, std::move(pImpl)));
}

std::unique_ptr<CEvent> CEvent::Open(const std::string& name, std::string* pError)
{
    if (!IsUsableName(name, pError))
        return nullptr;
    CHandle event(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Widen(name).c_str()));
    if (!event.IsValid() && GetLastError() == ERROR_FILE_NOT_FOUND)
        return FailNull(pError, "No process holds the event " + name + ".");
    if (!event.IsValid())
        return FailNull(pError, DescribeNamedFailure("open the event", name));
    return std::unique_ptr<CEvent>(new CEvent(name, std::make_unique<SImpl>(SImpl{std::move(event), false})));
}

void CEvent::Set()
{
    SetEvent(m_pImpl->event.Get());
}

void CEvent::Reset()
{
    ResetEvent(m_pImpl->event.Get());
}

bool CEvent::IsSignaled() const
{
    return WaitForSingleObject(m_pImpl->event.Get(), 0) == WAIT_OBJECT_0;
}

bool CEvent::Wait(std::chrono::milliseconds timeout) const
{
    return WaitForObject(m_pImpl->event.Get(), timeout);
}

void CEvent::Wait() const
{
    WaitForSingleObject(m_pImpl->event.Get(), INFINITE);
}

bool CEvent::HasOtherHolders() const
{
    return HandleCount(m_pImpl->event.Get()).value_or(1) > 1;
}

CEvent::EWaitEnd CEvent::WaitUnlessAbandoned() const
{
    // No call tells when the other holders let go, so the wait looks at the handle count between
    // short waits for the signal.
    if (!m_pImpl->bCreator && HandleCount(m_pImpl->event.Get())) {
        while (WaitForSingleObject(m_pImpl->event.Get(), kHolderCheckMilliseconds) == WAIT_TIMEOUT) {
            if (!HasOtherHolders())
                return IsSignaled() ? EWaitEnd::Signaled : EWaitEnd::Abandoned;
        }
    }
    Wait();
    return EWaitEnd::Signaled;
}

int WaitForAny(std::span<const CEvent* const> events,
               const std::optional<std::chrono::system_clock::time_point>& deadline)
{
    if (events.empty() || events.size() > kMaxWaitEvents || std::ranges::find(events, nullptr) != events.end())
        return kWaitFailed;
    std::array<HANDLE, kMaxWaitEvents + 1> handles{};
    std::ranges::transform(events, handles.begin(), [](const CEvent* pEvent) { return pEvent->m_pImpl->event.Get(); });

    // The timer comes last: the system reports the lowest index of the objects that are
    // signalled, so an event signalled by the deadline still wins over the time-out.
    const CHandle timer = deadline ? MakeDeadlineTimer(*deadline) : CHandle();
    DWORD count = static_cast<DWORD>(events.size());
    if (timer.IsValid())
        handles[count++] = timer.Get();
    for (;;) {
        DWORD timeout = INFINITE;
        if (deadline && !timer.IsValid()) {
            // Without a timer the deadline becomes a time-out, which does not count time asleep.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::system_clock::now());
            timeout = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1));
        }
        const DWORD result = WaitForMultipleObjects(count, handles.data(), FALSE, timeout);
        if (result < WAIT_OBJECT_0 + events.size())
            return static_cast<int>(result - WAIT_OBJECT_0);
        const bool bDeadline = result == WAIT_OBJECT_0 + events.size() || result == WAIT_TIMEOUT;
        if (!deadline || !bDeadline)
            return kWaitFailed;
        // The timer may fire a little before the clock the deadline was read from shows it.
        if (std::chrono::system_clock::now() >= *deadline)
            return kWaitTimeout;
        if (timer.IsValid()) {
            const LARGE_INTEGER due = ToAbsoluteDueTime(*deadline);
            SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, TRUE);
        }
    }
}

struct CMutex::SImpl
{
    CHandle mutex;
    std::string strName;
};

CMutex::CMutex(std::unique_ptr<SImpl> pImpl) : m_pImpl(std::move(pImpl)) {}

std::unique_ptr<CMutex> CMutex::Create(const std::string& name, std::string* pError)
{
    if (!IsUsableName(name, pError))
        return nullptr;
    CHandle mutex(CreateMutexW(nullptr, FALSE, Widen(name).c_str()));
    if (!mutex.IsValid())
        return FailNull(pError, DescribeNamedFailure("create the mutex", name));
    return std::unique_ptr<CMutex>(new CMutex(std::make_unique<SImpl>(SImpl{std::move(mutex), name})));
}

CMutex::~CMutex()
{
    Unlock();
}

bool CMutex::TryLock()
{
    if (m_bLocked || !HeldMutexNames().Claim(m_pImpl->strName))
        return m_bLocked;
    // A mutex whose holder ended without releasing it comes to us abandoned: it is ours now.
    const DWORD result = WaitForSingleObject(m_pImpl->mutex.Get(), 0);
    m_bLocked = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    if (!m_bLocked)
        HeldMutexNames().Release(m_pImpl->strName);
    return m_bLocked;
}

void CMutex::Unlock()
{
    if (!m_bLocked)
        return;
    ReleaseMutex(m_pImpl->mutex.Get());
    HeldMutexNames().Release(m_pImpl->strName);
    m_bLocked = false;
}

} // namespace ovt::platform
