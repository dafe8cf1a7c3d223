#pragma once

#include <string>

#include "platform/Process.h"

namespace ovt {

/**
 * Whether an installer that ended so has installed its update: it returned 0, or one of the codes
 * with which Windows installers report an installation that waits for a restart (3010: the system
 * must restart to finish it; 1641: the installer has begun the restart). Any other code, or a
 * signal that ended it, is a failure: the update is not recorded and is tried again on a later run.
 */
bool HasInstalled(const platform::SProgramEnd& end);

/** The end in words, for the log: "exit code 3010", "ended by signal 9". */
std::string DescribeEnd(const platform::SProgramEnd& end);

} // namespace ovt
