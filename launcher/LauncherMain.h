#pragma once

#include <chrono>

namespace ovt {

/**
 * The launcher program: its run-once mutex, then the whole start sequence with the program's
 * arguments (argv, argc as main has them). agentStartWait: how long an agent the launcher starts is
 * given to come up. @return the program's exit status
 */
int RunLauncher(int argc, char** argv, std::chrono::microseconds agentStartWait);

} // namespace ovt
