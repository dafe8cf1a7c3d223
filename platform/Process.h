#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace ovt::platform {

#ifdef _WIN32
using ProcessId = std::uint32_t; ///< the system's process id (a DWORD)
#else
using ProcessId = pid_t;
#endif

/**
 * Starts the program at path with the path as its only argument (argv[0]), the caller's
 * environment and working folder, default signal handling, and no file descriptors but 0 to 2. A
 * path without '/' is looked up on PATH. The child is reaped in the background, so it never lingers
 * as a zombie. On Windows the command line is the quoted path (the system looks a bare name up as
 * it does for every command line), no handle is inherited and the child's handles are closed at
 * once.
 * @param pPid receives the child's process id when given (for callers that watch the child; the id
 *        may be reused once the child has ended and been reaped).
 * @return false when the program could not be started (missing, not executable, ...).
 */
bool StartProgram(const std::string& path, ProcessId* pPid = nullptr);

/**
 * As StartProgram, with the arguments after the path (argv[1] and on), each passed on as it is:
 * no shell sees them, so spaces, quotes and other characters reach the program unchanged. (On
 * Windows they are quoted into the command line by the rules the C runtime's reader undoes.)
 */
bool StartProgramWithArguments(const std::string& path, const std::vector<std::string>& arguments,
                               ProcessId* pPid = nullptr);

/** How a program that was waited for ended. */
struct SProgramEnd
{
    /** What the program returned (on Linux the low eight bits of it, as the system keeps them). */
    std::uint32_t nExitCode = 0;
    /** Linux: the signal that ended the program, 0 when it returned by itself; always 0 on Windows. */
    int nSignal = 0;
};

/**
 * As StartProgram, then waits without a time limit until the program has ended. On Windows the
 * program is started as the desktop starts a program the user opens (ShellExecuteExW), so one whose
 * manifest asks for elevation gets the system's prompt; the file runs as a program whatever its
 * name, never opened as a document or a folder, no error box shows, and the program gets the full
 * path of its file in the system's form (backslashes) as its name. While it waits, the calling
 * thread's windows keep getting their messages: a program that sends a message to every top-level
 * window (as installers announce a changed setting) would otherwise hang until ours answer.
 * @return how the program ended; empty when it could not be started (or, on Linux, not waited for).
 */
std::optional<SProgramEnd> RunProgramAndWait(const std::string& path);

#ifndef _WIN32
/**
 * As RunProgramAndWait for the program open (for reading) at fd: exactly that file runs, even if
 * its name has been changed to lead elsewhere meanwhile. name becomes argv[0]; the program finds
 * its own file open as descriptor 3, where a script's interpreter reads it from. (Windows has no
 * such start; CDownloadFile::RunAndWait runs a downloaded file on both systems.)
 */
std::optional<SProgramEnd> RunProgramFileAndWait(int fd, const std::string& name);
#endif

/** The absolute path of the running program's file; empty when it cannot be read. */
std::string GetOwnExecutablePath();

} // namespace ovt::platform
