#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ovt::test {

/**
 * The programs under test start programs of their own (the launcher starts the agent and the
 * browser) that outlive their starters. A test process that is the subreaper of its descendants
 * inherits them when their starter ends, so it can watch them, wait for them and end them.
 */
bool BecomeSubreaper();

/** A child of this process as /proc shows it. */
struct SChildInfo
{
    pid_t pid = 0;
    bool bEnded = false; ///< a zombie: it has ended and waits to be reaped
};

/** This process's children whose command name is one of names, ended ones included. */
std::vector<SChildInfo> ChildrenNamed(const std::set<std::string>& names);

/** Waits until the child has ended and reaps it; its status as waitpid gives it, or empty on
 *  time-out (the child then goes on). */
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout);

/** Kills and reaps every child with one of the command names. */
void KillChildrenNamed(const std::set<std::string>& names);

} // namespace ovt::test
