#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace ovt::platform {

/**
 * Starts the program at path with the path as its only argument (argv[0]), the caller's
 * environment and working folder, default signal handling, and no file descriptors but 0 to 2. A
 * path without '/' is looked up on PATH. The child is reaped in the background, so it never lingers
 * as a zombie.
 * @param pPid receives the child's process id when given (for callers that watch the child; the id
 *        may be reused once the child has ended and been reaped).
 * @return false when the program could not be started (missing, not executable, ...).
 */
bool StartProgram(const std::string& path, pid_t* pPid = nullptr);

/**
 * As StartProgram, with the arguments after the path (argv[1] and on), each passed on as it is:
 * no shell sees them, so spaces, quotes and other characters reach the program unchanged.
 */
bool StartProgramWithArguments(const std::string& path, const std::vector<std::string>& arguments,
                               pid_t* pPid = nullptr);

/**
 * As StartProgram, then waits without a time limit until the program has ended. The exit status is
 * not looked at. @return false when the program could not be started.
 */
bool RunProgramAndWait(const std::string& path);

/**
 * As RunProgramAndWait for the program open (for reading) at fd: exactly that file runs, even if
 * its name has been changed to lead elsewhere meanwhile. name becomes argv[0]; the program finds
 * its own file open as descriptor 3, where a script's interpreter reads it from.
 */
bool RunProgramFileAndWait(int fd, const std::string& name);
/** The absolute path of the running program's file; empty when it cannot be read. */
std::string GetOwnExecutablePath();

} // namespace ovt::platform
