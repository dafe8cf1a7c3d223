/*
 * Tests the timer's delay, the ranking of wake reasons and a running CScheduler. For the latter a
 * test sets events and the flags of CFakeHost, starts the scheduler and waits until the host's
 * counters or the done event show that it has reacted in the background. Replies can be held back
 * in the host and given later, even after the scheduler is deleted. The events belong to the
 * fixture, so a test that starts a second scheduler resets the stop event first.
 */
#include "agent/app/Scheduler.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Wait.h"

namespace ovt {
namespace {

using namespace std::chrono_literals;

// The sign of the interval is dropped: -3 gives 3 * 86,400 = 259,200 seconds. 24,856 days give
// 2,147,558,400 seconds, just above the 32-bit limit of 2,147,483,647, so the product has to be
// formed in 64 bits. The two extremes of the 32-bit range give no delay at all; the smallest one
// also has no positive counterpart in 32 bits.
TEST(UpdateTimerDelay, IsTheIntervalInDaysWithoutOverflow)
{
    struct
    {
        std::int32_t interval;
        std::optional<std::int64_t> seconds;
    } const cases[] = {
        {7, 604'800},
        {1, 86'400},
        {0, 0},
        {-3, 259'200},
        {120, 10'368'000},
        {24'856, 2'147'558'400}, // beyond 32 bits
        {36'500, 3'153'600'000},
        {2'147'483'647, std::nullopt},
        {-2'147'483'647 - 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto delay = UpdateTimerDelay(c.interval);
        // Stops the test when only one side has a value, so that the dereferences below are valid.
        ASSERT_EQ(delay.has_value(), c.seconds.has_value()) << c.interval;
        if (delay) {
            EXPECT_EQ(delay->count(), *c.seconds) << c.interval;
        }
    }
}

// The first four rows drop the winning flag one at a time, so each row shows the next reason in
// rank. The last two show that stop needs no other flag and that a request beats shutdown without
// a timer between them.
TEST(NextSchedulerWake, StopBeatsRequestBeatsTimerBeatsShutdown)
{
    using E = ESchedulerWake;
    struct
    {
        bool stop, request, timer, shutdown;
        E expected;
    } const cases[] = {
        {true, true, true, true, E::Stop},
        {false, true, true, true, E::UpdateRequest},
        {false, false, true, true, E::Timer},
        {false, false, false, true, E::Shutdown},
        {false, false, false, false, E::Nothing},
        {true, false, false, false, E::Stop},
        {false, true, false, true, E::UpdateRequest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextSchedulerWake(c.stop, c.request, c.timer, c.shutdown), c.expected);
}

/** A window stand-in that records what the scheduler asks of it. */
class CFakeHost : public ISchedulerHost
{
public:
    // Not atomic, unlike the flags below, so tests set it before they start the scheduler.
    std::optional<std::chrono::milliseconds> m_timerDelay = std::chrono::days(7);
    std::atomic<bool> m_bAutoUpdate{true};
    std::atomic<bool> m_bConfirm{false};
    std::atomic<bool> m_bAnswerYes{true};
    std::atomic<bool> m_bHoldAnswer{false}; ///< leave the question open
    std::atomic<bool> m_bHoldUpdate{false}; ///< leave the handed-off update unhandled
    std::atomic<int> m_nRequests{0};        ///< how often the scheduler looked at a request
    std::atomic<int> m_nQuestions{0};
    std::atomic<int> m_nUpdates{0};
    std::atomic<int> m_nCloses{0};
    platform::CEvent* m_pDone = nullptr; ///< set like an update run does

    std::optional<std::chrono::milliseconds> TimerDelay() const override { return m_timerDelay; }
    bool IsAutoUpdateEnabled() const override
    {
        // Counts a timer expiry as well as a request, since the scheduler asks this for both. The
        // method is const in the interface; the cast is valid because the tests' hosts are not
        // const objects.
        ++const_cast<CFakeHost*>(this)->m_nRequests;
        return m_bAutoUpdate;
    }
    bool IsConfirmationWanted() const override { return m_bConfirm; }
    // Answers within the call, or stores the callback for AnswerNow. The counter goes up last, so
    // a test that sees the question counted can rely on the held answer being stored.
    void AskConfirmation(std::function<void(bool)> onAnswer) override
    {
        if (m_bHoldAnswer) {
            const std::lock_guard lock(m_mutex);
            m_heldAnswer = std::move(onAnswer);
        } else {
            onAnswer(m_bAnswerYes);
        }
        ++m_nQuestions;
    }
    // Without a hold this sets the done event, reports the update as handled and only then counts
    // it. A held update leaves the done event alone, but is counted too, so m_nUpdates tells how
    // many were handed over, not how many were finished.
    void SendUpdateNow(std::function<void()> onHandled) override
    {
        if (m_bHoldUpdate) {
            const std::lock_guard lock(m_mutex);
            m_heldUpdate = std::move(onHandled);
        } else {
            if (m_pDone)
                m_pDone->Set();
            onHandled();
        }
        ++m_nUpdates;
    }
    void PostClose() override { ++m_nCloses; }

    /** Gives the answer the user held back, as a box answered late would. */
    void AnswerNow(bool bYes)
    {
        // The callback is taken out under the lock but called after it is released, so it may call
        // back into the host without a deadlock. The exchange leaves null behind, so a second call
        // fails the assertion instead of answering twice.
        std::function<void(bool)> answer;
        {
            const std::lock_guard lock(m_mutex);
            answer = std::exchange(m_heldAnswer, nullptr);
        }
        ASSERT_TRUE(answer) << "no question is open";
        answer(bYes);
    }
    /** Reports the held-back update as handled, as a window that handles it late would. */
    void FinishUpdateNow()
    {
        // Taken out and called in the same way as the answer in AnswerNow.
        std::function<void()> handled;
        {
            const std::lock_guard lock(m_mutex);
            handled = std::exchange(m_heldUpdate, nullptr);
        }
        ASSERT_TRUE(handled) << "no update was handed over";
        handled();
    }

private:
    // Guards the two held callbacks, which the scheduler's calls store and the test takes out.
    std::mutex m_mutex;
    std::function<void(bool)> m_heldAnswer;
    std::function<void()> m_heldUpdate;
};

class SchedulerTest : public testing::Test
{
protected:
    void SetUp() override { m_host.m_pDone = m_pDone.get(); }

    /** Stops the scheduler before it goes, also when a failed assertion ended the test early. */
    struct SStopAndDelete
    {
        // A test that has already stopped its scheduler causes a second Stop here, so Stop has to
        // accept being called again.
        void operator()(CScheduler* pScheduler) const
        {
            pScheduler->Stop(3000ms);
            delete pScheduler;
        }
    };

    // The tests keep the result in a local variable, so the scheduler goes before the fixture's
    // host and events that it was given.
    std::unique_ptr<CScheduler, SStopAndDelete> MakeScheduler()
    {
        return std::unique_ptr<CScheduler, SStopAndDelete>(
            new CScheduler(m_host, *m_pStop, m_pRequest.get(), m_pDone.get()));
    }

    test::CSandbox m_sandbox;
    CFakeHost m_host;
    std::unique_ptr<platform::CEvent> m_pStop = platform::CEvent::Create("");
    std::unique_ptr<platform::CEvent> m_pRequest = platform::CEvent::Create(kAutoUpdateEvent);
    std::unique_ptr<platform::CEvent> m_pDone = platform::CEvent::Create(kAutoUpdateDoneEvent);
    // Not handed to the scheduler, which still has to react to it: the two meet only through the
    // name kShutdownEvent.
    std::unique_ptr<platform::CEvent> m_pShutdown = platform::CEvent::Create(kShutdownEvent);
};

TEST_F(SchedulerTest, PendingStopWinsOverEverything)
{
    // All four wake reasons are pending before the start, so the scheduler's first choice decides
    // the outcome.
    m_host.m_timerDelay = 0ms;
    m_pRequest->Set();
    m_pShutdown->Set();
    m_pStop->Set();
    auto scheduler = MakeScheduler();
    ASSERT_TRUE(scheduler->Start());
    EXPECT_TRUE(scheduler->Stop(3000ms));
    EXPECT_EQ(m_host.m_nRequests, 0);
    EXPECT_EQ(m_host.m_nCloses, 0);
    EXPECT_TRUE(m_pRequest->IsSignaled()) << "the request was not taken";
}

TEST_F(SchedulerTest, RequestAndTimerAreHandledBeforeShutdown)
{
    m_host.m_timerDelay = 0ms; // the timer expires at once
    // With auto-update off, request and timer end without a question or an update, but each still
    // asks the host once and is counted.
    m_host.m_bAutoUpdate = false;
    m_pRequest->Set();
    m_pShutdown->Set();
    auto scheduler = MakeScheduler();
    ASSERT_TRUE(scheduler->Start());
    // Shutdown ranks last, so once the close is counted the request and the timer have been dealt
    // with.
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nCloses == 1; }));
    EXPECT_EQ(m_host.m_nRequests, 2) << "the request and the timer";
    EXPECT_FALSE(m_pRequest->IsSignaled()) << "the request is reset when taken";
    // The requester is released even though no update runs.
    EXPECT_TRUE(m_pDone->IsSignaled());
    EXPECT_TRUE(scheduler->Stop(3000ms));
}

TEST_F(SchedulerTest, TimerExpiresOnceAfterItsInterval)
{
    constexpr auto kDelay = 300ms;
    m_host.m_timerDelay = kDelay;
    m_host.m_bAutoUpdate = false;
    // Taken before the scheduler exists, so the measured time cannot come out shorter than the
    // delay because of a late start.
    const auto started = std::chrono::steady_clock::now();
    auto scheduler = MakeScheduler();
    ASSERT_TRUE(scheduler->Start());
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nRequests >= 1; })) << "the timer did not expire";
    EXPECT_GE(std::chrono::steady_clock::now() - started, kDelay) << "the timer expired early";
    // A request handled after the expiry; a timer that expired again would have been handled too.
    m_pRequest->Set();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nRequests >= 2; }));
    EXPECT_TRUE(scheduler->Stop(3000ms));
    EXPECT_EQ(m_host.m_nRequests, 2) << "the timer expired more than once";
}

TEST_F(SchedulerTest, RequestOutcomes)
{
    // The first row wants a question and would answer yes, yet gets neither question nor update:
    // the auto-update setting is looked at first. In the first two rows no update runs, so the
    // host never sets the done event and the scheduler has to.
    struct
    {
        const char* description;
        bool bAutoUpdate, bConfirm, bYes;
        int questions, updates;
    } const cases[] = {
        {"auto-update off: answered at once", false, true, true, 0, 0},
        {"declined", true, true, false, 1, 0},
        {"accepted", true, true, true, 1, 1},
        {"no question wanted", true, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        CFakeHost host;
        host.m_pDone = m_pDone.get();
        host.m_bAutoUpdate = c.bAutoUpdate;
        host.m_bConfirm = c.bConfirm;
        host.m_bAnswerYes = c.bYes;
        // The events outlive each case. A stop event still set would end the new scheduler at
        // once, and a done event still set would let the wait below pass without a release.
        m_pStop->Reset();
        m_pDone->Reset();
        CScheduler scheduler(host, *m_pStop, m_pRequest.get(), m_pDone.get());
        ASSERT_TRUE(scheduler.Start());
        m_pRequest->Set();
        EXPECT_TRUE(m_pDone->Wait(10s)) << c.description << ": the requester is not released";
        // A request left set would be taken by the next case's scheduler.
        ASSERT_TRUE(test::WaitUntil([&] { return !m_pRequest->IsSignaled(); }));
        // Has to come before the counts are read: the host sets the done event before it counts
        // the update, so a count read right after the wait could be one too low.
        EXPECT_TRUE(scheduler.Stop(3000ms));
        EXPECT_EQ(host.m_nQuestions, c.questions) << c.description;
        EXPECT_EQ(host.m_nUpdates, c.updates) << c.description;
    }
}

TEST_F(SchedulerTest, ClosingWhileTheQuestionIsOpenReleasesTheRequester)
{
    m_host.m_bConfirm = true;
    m_host.m_bHoldAnswer = true;
    auto scheduler = MakeScheduler();
    ASSERT_TRUE(scheduler->Start());
    m_pRequest->Set();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nQuestions == 1; }));
    EXPECT_FALSE(m_pDone->IsSignaled());
    // Stop must not wait for the answer. An open question counts as declined: the requester is
    // released and no update is sent.
    EXPECT_TRUE(scheduler->Stop(3000ms));
    EXPECT_TRUE(m_pDone->IsSignaled());
    EXPECT_EQ(m_host.m_nUpdates, 0);
}

TEST_F(SchedulerTest, RunsWithoutTheRequestEvent)
{
    // Without a request or done event the scheduler still has to notice shutdown. The seven-day
    // timer plays no part here.
    CScheduler scheduler(m_host, *m_pStop, nullptr, nullptr);
    ASSERT_TRUE(scheduler.Start());
    m_pShutdown->Set();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nCloses == 1; }));
    EXPECT_TRUE(scheduler.Stop(3000ms));
}

// Run under the sanitizer build: a reply that reached into the freed scheduler would be reported.
TEST_F(SchedulerTest, RepliesAfterTheSchedulerHasGoneTouchNothingOfIt)
{
    m_host.m_bConfirm = true;
    m_host.m_bHoldAnswer = true;
    auto scheduler = MakeScheduler();
    ASSERT_TRUE(scheduler->Start());
    m_pRequest->Set();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nQuestions == 1; }));
    EXPECT_TRUE(scheduler->Stop(3000ms));
    // The held callback now outlives the scheduler, so it may use only what it keeps alive itself.
    scheduler.reset();
    m_host.AnswerNow(true); // the user answers after the agent closed
    EXPECT_EQ(m_host.m_nUpdates, 0);

    m_host.m_bConfirm = false;
    m_host.m_bHoldUpdate = true;
    // The stop event has to be cleared, or the second scheduler would end before it takes the
    // request.
    m_pStop->Reset();
    scheduler = MakeScheduler();
    ASSERT_TRUE(scheduler->Start());
    m_pRequest->Set();
    // The host counts a held update when it is handed over, so its callback is stored by now and
    // can be called after the scheduler is gone.
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nUpdates == 1; }));
    EXPECT_TRUE(scheduler->Stop(3000ms));
    scheduler.reset();
    m_host.FinishUpdateNow(); // the window reports the update handled after the agent closed
}

TEST_F(SchedulerTest, ShutdownEndsTheWaitForTheAnswerOrTheUpdateAndCountsAsNo)
{
    for (const bool bQuestion : {true, false}) {
        SCOPED_TRACE(bQuestion ? "question open" : "update running");
        CFakeHost host;
        // Decides which of the two waits this round tests. Both holds are on, but with a question
        // open no update is handed over.
        host.m_bConfirm = bQuestion;
        host.m_bHoldAnswer = true;
        host.m_bHoldUpdate = true;
        m_pStop->Reset();
        m_pDone->Reset();
        m_pShutdown->Reset();
        CScheduler scheduler(host, *m_pStop, m_pRequest.get(), m_pDone.get());
        ASSERT_TRUE(scheduler.Start());
        m_pRequest->Set();
        // Exactly one of the two counters goes up, so the sum serves both rounds.
        ASSERT_TRUE(test::WaitUntil([&] { return host.m_nQuestions + host.m_nUpdates == 1; }));
        m_pShutdown->Set();
        ASSERT_TRUE(test::WaitUntil([&] { return host.m_nCloses == 1; })) << "the scheduler did not end the agent";
        // The host holds the update back and does not set the event itself, so the release comes
        // from the scheduler.
        EXPECT_TRUE(m_pDone->IsSignaled()) << "the requester is released";
        if (bQuestion)
            host.AnswerNow(true); // too late: the answer changes nothing
        else
            host.FinishUpdateNow();
        EXPECT_TRUE(scheduler.Stop(3000ms));
        // The late yes starts no update. The 1 in the other round is the handover from before the
        // shutdown.
        EXPECT_EQ(host.m_nUpdates, bQuestion ? 0 : 1);
        EXPECT_EQ(host.m_nCloses, 1);
    }
}

} // namespace
} // namespace ovt
