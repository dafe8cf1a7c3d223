#pragma once

namespace ovt {

/**
 * Keeps the agent from aborting when its display goes away between the check that it can be
 * reached and Qt's own connection to it. While the object lives, Qt's messages are held back; the
 * fatal message Qt gives when its platform cannot start ends the agent with kAgentExitCannotStart
 * and one log line naming the cause, instead of Qt's abort. The run-once lock is a lock on an open
 * file: it goes with the process, so another starting agent can run. When the object ends, the
 * messages held back are passed on as they came.
 */
class CPlatformStartGuard
{
public:
    CPlatformStartGuard();
    ~CPlatformStartGuard();
    CPlatformStartGuard(const CPlatformStartGuard&) = delete;
    CPlatformStartGuard& operator=(const CPlatformStartGuard&) = delete;
};

} // namespace ovt
