/*
 * Runs a child process with its standard input and output on anonymous pipes, through the Windows
 * API. Start creates the pipes and keeps our two ends and the process handle; ReadMore polls the
 * output into m_buffer. The process handle stands for the child until Wait or Kill has seen its
 * end and closes it, after which both do nothing more.
 */
#include "tests/support/ChildProcess.h"

#include <thread>
#include <utility>
#include <windows.h>

namespace ovt::test {

namespace {

using Clock = std::chrono::steady_clock;

void CloseIfOpen(void*& handle)
{
    // The handle is set to null as it is closed, so a second call cannot close a number the system
    // has since given to something else.
    if (handle)
        CloseHandle(std::exchange(handle, nullptr));
}

/** The arguments as one command line, each in quotes. The tests start their own helpers, whose
 *  arguments hold no quotes and end in no backslash, so plain quotes keep every one whole. */
std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    // The arguments a.exe and "x y" become "a.exe" "x y", so the blank inside the second does not
    // split it.
    for (const std::string& argument : argv)
        line += (line.empty() ? "\"" : " \"") + argument + "\"";
    return line;
}

/** A pipe whose end for the child is inherited and whose end for us is not. */
bool MakePipe(HANDLE& ours, HANDLE& childs, bool bChildReads)
{
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherited, 0))
        return false;
    ours = bChildReads ? write : read;
    childs = bChildReads ? read : write;
    // If the child inherited our end of its input as well, it would hold that pipe open itself and
    // never see the end of its input after CloseInput.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

/** Where the child's errors go: the file, or the test's own standard error; inherited. */
HANDLE ErrorOutput(const std::string& stderrPath)
{
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // FILE_APPEND_DATA with OPEN_ALWAYS adds to the end of an existing file, so several children
    // can write to one log in turn.
    if (!stderrPath.empty())
        return CreateFileA(stderrPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A duplicate, because the original may not be inheritable and because Start closes the handle
    // it gets.
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &duplicate, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return duplicate;
}

} // namespace

CChildProcess::~CChildProcess()
{
    Kill();
    CloseIfOpen(m_hStdin);
    CloseIfOpen(m_hStdout);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::string& stderrPath)
{
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    if (!MakePipe(m_hStdin, childIn, true) || !MakePipe(m_hStdout, childOut, false))
        return false;
    HANDLE childErr = ErrorOutput(stderrPath);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, DuplicateHandle's failure arrives as
    // null; both become null here, so the close below needs one test only.
    startup.hStdError = childErr == INVALID_HANDLE_VALUE ? nullptr : childErr;
    PROCESS_INFORMATION info{};
    // A named string, because CreateProcessA takes a pointer to writable characters.
    std::string commandLine = CommandLine(argv);
    const bool bStarted =
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    // The child has its own copies now. If ours stayed open, the output pipe would never break
    // when the child ends, and ReadMore would see a time-out instead of the end.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (startup.hStdError)
        CloseHandle(startup.hStdError);
    if (!bStarted)
        return false;
    // Only the process handle is needed from here on.
    CloseHandle(info.hThread);
    m_hProcess = info.hProcess;
    m_pid = static_cast<pid_t>(info.dwProcessId);
    return true;
}

bool CChildProcess::IsRunning()
{
    // Leaves the handle open, so a Wait after the child's end still gets the exit code.
    return m_hProcess && WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT;
}

bool CChildProcess::WriteLine(const std::string& line)
{
    const std::string data = line + "\n";
    DWORD written = 0;
    return m_hStdin && WriteFile(m_hStdin, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size();
}

void CChildProcess::CloseInput()
{
    CloseIfOpen(m_hStdin);
}

bool CChildProcess::ReadMore(Clock::time_point deadline)
{
    // An anonymous pipe cannot be waited on: look for bytes every few milliseconds.
    DWORD available = 0;
    // Ends when bytes are there, or when the peek fails because the child's end is closed and the
    // pipe is empty; available is still 0 then, and the check below returns false.
    while (m_hStdout && PeekNamedPipe(m_hStdout, nullptr, 0, nullptr, &available, nullptr) && available == 0) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char chunk[4096];
    DWORD got = 0;
    // With bytes known to be waiting, ReadFile returns at once with what there is, up to the size
    // of the chunk.
    if (available == 0 || !ReadFile(m_hStdout, chunk, sizeof chunk, &got, nullptr) || got == 0)
        return false;
    m_buffer.append(chunk, got);
    return true;
}

std::optional<int> CChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (!m_hProcess)
        return std::nullopt;
    // After a time-out the handle stays, so the caller can wait again or kill the child.
    if (WaitForSingleObject(m_hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_hProcess, &code);
    CloseIfOpen(m_hProcess);
    m_pid = -1;
    return static_cast<int>(code);
}

void CChildProcess::Kill(int)
{
    if (!m_hProcess)
        return;
    // Windows has no signals to pass on, so the argument is ignored and the child ends with exit
    // code 1, without any chance to clean up.
    TerminateProcess(m_hProcess, 1);
    // TerminateProcess only begins the end; after this wait the child's files and pipe ends are
    // closed.
    WaitForSingleObject(m_hProcess, INFINITE);
    CloseIfOpen(m_hProcess);
    m_pid = -1;
}

int ExitCode(const std::optional<int>& status)
{
    // Wait already returns the plain exit code here, so nothing has to be decoded; -1 stands for a
    // child that did not end in time.
    return status.value_or(-1);
}

} // namespace ovt::test
