#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ovt::test {

/**
 * A child process of a test: started with fork and exec (CreateProcessA on Windows), its standard
 * input and output connected to pipes so that the test can talk to it line by line, killed and
 * reaped when the object ends.
 */
class CChildProcess
{
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    /** Starts argv[0] (looked up on PATH when it has no '/'); stderr goes to the test's stderr, or
     *  to stderrPath when one is given. @return false when the program could not be started. */
    bool Start(const std::vector<std::string>& argv, const std::string& stderrPath = {});

    pid_t Pid() const { return m_pid; }
    bool IsRunning();

    /** Writes one line (a line feed is added) to the child's standard input. */
    bool WriteLine(const std::string& line);
    /** Reads one line of the child's standard output, without its line end (a line feed, or a
     *  carriage return and a line feed); empty on time-out or at the end of the output. */
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /** Closes the child's standard input. */
    void CloseInput();

    /** Waits for the child to end; its exit status as waitpid gives it (on Windows its exit code),
     *  or empty on time-out. */
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /** Sends the signal, then waits for the end. (Windows has no signals: the child is terminated.) */
    void Kill(int signal = 9);

private:
    /** Waits until more of the child's output has arrived and appends it to m_buffer; false at the
     *  end of the output or when the deadline passes first. */
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
#ifdef _WIN32
    void* m_hProcess = nullptr; ///< the child's process handle
    void* m_hStdin = nullptr;   ///< our end of the child's standard input
    void* m_hStdout = nullptr;  ///< our end of the child's standard output
#else
    int m_stdin = -1;
    int m_stdout = -1;
#endif
    std::string m_buffer;
};

/** The exit code in a status as waitpid gives it: the program's own, 128 + the signal that ended it,
 *  or -1 for no status (it did not end in time). On Windows the status is the exit code. */
int ExitCode(const std::optional<int>& status);

/** A TCP port on 127.0.0.1 that was free a moment ago. */
int FindFreePort();

/** Waits until something accepts connections on 127.0.0.1:port. */
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace ovt::test
