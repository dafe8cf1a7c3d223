// The parts of the test's child processes and ports that both systems share; starting, talking to
// and ending a child are in posix/ and win32/.
#include "tests/support/ChildProcess.h"

#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ovt::test {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr int kSocketFlags = 0;

/** Winsock, started for the calls below and never stopped: the tests end with the process. */
bool StartSockets()
{
    static const bool bStarted = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return bStarted;
}

void CloseSocket(Socket s)
{
    closesocket(s);
}
#else
using Socket = int;
constexpr int kSocketFlags = SOCK_CLOEXEC;

bool StartSockets()
{
    return true;
}

void CloseSocket(Socket s)
{
    close(s);
}
#endif

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::optional<std::string> CChildProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (line.ends_with('\r'))
                line.pop_back();
            return line;
        }
        if (!ReadMore(deadline))
            return std::nullopt;
    }
}

int FindFreePort()
{
    if (!StartSockets())
        return 0;
    const Socket s = socket(AF_INET, SOCK_STREAM | kSocketFlags, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    CloseSocket(s);
    return port;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout)
{
    if (!StartSockets())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const Socket s = socket(AF_INET, SOCK_STREAM | kSocketFlags, 0);
        const sockaddr_in address = Loopback(port);
        const bool bConnected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        CloseSocket(s);
        if (bConnected)
            return true;
        // Nothing tells when another process starts listening: try again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace ovt::test
