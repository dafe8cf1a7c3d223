#pragma once

#include <chrono>
#include <optional>

namespace ovt {

/**
 * The pauses between a launcher's looks for the agent it has just started. The agent is up a few
 * tens of milliseconds after its start, so the first pauses are short and a ready agent is noticed
 * at once; they grow to the long pause for an agent that is slow to come up, and end when the
 * launcher has waited the whole time given to the agent.
 */
class CAgentStartPauses
{
public:
    static constexpr std::chrono::microseconds kFirstPause{2'000};
    static constexpr std::chrono::microseconds kLongestPause{250'000};
    static constexpr std::chrono::microseconds kTotalWait{15'000'000};

    /** Pauses that add up to totalWait, the time given to the agent to come up. */
    explicit CAgentStartPauses(std::chrono::microseconds totalWait = kTotalWait) : m_totalWait(totalWait) {}

    /** The next pause; none when the pauses so far add up to the total wait. */
    std::optional<std::chrono::microseconds> Next();

private:
    std::chrono::microseconds m_totalWait;
    std::chrono::microseconds m_next = kFirstPause;
    std::chrono::microseconds m_waited{0};
};

} // namespace ovt
