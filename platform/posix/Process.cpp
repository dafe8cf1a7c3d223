#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ovt::platform {

namespace {

/** Where a program started from its open file finds that file in the child. */
constexpr int kProgramFd = 3;

/** The settings every started program gets: descriptors 3 and up closed, signals unblocked and at
 *  their default actions. */
class CSpawnSettings
{
public:
    /** programFd, when given, reaches the child as descriptor kProgramFd and stays open. */
    explicit CSpawnSettings(int programFd = -1)
    {
        posix_spawn_file_actions_init(&m_actions);
        int firstClosed = 3;
        if (programFd >= 0) {
            posix_spawn_file_actions_adddup2(&m_actions, programFd, kProgramFd);
            firstClosed = kProgramFd + 1;
        }
        // Closes in the child whatever some library may have opened without O_CLOEXEC.
        posix_spawn_file_actions_addclosefrom_np(&m_actions, firstClosed);

        // A signal blocked or ignored in one of our threads must not carry over into the browser or
        // an installer.
        posix_spawnattr_init(&m_attributes);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        sigset_t allSignals;
        sigfillset(&allSignals);
        posix_spawnattr_setsigmask(&m_attributes, &noSignals);
        posix_spawnattr_setsigdefault(&m_attributes, &allSignals);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~CSpawnSettings()
    {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    CSpawnSettings(const CSpawnSettings&) = delete;
    CSpawnSettings& operator=(const CSpawnSettings&) = delete;

    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }
    const posix_spawnattr_t* Attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

/** Starts the program with the path as argv[0] and the arguments after it; glibc reports a failed
 *  exec (missing, not executable) as the result. */
bool Spawn(const std::string& path, const std::vector<std::string>& arguments, pid_t* pPid)
{
    const CSpawnSettings settings;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // posix_spawnp searches PATH only for a name without '/'; any other path is executed as given.
    return posix_spawnp(pPid, path.c_str(), settings.Actions(), settings.Attributes(), argv.data(), environ) == 0;
}

/**
 * Starts the program open at fd, whatever its name leads to by now. The exec goes through the
 * descriptor's /dev/fd name; the descriptor stays open in the program, as a script's interpreter
 * reads the script from there. argv[0] is the name the program was known by.
 */
bool SpawnFromDescriptor(int fd, const std::string& name, pid_t* pPid)
{
    const CSpawnSettings settings(fd);
    const std::string programPath = "/dev/fd/" + std::to_string(kProgramFd);
    char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
    return posix_spawn(pPid, programPath.c_str(), settings.Actions(), settings.Attributes(), argv, environ) == 0;
}

/** Waits until the child has ended and reaps it; how it ended, or nothing when it cannot be waited
 *  for (someone else reaped it). */
std::optional<SProgramEnd> WaitForEnd(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (WIFSIGNALED(status))
        return SProgramEnd{0, WTERMSIG(status)};
    return SProgramEnd{static_cast<std::uint32_t>(WEXITSTATUS(status)), 0};
}

} // namespace

bool StartProgram(const std::string& path, pid_t* pPid)
{
    return StartProgramWithArguments(path, {}, pPid);
}

bool StartProgramWithArguments(const std::string& path, const std::vector<std::string>& arguments, pid_t* pPid)
{
    pid_t pid = 0;
    if (!Spawn(path, arguments, &pid))
        return false;
    if (pPid)
        *pPid = pid;
    // A thread per child blocks in waitpid for exactly that child: no polling, and unlike a global
    // SIGCHLD setting it leaves every other wait for a child of ours intact.
    try {
        std::thread([pid] { WaitForEnd(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread to spare the child stays a zombie after its end until we exit; it was
        // started all the same.
    }
    return true;
}

std::optional<SProgramEnd> RunProgramAndWait(const std::string& path)
{
    pid_t pid = 0;
    if (!Spawn(path, {}, &pid))
        return std::nullopt;
    return WaitForEnd(pid);
}

std::optional<SProgramEnd> RunProgramFileAndWait(int fd, const std::string& name)
{
    pid_t pid = 0;
    if (!SpawnFromDescriptor(fd, name, &pid))
        return std::nullopt;
    return WaitForEnd(pid);
}

std::string GetOwnExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        // readlink truncates silently: only a result shorter than the buffer is known to be whole.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace ovt::platform
