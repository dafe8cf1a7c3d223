#include "launcher/AgentStartPauses.h"

#include <algorithm>

namespace ovt {

std::optional<std::chrono::microseconds> CAgentStartPauses::Next()
{
    if (m_waited >= kTotalWait)
        return std::nullopt;
    // The last pause ends exactly at the end of the time given to the agent.
    const std::chrono::microseconds pause = std::min(m_next, kTotalWait - m_waited);
    m_waited += pause;
    // A quarter more each time: 2 ms, 2.5 ms, 3.1 ms, ..., 250 ms after about 1.2 s.
    m_next = std::min(m_next + m_next / 4, kLongestPause);
    return pause;
}

} // namespace ovt
