/*
 * The tests check named events and mutexes across real process boundaries: the test process calls
 * CEvent, CMutex and WaitForAny directly, while helper processes do the same work on text commands
 * and reply with one line each. Both sides meet only through an object's name inside the test's
 * own sandbox, so what one side sets, resets or locks must show on the other. A command that
 * blocks is sent first and its answer read later, which lets a test prove that the wait is still
 * going before it triggers the end. Parameterized suites repeat one scenario for several ways in
 * which a holder can let go.
 */
#include "platform/NamedObjects.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

// Long enough that a wait which should go on has visibly not ended; it only ever delays a pass.
constexpr auto kStillWaiting = 200ms;

/** A second process that holds named objects on command (tests/helpers/ObjectHelper.cpp). */
class CObjectHelper
{
public:
    // A failed start is only recorded, because the fatal ASSERT macros cannot be used in a
    // constructor.
    CObjectHelper() { m_bStarted = m_process.Start({OVT_OBJECT_HELPER}); }

    bool IsStarted() const { return m_bStarted; }
    // Commands and answers pair up one to one. After Send the pending line must be read with
    // Answer before the next Ask, or that Ask would take the old line for its own reply.
    std::string Ask(const std::string& command)
    {
        Send(command);
        // The fallback text matches no expected reply, so a silent helper shows up as an ordinary
        // mismatch instead of an exception from an empty optional.
        return Answer(10s).value_or("<no answer>");
    }
    /** For a command whose answer comes later, such as a wait. */
    void Send(const std::string& command) { m_process.WriteLine(command); }
    // An empty result means that no line came in time; tests use it to show that the helper is
    // still blocked in a wait.
    std::optional<std::string> Answer(std::chrono::milliseconds timeout) { return m_process.ReadLine(timeout); }
    void Exit()
    {
        // Waiting for the process matters: the tests look at the object right afterwards, and
        // handles still open in a process on its way out would make that check a race.
        Send("exit");
        m_process.Wait();
    }
    // Tests inspect the object directly after this call, so they rely on the killed process no
    // longer holding it by then.
    void Kill() { m_process.Kill(); }

private:
    test::CChildProcess m_process;
    bool m_bStarted = false;
};

/** How a holder lets go of an object. */
enum class EHolderEnd
{
    Unlock,      ///< releases the mutex, keeps the handle
    CloseHandle, ///< closes the handle, the process goes on
    Exit,        ///< the process ends normally
    Kill,        ///< the process is killed (SIGKILL; terminated on Windows)
};

// The first two ways are confirmed by the helper's reply, so the release has happened before this
// returns. The last two end the whole process and with it everything it holds, which is why they
// ignore the name.
void EndHolder(CObjectHelper& holder, EHolderEnd how, const std::string& name)
{
    switch (how) {
    case EHolderEnd::Unlock:
        EXPECT_EQ(holder.Ask("unlock " + name), "ok");
        break;
    case EHolderEnd::CloseHandle:
        EXPECT_EQ(holder.Ask("close " + name), "ok");
        break;
    case EHolderEnd::Exit:
        holder.Exit();
        break;
    case EHolderEnd::Kill:
        holder.Kill();
        break;
    }
}

std::string HolderEndName(const testing::TestParamInfo<EHolderEnd>& info)
{
    // Indexed by the enumerator's value, so the order must follow EHolderEnd and a new enumerator
    // needs an entry here: Exit is 2 and picks names[2]. The result becomes part of the test's
    // name, where GoogleTest accepts only letters, digits and underscores.
    constexpr std::array names{"Unlock", "CloseHandle", "Exit", "Kill"};
    return names[static_cast<std::size_t>(info.param)];
}

// Each test gets a runtime folder of its own; helpers started in a test inherit it.
class NamedObjectsTest : public testing::Test
{
protected:
    // As a base class member it is built before any helper of a test or derived fixture and
    // destroyed after them, so the folder outlives the processes that use it.
    test::CSandbox m_sandbox;
};

TEST_F(NamedObjectsTest, OpenFailsWhenNoProcessHoldsTheEvent)
{
    std::string error;
    EXPECT_EQ(CEvent::Open("Nobody", &error), nullptr);
    EXPECT_THAT(error, HasSubstr("No process holds the event Nobody"));

    CObjectHelper helper;
    ASSERT_TRUE(helper.IsStarted());
    // The helper passes the error text on behind the word "fail", so the same message is checked
    // from a second process.
    EXPECT_THAT(helper.Ask("open-event Nobody"), StartsWith("fail No process holds"));
}

TEST_F(NamedObjectsTest, SetInOneProcessWakesEveryWaiterInAnother)
{
    auto event = CEvent::Create("Wake");
    ASSERT_NE(event, nullptr);
    // Two waiters and a single Set: both must wake, so a signal may not be used up by the first
    // one.
    std::array<CObjectHelper, 2> waiters;
    for (auto& waiter : waiters) {
        ASSERT_EQ(waiter.Ask("open-event Wake"), "ok");
        waiter.Send("wait Wake 30000");
    }
    EXPECT_FALSE(waiters[0].Answer(kStillWaiting)) << "the wait ended before the event was set";

    event->Set();
    for (auto& waiter : waiters)
        EXPECT_EQ(waiter.Answer(10s), "signaled");

    // The other way round: a waiter here, woken by the other process.
    event->Reset();
    // The future is declared after the event and its destructor joins the thread, so the captured
    // reference stays valid even if a check fails. The 30 s limit ends the test if the signal
    // never arrives.
    auto waiting = std::async(std::launch::async, [&] { return event->Wait(30s); });
    EXPECT_EQ(waiting.wait_for(kStillWaiting), std::future_status::timeout);
    EXPECT_EQ(waiters[1].Ask("set Wake"), "ok");
    EXPECT_TRUE(waiting.get());
}

TEST_F(NamedObjectsTest, WaitWithATimeOutReturnsFalseWhenNothingSetsIt)
{
    CObjectHelper holder;
    ASSERT_EQ(holder.Ask("create-event Quiet"), "ok");
    auto event = CEvent::Open("Quiet");
    ASSERT_NE(event, nullptr);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event->Wait(150ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "the wait ended before its time-out";
    EXPECT_EQ(holder.Ask("wait Quiet 100"), "timeout");

    EXPECT_EQ(holder.Ask("set Quiet"), "ok");
    // A zero time-out only polls the state. The helper's poll on the next line also succeeds,
    // which shows that a finished wait leaves the event signalled.
    EXPECT_TRUE(event->Wait(0ms));
    EXPECT_EQ(holder.Ask("wait Quiet 0"), "signaled");
}

TEST_F(NamedObjectsTest, CreateOfALiveEventOpensItAndKeepsItsState)
{
    CObjectHelper holder;
    ASSERT_EQ(holder.Ask("create-event Live"), "ok");
    ASSERT_EQ(holder.Ask("set Live"), "ok");

    auto joined = CEvent::Create("Live");
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(joined->IsSignaled()) << "a second create reset the live event";
    // A reset made through the joined handle must reach the first holder, which proves that both
    // share one state and not a copy taken at creation.
    joined->Reset();
    EXPECT_EQ(holder.Ask("is-set Live"), "0");

    CObjectHelper another;
    ASSERT_EQ(another.Ask("create-event Live"), "ok");
    ASSERT_EQ(another.Ask("set Live"), "ok");
    EXPECT_TRUE(joined->IsSignaled());
    EXPECT_EQ(holder.Ask("is-set Live"), "1");
}

TEST_F(NamedObjectsTest, EventLivesWhileAnyHolderRemains)
{
    CObjectHelper creator;
    ASSERT_EQ(creator.Ask("create-event Kept"), "ok");
    ASSERT_EQ(creator.Ask("set Kept"), "ok");
    auto event = CEvent::Open("Kept");
    ASSERT_NE(event, nullptr);
    // From here on the handle in this process is the only one, and it must keep both the name and
    // the signalled state alive for a later opener.
    creator.Kill();

    CObjectHelper later;
    ASSERT_EQ(later.Ask("open-event Kept"), "ok");
    EXPECT_EQ(later.Ask("is-set Kept"), "1");
}

class EventDiesWithItsLastHolder : public NamedObjectsTest, public testing::WithParamInterface<EHolderEnd>
{
};

TEST_P(EventDiesWithItsLastHolder, AndANewOneStartsNotSignalled)
{
    CObjectHelper creator;
    ASSERT_EQ(creator.Ask("create-event Mortal"), "ok");
    ASSERT_EQ(creator.Ask("set Mortal"), "ok");
    {
        // The visitor's handle closes at the end of this block. That leaves the creator as the
        // last holder again, which the rest of the test depends on.
        auto visitor = CEvent::Open("Mortal");
        ASSERT_NE(visitor, nullptr);
        EXPECT_TRUE(visitor->IsSignaled());
    }

    EndHolder(creator, GetParam(), "Mortal");

    std::string error;
    EXPECT_EQ(CEvent::Open("Mortal", &error), nullptr);
    EXPECT_THAT(error, HasSubstr("No process holds"));
    // This helper starts after the old event has ended, so it cannot have a leftover handle; its
    // failed open confirms from another process that the name is free.
    CObjectHelper other;
    EXPECT_THAT(other.Ask("open-event Mortal"), StartsWith("fail"));

    auto fresh = CEvent::Create("Mortal");
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->IsSignaled()) << "the new event took over the dead one's state";
    EXPECT_EQ(other.Ask("open-event Mortal"), "ok");
    EXPECT_EQ(other.Ask("is-set Mortal"), "0");
}

// Unlock is left out because it applies to mutexes and would leave an event's holder in place.
INSTANTIATE_TEST_SUITE_P(NamedObjects, EventDiesWithItsLastHolder,
                         testing::Values(EHolderEnd::CloseHandle, EHolderEnd::Exit, EHolderEnd::Kill), HolderEndName);

class HasOtherHolders : public NamedObjectsTest, public testing::WithParamInterface<EHolderEnd>
{
};

TEST_P(HasOtherHolders, IsTrueOnlyWhileAnotherProcessHoldsTheEvent)
{
    auto event = CEvent::Create("Shared");
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->HasOtherHolders()) << "the handle counted itself";

    CObjectHelper other;
    ASSERT_EQ(other.Ask("open-event Shared"), "ok");
    EXPECT_TRUE(event->HasOtherHolders());
    // The same question asked from the other end: there, the handle in this process is the other
    // holder.
    EXPECT_EQ(other.Ask("holders Shared"), "1");

    EndHolder(other, GetParam(), "Shared");
    EXPECT_FALSE(event->HasOtherHolders());
}

INSTANTIATE_TEST_SUITE_P(NamedObjects, HasOtherHolders,
                         testing::Values(EHolderEnd::CloseHandle, EHolderEnd::Exit, EHolderEnd::Kill), HolderEndName);

TEST_F(NamedObjectsTest, HasOtherHoldersCountsASecondHandleOfThisProcess)
{
    // What counts is handles, not processes: a second handle in the same process is already
    // another holder.
    auto first = CEvent::Create("Twice");
    ASSERT_NE(first, nullptr);
    auto second = CEvent::Open("Twice");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->HasOtherHolders());
    second.reset();
    EXPECT_FALSE(first->HasOtherHolders());
}

class WaitForAnyTest : public NamedObjectsTest
{
protected:
    // The helper opens the same four events that are created here, so either side can set them. A
    // fatal failure in this method makes GoogleTest skip the test body.
    void SetUp() override
    {
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            m_events[i] = CEvent::Create("Any" + std::to_string(i));
            ASSERT_NE(m_events[i], nullptr);
            m_set[i] = m_events[i].get();
            ASSERT_EQ(m_helper.Ask("open-event Any" + std::to_string(i)), "ok");
        }
    }

    std::array<std::unique_ptr<CEvent>, 4> m_events;
    // Borrowed pointers in the order of m_events, which owns the events; index i here is the event
    // named "Any" plus i.
    std::array<const CEvent*, 4> m_set{};
    CObjectHelper m_helper;
    // The helper answers with a position in this list, so the order must match m_set for both
    // sides to give the same index.
    const std::string m_strAllNames = "Any0 Any1 Any2 Any3";
};

TEST_F(WaitForAnyTest, ReturnsTheLowestSignalledIndex)
{
    struct SCase
    {
        std::vector<int> signalled;
        int expected;
    };
    // Signals are given in the listed order, so {3, 2, 1} sets Any3 first and still expects 1: the
    // position in the set decides, not the time of the signal.
    const SCase cases[] = {{{0}, 0}, {{3}, 3}, {{1, 3}, 1}, {{3, 2, 1}, 1}, {{2, 3}, 2}, {{0, 1, 2, 3}, 0}};
    for (const SCase& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.signalled));
        // Events stay signalled until reset. Without this, Any0 from the first case would still be
        // set in the second, which would then return 0 instead of 3.
        for (auto& event : m_events)
            event->Reset();
        for (int index : test.signalled)
            ASSERT_EQ(m_helper.Ask("set Any" + std::to_string(index)), "ok");
        EXPECT_EQ(WaitForAny(m_set), test.expected);
        EXPECT_EQ(m_helper.Ask("wait-any 10000 " + m_strAllNames), std::to_string(test.expected));
    }
}

TEST_F(WaitForAnyTest, WakesWhenAnotherProcessSetsOneOfTheEvents)
{
    m_helper.Send("wait-any 30000 " + m_strAllNames);
    EXPECT_FALSE(m_helper.Answer(kStillWaiting)) << "the wait ended before an event was set";
    m_events[2]->Set();
    EXPECT_EQ(m_helper.Answer(10s), "2");

    // Any2 is still set from the first half and would end the next wait at once with 2.
    m_events[2]->Reset();
    // The deadline is an absolute point in time, unlike the helper's wait-any, which takes
    // milliseconds from now.
    const auto deadline = std::chrono::system_clock::now() + 30s;
    auto waiting = std::async(std::launch::async, [&] { return WaitForAny(m_set, deadline); });
    EXPECT_EQ(waiting.wait_for(kStillWaiting), std::future_status::timeout);
    EXPECT_EQ(m_helper.Ask("set Any3"), "ok");
    EXPECT_EQ(waiting.get(), 3);
}

TEST_F(WaitForAnyTest, HonoursTheDeadline)
{
    const auto deadline = std::chrono::system_clock::now() + 150ms;
    EXPECT_EQ(WaitForAny(m_set, deadline), kWaitTimeout);
    EXPECT_GE(std::chrono::system_clock::now(), deadline) << "the wait ended before its deadline";
    EXPECT_EQ(m_helper.Ask("wait-any 100 " + m_strAllNames), std::to_string(kWaitTimeout));

    // A deadline that has passed already answers at once: a time-out, or the lowest signalled index.
    const auto past = std::chrono::system_clock::now() - 1s;
    EXPECT_EQ(WaitForAny(m_set, past), kWaitTimeout);
    // A negative number of milliseconds gives the helper a deadline in the past.
    EXPECT_EQ(m_helper.Ask("wait-any -1000 " + m_strAllNames), std::to_string(kWaitTimeout));
    m_events[3]->Set();
    m_events[1]->Set();
    EXPECT_EQ(WaitForAny(m_set, past), 1);
    EXPECT_EQ(m_helper.Ask("wait-any -1000 " + m_strAllNames), "1");
}

TEST_F(WaitForAnyTest, FailsAtOnceForAnUnusableSet)
{
    // With Any0 signalled, a set that was merely filtered for null entries would return an index,
    // so the failures below show that one bad entry refuses the whole set.
    m_events[0]->Set();
    // The same valid event repeated, so that only the size is wrong. The check after the loop
    // repeats it exactly kMaxWaitEvents times and gets 0, so duplicates are no reason to refuse.
    const std::vector<const CEvent*> tooMany(kMaxWaitEvents + 1, m_set[0]);
    const std::vector<std::vector<const CEvent*>> cases = {
        {}, {nullptr}, {m_set[0], nullptr}, {m_set[1], nullptr, m_set[0]}, tooMany};
    for (const auto& events : cases) {
        SCOPED_TRACE(events.size());
        EXPECT_EQ(WaitForAny(events), kWaitFailed);
    }
    EXPECT_EQ(WaitForAny(std::vector<const CEvent*>(kMaxWaitEvents, m_set[0])), 0) << "a full set is allowed";
    // The helper has never opened Unknown, and the signalled Any0 before it does not rescue the
    // call.
    EXPECT_EQ(m_helper.Ask("wait-any 10000 Any0 Unknown"), std::to_string(kWaitFailed));
}

struct SAbandonCase
{
    const char* name;
    bool bSetFirst;    ///< the creator sets the event before it is killed
    bool bKillBefore;  ///< killed before the wait starts, else while it waits
    bool bOtherHolder; ///< a third process holds the event too
    CEvent::EWaitEnd expected;
};

class WaitUnlessAbandoned : public NamedObjectsTest, public testing::WithParamInterface<SAbandonCase>
{
};

TEST_P(WaitUnlessAbandoned, EndsAsTheCreatorAndTheOtherHoldersDecide)
{
    const SAbandonCase& test = GetParam();
    CObjectHelper creator, other;
    ASSERT_EQ(creator.Ask("create-event Orphan"), "ok");
    if (test.bOtherHolder) {
        ASSERT_EQ(other.Ask("open-event Orphan"), "ok");
    }
    if (test.bSetFirst) {
        ASSERT_EQ(creator.Ask("set Orphan"), "ok");
    }
    // Opened before any kill: without another holder the event would end with its creator and
    // there would be nothing left to open. It must also be an opened handle, since a handle that
    // created the event waits plainly.
    auto event = CEvent::Open("Orphan");
    ASSERT_NE(event, nullptr);

    if (test.bKillBefore)
        creator.Kill();
    // This wait has no time-out of its own, so it can end only by a signal or by abandonment.
    auto waiting = std::async(std::launch::async, [&] { return event->WaitUnlessAbandoned(); });
    if (!test.bKillBefore) {
        EXPECT_EQ(waiting.wait_for(kStillWaiting), std::future_status::timeout) << "ended while the creator lives";
        creator.Kill();
    }
    if (test.bOtherHolder) {
        // The creator is gone, but the other holder may still signal the event: the wait goes on.
        EXPECT_EQ(waiting.wait_for(kStillWaiting), std::future_status::timeout) << "ended while another holds it";
        EXPECT_EQ(other.Ask("set Orphan"), "ok");
    }
    EXPECT_EQ(waiting.get(), test.expected);
}

// A signal outranks abandonment: in SetThenCreatorKilled the creator is dead before the wait
// starts, yet the result is Signaled. With another holder, the creator's death alone ends nothing,
// whether it comes before or during the wait.
INSTANTIATE_TEST_SUITE_P(
    NamedObjects, WaitUnlessAbandoned,
    testing::Values(SAbandonCase{"CreatorKilledWhileWaiting", false, false, false, CEvent::EWaitEnd::Abandoned},
                    SAbandonCase{"CreatorKilledBeforeTheWait", false, true, false, CEvent::EWaitEnd::Abandoned},
                    SAbandonCase{"SetThenCreatorKilled", true, true, false, CEvent::EWaitEnd::Signaled},
                    SAbandonCase{"OtherHolderSetsWhileWaiting", false, false, true, CEvent::EWaitEnd::Signaled},
                    SAbandonCase{"OtherHolderSetsAfterTheEnd", false, true, true, CEvent::EWaitEnd::Signaled}),
    [](const testing::TestParamInfo<SAbandonCase>& info) { return std::string(info.param.name); });

TEST_F(NamedObjectsTest, WaitUnlessAbandonedReturnsSignaledWhenSet)
{
    // Opened from a living creator, and created here (where the wait is a plain one).
    CObjectHelper creator;
    ASSERT_EQ(creator.Ask("create-event Answer"), "ok");
    auto opened = CEvent::Open("Answer");
    auto created = CEvent::Create("Own");
    ASSERT_NE(opened, nullptr);
    ASSERT_NE(created, nullptr);
    // The helper needs a handle to Own as well, because it is the one that sets both events in the
    // loop.
    ASSERT_EQ(creator.Ask("open-event Own"), "ok");

    for (const auto& [event, name] : {std::pair{opened.get(), "Answer"}, std::pair{created.get(), "Own"}}) {
        SCOPED_TRACE(name);
        auto waiting = std::async(std::launch::async, [event] { return event->WaitUnlessAbandoned(); });
        EXPECT_EQ(waiting.wait_for(kStillWaiting), std::future_status::timeout);
        EXPECT_EQ(creator.Ask(std::string("set ") + name), "ok");
        EXPECT_EQ(waiting.get(), CEvent::EWaitEnd::Signaled);
    }
}

class MutexRelease : public NamedObjectsTest, public testing::WithParamInterface<EHolderEnd>
{
};

TEST_P(MutexRelease, LetsAnotherProcessTakeTheMutex)
{
    CObjectHelper holder, other;
    ASSERT_EQ(holder.Ask("lock Single"), "ok");
    EXPECT_EQ(other.Ask("lock Single"), "busy");
    // Create gives a handle even while another process has the lock; owning the mutex is a
    // separate step through TryLock.
    auto mine = CMutex::Create("Single");
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(mine->TryLock());
    EXPECT_FALSE(mine->IsLocked());

    EndHolder(holder, GetParam(), "Single");
    // The helper that was told "busy" before now succeeds, and the handle here is refused in turn,
    // so the lock has really moved to a new owner.
    EXPECT_EQ(other.Ask("lock Single"), "ok");
    EXPECT_FALSE(mine->TryLock());

    EXPECT_EQ(other.Ask("unlock Single"), "ok");
    EXPECT_TRUE(mine->TryLock());
    EXPECT_TRUE(mine->IsLocked());
    EXPECT_EQ(other.Ask("lock Single"), "busy");
}

// In the Unlock case the old holder keeps its handle open, which shows that an open handle alone
// does not block others.
INSTANTIATE_TEST_SUITE_P(NamedObjects, MutexRelease,
                         testing::Values(EHolderEnd::Unlock, EHolderEnd::CloseHandle, EHolderEnd::Kill), HolderEndName);

TEST_F(NamedObjectsTest, MutexHandlesInOneProcessAreIndependent)
{
    auto first = CMutex::Create("Pair");
    auto second = CMutex::Create("Pair");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The lock belongs to the handle, not to the process: the second handle is refused although
    // the same process owns the mutex.
    EXPECT_TRUE(first->TryLock());
    EXPECT_FALSE(second->TryLock());
    first->Unlock();
    EXPECT_TRUE(second->TryLock());
    // Destroyed while it holds the lock, without an Unlock call, so the next TryLock succeeds only
    // if closing the handle releases it.
    second.reset();
    EXPECT_TRUE(first->TryLock()) << "closing a handle did not release its lock";
}

TEST_F(NamedObjectsTest, UnnamedEventWorksWithinTheProcess)
{
    auto event = CEvent::Create("");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->Name().empty());
    EXPECT_FALSE(event->IsSignaled());
    EXPECT_FALSE(event->HasOtherHolders());

    // No other holder exists, and this must not count as abandonment for an event created here:
    // the wait goes on until the event is set.
    auto waiting = std::async(std::launch::async, [&] { return event->WaitUnlessAbandoned(); });
    EXPECT_EQ(waiting.wait_for(kStillWaiting), std::future_status::timeout);
    event->Set();
    EXPECT_EQ(waiting.get(), CEvent::EWaitEnd::Signaled);

    auto named = CEvent::Create("Beside");
    ASSERT_NE(named, nullptr);
    named->Set();
    // Named and unnamed events can share one set. Both are signalled at first, so index 0 wins;
    // after the unnamed one is reset, the answer is 1.
    const std::array<const CEvent*, 2> set{event.get(), named.get()};
    EXPECT_EQ(WaitForAny(set), 0);
    event->Reset();
    EXPECT_EQ(WaitForAny(set), 1);
}

TEST_F(NamedObjectsTest, NamesThatAreNoPlainFileNameAreRefused)
{
    for (const std::string name : {"", ".", "..", ".hidden", "a/b", "/abs", "../escape"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(CEvent::Open(name, &error), nullptr);
        EXPECT_FALSE(error.empty());
        // Cleared so that the next check proves that CMutex::Create wrote a message of its own.
        error.clear();
        EXPECT_EQ(CMutex::Create(name, &error), nullptr);
        EXPECT_FALSE(error.empty());
        // An empty name is refused by Open and by the mutex, but CEvent::Create takes it as a
        // request for an unnamed event.
        if (!name.empty()) {
            EXPECT_EQ(CEvent::Create(name), nullptr);
        }
    }
    // A refusal must also leave nothing behind, so the whole sandbox is searched for event and
    // lock files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_sandbox.Root()))
        EXPECT_FALSE(entry.path().string().ends_with(".event") || entry.path().string().ends_with(".lock"))
            << entry.path();
}

} // namespace
} // namespace ovt::platform
