#pragma once

#include <chrono>

namespace ovt {

/**
 * The launcher program, from main's own arguments: on Windows the DLL search restricted first, then
 * its run-once mutex, then the whole start sequence with the program's arguments (taken in UTF-8).
 * agentStartWait: how long an agent the launcher starts is given to come up.
 * @return the program's exit status
 */
int RunLauncher(int argc, char** argv, std::chrono::microseconds agentStartWait);

} // namespace ovt
