#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ovt {

/**
 * The launcher program: its run-once mutex, then the whole start sequence with the program's
 * arguments (after its own name, in UTF-8). agentStartWait: how long an agent the launcher starts is
 * given to come up. @return the program's exit status
 */
int RunLauncher(std::vector<std::string> arguments, std::chrono::microseconds agentStartWait);

} // namespace ovt
