/*
 * Runs a test's FTP server through requests to a broker, sent over one loopback TCP connection
 * that the object holds for its whole life. The constructor connects and asks for a server; the
 * word it gets back, m_strServer, names that server in later requests, and while it is empty,
 * files, folders, faults and the log are refused without sending. A request is one line, and its
 * answer starts with "ok" or "error". Paths, options and reasons travel as hex, so that spaces and
 * line ends in them cannot break a line. Requests and answers take turns on the connection, so
 * each answer must be read to its end before the next request.
 */
#include "tests/support/FtpServer.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#include <winsock2.h>
#include <ws2tcpip.h>

// The Windows side of CFtpServer: the FTP broker around this program (tests/support/ftp_broker.py)
// runs the server on the Linux side and answers for it.

namespace ovt::test {

namespace {

constexpr const char* kBrokerVariable = "OVT_FTP_BROKER";

/** The port the broker around this program listens on; nullopt without one. */
std::optional<unsigned short> BrokerPort()
{
    const char* value = std::getenv(kBrokerVariable);
    if (!value || !*value)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long port = std::strtoul(value, &end, 10);
    // Text after the number makes the value invalid, so "5000x" gives no port. The range check
    // keeps the cast below from cutting a larger number down to some other port; it also catches
    // strtoul's overflow result.
    if (*end || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(port);
}

/** Text as the broker's arguments travel: hex, "-" for an empty one. */
std::string Hex(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    // An empty word would vanish between two spaces and shift the words after it. Hex digits never
    // produce "-", so the two cannot be confused.
    if (text.empty())
        return "-";
    std::string hex;
    for (const char c : text) {
        // A plain char may be negative, and shifting it would give an index outside the digits.
        // Byte 0xE9 becomes "e9".
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// Knows only the lower-case digits that Hex writes; any other character gives -1.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reverses Hex, two digits to a byte: "4f4b" gives "OK", and "-" gives empty text. A last digit
// without a partner is dropped.
std::string Unhex(std::string_view hex)
{
    std::string text;
    for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        text += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
    return text;
}

} // namespace

/** One TCP connection to the broker: a request line out, an answer line back. */
class CFtpServer::CBrokerChannel
{
public:
    CBrokerChannel()
    {
        WSADATA data{};
        // Remembered because WSACleanup may only be called for a WSAStartup that succeeded.
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        const auto port = BrokerPort();
        if (!m_bStarted || !port)
            return;
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(*port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect also resets the handle, so that IsOpen alone tells whether there is a
        // connection.
        if (m_socket != INVALID_SOCKET &&
            connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            closesocket(m_socket);
            m_socket = INVALID_SOCKET;
        }
    }
    ~CBrokerChannel()
    {
        // The socket goes first, since the last WSACleanup ends Winsock for the process.
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        if (m_bStarted)
            WSACleanup();
    }
    CBrokerChannel(const CBrokerChannel&) = delete;
    CBrokerChannel& operator=(const CBrokerChannel&) = delete;

    bool IsOpen() const { return m_socket != INVALID_SOCKET; }

    /** Sends a request (with a body of bytes after it) and reads the answer's first line. */
    std::string Ask(const std::string& request, std::string_view body = {})
    {
        // A failed send is reported in the broker's own form, "error" and a hex reason, so callers
        // handle it with IsOk and Reason like a refusal. This also covers a channel that never
        // connected, because send fails on its invalid socket.
        if (!SendAll(request + "\n") || !SendAll(body))
            return "error " + Hex("the broker cannot be reached");
        return ReadLine();
    }

    // TCP keeps no line boundaries: one recv may bring half a line or several. What follows the
    // first line end stays in m_pending, so if "ok 2" and the first log line arrive together, this
    // call returns "ok 2" and the next one the log line.
    std::string ReadLine()
    {
        for (;;) {
            const std::size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            char buffer[4096];
            const int received = recv(m_socket, buffer, sizeof buffer, 0);
            // Zero means that the other side closed, a negative value that recv failed. Neither
            // can complete the line, so waiting on would never end.
            if (received <= 0)
                return "error " + Hex("the broker closed the connection");
            m_pending.append(buffer, static_cast<std::size_t>(received));
        }
    }

private:
    bool SendAll(std::string_view data)
    {
        while (!data.empty()) {
            // One send may take only part of the data, so the loop goes on with the rest. Pieces
            // of at most 1 MiB keep the length within an int; an empty body sends nothing and
            // succeeds.
            const int sent =
                send(m_socket, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
            if (sent <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    bool m_bStarted = false;
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_pending;
};

namespace {

// The space matters: "ok 2121" passes, while a longer word that merely begins with "ok" does not.
bool IsOk(const std::string& answer)
{
    return answer == "ok" || answer.starts_with("ok ");
}

/** The words after "ok"; the reason after "error", made readable. */
std::vector<std::string> Words(const std::string& answer)
{
    std::istringstream stream(answer);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

// "error 6e6f" gives "no". An answer without a second word is returned as it is, so the caller
// still has something to show.
std::string Reason(const std::string& answer)
{
    const auto words = Words(answer);
    return words.empty() ? answer : Unhex(words.front());
}

// Returns false in every case, so that a caller can store the reason and return in one statement.
bool Fail(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
    return false;
}

} // namespace

CFtpServer::CFtpServer(EFtpServerKind kind, SFtpServerOptions options)
    : m_kind(kind), m_options(std::move(options)), m_pChannel(std::make_unique<CBrokerChannel>())
{
    // Without a connection m_strServer stays empty, which is how the other methods see that there
    // is no server.
    if (!m_pChannel->IsOpen())
        return;
    const std::string answer = m_pChannel->Ask("create");
    if (IsOk(answer) && !Words(answer).empty())
        m_strServer = Words(answer).front();
}

CFtpServer::~CFtpServer()
{
    // The channel is still open here, because members are destroyed only after this body.
    Stop();
}

bool CFtpServer::IsAvailable(EFtpServerKind kind, std::string* pReason)
{
    // A static method has no object's channel to use, so it opens one for this question and closes
    // it on return.
    CBrokerChannel channel;
    if (!BrokerPort() || !channel.IsOpen())
        return Fail(pReason, std::string("no FTP broker around this program (") + kBrokerVariable +
                                 "): run it through tests/support/ftp_broker.py");
    const std::string answer = channel.Ask(std::string("available ") + KindName(kind));
    return IsOk(answer) || Fail(pReason, std::string(KindName(kind)) + ": " + Reason(answer));
}

bool CFtpServer::WriteFile(const std::string& relative, const std::string& content) const
{
    // The size tells where the content ends, so the content follows as raw bytes and may hold line
    // ends. For server 1, "a.txt" with 5 bytes is announced as "write 1 612e747874 5".
    return !m_strServer.empty() &&
           IsOk(m_pChannel->Ask("write " + m_strServer + " " + Hex(relative) + " " + std::to_string(content.size()),
                                content));
}

bool CFtpServer::MakeFolder(const std::string& relative) const
{
    return !m_strServer.empty() && IsOk(m_pChannel->Ask("folder " + m_strServer + " " + Hex(relative)));
}

bool CFtpServer::Start(std::string* pError)
{
    std::string reason;
    if (m_strServer.empty() && !IsAvailable(m_kind, &reason))
        return Fail(pError, reason);
    std::string request = "start " + m_strServer + " " + KindName(m_kind);
    for (const auto& option : ServerOptions())
        request += " " + Hex(option);
    const std::string answer = m_pChannel->Ask(request);
    const auto words = Words(answer);
    // An "ok" without a port counts as a failure too, since a test could not connect.
    if (!IsOk(answer) || words.empty())
        return Fail(pError, Reason(answer));
    m_nPort = std::atoi(words.front().c_str());
    return true;
}

void CFtpServer::Stop()
{
    Kill();
}

void CFtpServer::Kill()
{
    // The answer is ignored, but Ask still reads it; otherwise the next request would take it for
    // its own. m_strServer and the port keep their values.
    if (!m_strServer.empty())
        m_pChannel->Ask("kill " + m_strServer);
}

void CFtpServer::Pause()
{
    if (!m_strServer.empty())
        m_pChannel->Ask("pause " + m_strServer);
}

void CFtpServer::Resume()
{
    if (!m_strServer.empty())
        m_pChannel->Ask("resume " + m_strServer);
}

std::vector<std::string> CFtpServer::LogLines() const
{
    std::vector<std::string> lines;
    if (m_strServer.empty())
        return lines;
    const std::string answer = m_pChannel->Ask("log " + m_strServer);
    const auto words = Words(answer);
    if (!IsOk(answer) || words.empty())
        return lines;
    const int count = std::atoi(words.front().c_str());
    // The log lines follow the "ok" line without further requests. All of them must be read, or
    // the next Ask would return a leftover log line as its answer.
    for (int i = 0; i < count; ++i)
        lines.push_back(Unhex(m_pChannel->ReadLine()));
    return lines;
}

} // namespace ovt::test
