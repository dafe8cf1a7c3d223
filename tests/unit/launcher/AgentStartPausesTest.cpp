/*
 * Collects the pauses that CAgentStartPauses gives out and checks their sizes, their order and
 * that they add up exactly to the wait asked for.
 */
#include "launcher/AgentStartPauses.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace ovt {
namespace {

using namespace std::chrono_literals;

// Calls Next until it returns no value, which is how a schedule says that its time is up.
std::vector<std::chrono::microseconds> AllPauses(std::chrono::microseconds totalWait = CAgentStartPauses::kTotalWait)
{
    std::vector<std::chrono::microseconds> pauses;
    CAgentStartPauses schedule(totalWait);
    while (const auto pause = schedule.Next()) {
        pauses.push_back(*pause);
        if (pauses.size() > 10'000)
            break; // a schedule that never ends fails below instead of hanging
    }
    return pauses;
}

TEST(AgentStartPausesTest, AReadyAgentIsNoticedWithinMillisecondsAndASlowOneHasFifteenSeconds)
{
    const auto pauses = AllPauses();
    ASSERT_LT(pauses.size(), 10'000u) << "the pauses never end";

    // The agent is up after some 30 ms: the look after that comes within a few milliseconds.
    std::chrono::microseconds waited{0};
    std::size_t first = 0;
    // Stops at the first look at or after 30 ms. The limit of 40 ms below thus lets that look come
    // at most 10 ms late.
    for (; waited < 30ms; ++first)
        waited += pauses.at(first);
    EXPECT_LE(waited, 40ms);

    std::chrono::microseconds total{0};
    for (std::size_t i = 0; i < pauses.size(); ++i) {
        total += pauses[i];
        EXPECT_GT(pauses[i], 0us);
        EXPECT_LE(pauses[i], 250ms);
        // The last pause may be shorter than the one before, as it only fills up the total. That
        // is also why the 250 ms check below takes the last but one.
        if (i > 0 && i + 1 < pauses.size()) {
            EXPECT_GE(pauses[i], pauses[i - 1]) << "pause " << i << " shrank";
        }
    }
    EXPECT_EQ(total, 15s);
    EXPECT_EQ(pauses[pauses.size() - 2], 250ms) << "a slow agent is looked for at the long pause";
}

TEST(AgentStartPausesTest, AShorterWaitEndsWhenItsTimeIsUp)
{
    for (const std::chrono::microseconds totalWait : {0us, 1000us, 1500000us}) {
        std::chrono::microseconds total{0};
        for (const auto pause : AllPauses(totalWait))
            total += pause;
        EXPECT_EQ(total, totalWait);
    }
}

} // namespace
} // namespace ovt
