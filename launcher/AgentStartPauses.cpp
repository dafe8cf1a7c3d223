#include "launcher/AgentStartPauses.h"

#include <algorithm>

namespace ovt {

std::optional<std::chrono::microseconds> CAgentStartPauses::Next()
{
    if (m_waited >= m_totalWait)
        return std::nullopt;
    // The last pause ends exactly at the end of the time given to the agent.
    const std::chrono::microseconds pause = std::min(m_next, m_totalWait - m_waited);
    m_waited += pause;
    // A tenth more each time, so an agent is noticed within a tenth of the time it took to come
    // up: 2 ms, 2.2 ms, 2.4 ms, ..., 250 ms after about 2.5 s.
    m_next = std::min(m_next + m_next / 10, kLongestPause);
    return pause;
}

} // namespace ovt
