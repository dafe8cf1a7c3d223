#include "tests/support/ChildProcess.h"

#include <thread>
#include <utility>
#include <winsock2.h>

namespace ovt::test {

namespace {

using Clock = std::chrono::steady_clock;

void CloseIfOpen(void*& handle)
{
    if (handle)
        CloseHandle(std::exchange(handle, nullptr));
}

/** The arguments as one command line, each in quotes. The tests start their own helpers, whose
 *  arguments hold no quotes and end in no backslash, so plain quotes keep every one whole. */
std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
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
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

/** Where the child's errors go: the file, or the test's own standard error; inherited. */
HANDLE ErrorOutput(const std::string& stderrPath)
{
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!stderrPath.empty())
        return CreateFileA(stderrPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    startup.hStdError = childErr == INVALID_HANDLE_VALUE ? nullptr : childErr;
    PROCESS_INFORMATION info{};
    std::string commandLine = CommandLine(argv);
    const bool bStarted =
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (startup.hStdError)
        CloseHandle(startup.hStdError);
    if (!bStarted)
        return false;
    CloseHandle(info.hThread);
    m_hProcess = info.hProcess;
    m_pid = static_cast<pid_t>(info.dwProcessId);
    return true;
}

bool CChildProcess::IsRunning()
{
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

std::optional<std::string> CChildProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (line.ends_with('\r'))
                line.pop_back();
            return line;
        }
        // An anonymous pipe cannot be waited on: look for bytes every few milliseconds.
        DWORD available = 0;
        if (!m_hStdout || !PeekNamedPipe(m_hStdout, nullptr, 0, nullptr, &available, nullptr))
            return std::nullopt;
        if (available == 0) {
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(m_hStdout, chunk, sizeof chunk, &got, nullptr) || got == 0)
            return std::nullopt;
        m_buffer.append(chunk, got);
    }
}

std::optional<int> CChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (!m_hProcess)
        return std::nullopt;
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
    TerminateProcess(m_hProcess, 1);
    WaitForSingleObject(m_hProcess, INFINITE);
    CloseIfOpen(m_hProcess);
    m_pid = -1;
}

int ExitCode(const std::optional<int>& status)
{
    return status.value_or(-1);
}

namespace {

/** Winsock, started for the calls below and never stopped: the tests end with the process. */
bool StartWinsock()
{
    static const bool bStarted = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return bStarted;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int FindFreePort()
{
    if (!StartWinsock())
        return 0;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    int length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    closesocket(s);
    return port;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout)
{
    if (!StartWinsock())
        return false;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = Loopback(port);
        const bool bConnected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        closesocket(s);
        if (bConnected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace ovt::test
