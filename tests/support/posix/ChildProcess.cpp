/*
 * Runs a child process with its standard input and output on pipes, using fork and exec. Start
 * sets up the pipes and the process id; ReadMore fills m_buffer from the output, and Wait,
 * IsRunning and Kill each collect the ended child and set m_pid to -1. That value marks "no child"
 * for all of them, because the system may give a collected id to another process.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ovt::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as "wait for ever".
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

CChildProcess::~CChildProcess()
{
    if (m_pid > 0)
        Kill(SIGKILL);
    if (m_stdin >= 0)
        close(m_stdin);
    if (m_stdout >= 0)
        close(m_stdout);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::string& stderrPath)
{
    int in[2], out[2], status[2];
    // Close-on-exec keeps the pipe ends out of the new program; dup2 below makes copies without
    // that flag, so the child keeps just its standard streams.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (!stderrPath.empty()) {
            const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (err >= 0)
                dup2(err, 2);
        }
        execvp(args[0], args.data());
        // Reached only when execvp failed; the error number goes to the parent through the status
        // pipe.
        const int error = errno;
        (void)!write(status[1], &error, sizeof error);
        // Not exit, which would run the test program's own exit handlers and flush its buffers a
        // second time in the copy.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // Must come before the read below: while the parent held a write end itself, the pipe would
    // never report its end.
    close(status[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    int error = 0;
    // A successful exec closes the child's status end, so read returns 0; a failed one delivers
    // the error number, so read returns its size and the start counts as failed.
    const bool started = m_pid > 0 && read(status[0], &error, sizeof error) == 0;
    close(status[0]);
    if (!started && m_pid > 0) {
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    return started;
}

bool CChildProcess::IsRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // Collecting the child here uses up its status, so a later Wait returns nullopt.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool CChildProcess::WriteLine(const std::string& line)
{
    const std::string data = line + "\n";
    return m_stdin >= 0 && write(m_stdin, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void CChildProcess::CloseInput()
{
    if (m_stdin >= 0)
        close(m_stdin);
    m_stdin = -1;
}

bool CChildProcess::ReadMore(Clock::time_point deadline)
{
    pollfd pfd{m_stdout, POLLIN, 0};
    if (m_stdout < 0 || poll(&pfd, 1, RemainingMs(deadline)) <= 0)
        return false;
    char chunk[4096];
    const ssize_t got = read(m_stdout, chunk, sizeof chunk);
    // Zero is the end of the output; the caller gets the same false for it as for a time-out or an
    // error.
    if (got <= 0)
        return false;
    m_buffer.append(chunk, static_cast<size_t>(got));
    return true;
}

std::optional<int> CChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        // Test-side only: a child's end cannot be waited on with a time-out otherwise.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void CChildProcess::Kill(int signal)
{
    // Also keeps -1 away from kill, which would send the signal to every process it may reach.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, signal);
    // Has no time-out, so the signal must be one that really ends the child.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

int ExitCode(const std::optional<int>& status)
{
    if (!status)
        return -1;
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

} // namespace ovt::test
