/*
 * Lets a Windows test program use an FTP server that a broker outside it runs, by text requests
 * over a loopback TCP connection. The constructor opens a CChannel and asks for a server, and
 * later requests on that channel carry the id it got. An answer is a line that begins with "ok" or
 * "error", taken apart by IsOk, Words and Reason. Requests and answers share one connection
 * without a lock, so the calls on one object must not overlap.
 */
#include "tests/support/win32/FtpBroker.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#include <winsock2.h>
#include <ws2tcpip.h>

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
    // The whole value must be a port number: "2121" passes, while "21x" stops at the x, and "0"
    // and "70000" are out of range.
    if (*end || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(port);
}

/** Text as the broker's arguments travel: hex, "-" for an empty one. */
std::string Hex(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    // An empty word would vanish between the blanks of a request and move the later arguments one
    // place forward.
    if (text.empty())
        return "-";
    std::string hex;
    for (const char c : text) {
        // Without the cast, a byte above 0x7F could be negative and would index outside the
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        // The letter a is 0x61: the upper half gives 6, the lower half 1. The result holds no
        // blank or line break, which would break up a request.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// Takes lower-case letters only, as Hex writes them; -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string Unhex(std::string_view hex)
{
    std::string text;
    // Two digits make one byte: "6f6b" gives 6 * 16 + 15 = 111 and 6 * 16 + 11 = 107, the text
    // "ok". A lone "-" skips the loop and gives an empty text.
    for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        text += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
    return text;
}

} // namespace

/** One TCP connection to the broker: a request line out, an answer line back. */
class CBrokeredFtpServer::CChannel
{
public:
    CChannel()
    {
        WSADATA data{};
        // Winsock counts its start-ups, so each channel can start it for itself as long as the
        // destructor pairs every success with one WSACleanup.
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        const auto port = BrokerPort();
        if (!m_bStarted || !port)
            return;
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(*port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket != INVALID_SOCKET &&
            connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            closesocket(m_socket);
            // A failed connection leaves the same state as no broker at all, which is what IsOpen
            // tests.
            m_socket = INVALID_SOCKET;
        }
    }
    ~CChannel()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        if (m_bStarted)
            WSACleanup();
    }
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    bool IsOpen() const { return m_socket != INVALID_SOCKET; }

    /** Sends a request (with a body of bytes after it) and reads the answer's first line. */
    std::string Ask(const std::string& request, std::string_view body = {})
    {
        // A send on a channel that never opened fails too and ends here. The text is put in hex
        // behind "error", the form in which Reason expects a refusal of the broker.
        if (!SendAll(request + "\n") || !SendAll(body))
            return "error " + Hex("the broker cannot be reached");
        return ReadLine();
    }

    std::string ReadLine()
    {
        for (;;) {
            const std::size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                // One recv may bring several lines or part of one; what follows the line break
                // stays in m_pending for the next call.
                m_pending.erase(0, end + 1);
                return line;
            }
            char buffer[4096];
            const int received = recv(m_socket, buffer, sizeof buffer, 0);
            if (received <= 0)
                return "error " + Hex("the broker closed the connection");
            m_pending.append(buffer, static_cast<std::size_t>(received));
        }
    }

private:
    bool SendAll(std::string_view data)
    {
        while (!data.empty()) {
            // send takes its length as an int and may accept less than it is given, so at most 1
            // MiB (1 << 20 bytes) is offered at a time and only the part sent is dropped.
            const int sent = send(m_socket, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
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

bool IsOk(const std::string& answer)
{
    // The blank is part of the test, so a longer word that merely starts with "ok" does not pass.
    return answer == "ok" || answer.starts_with("ok ");
}

/** The words after "ok"; the reason after "error", made readable. */
std::vector<std::string> Words(const std::string& answer)
{
    std::istringstream stream(answer);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    // Drops the status word: "ok 7" gives the one word "7", "error 6e6f" gives "6e6f", which
    // Reason turns into "no".
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

std::string Reason(const std::string& answer)
{
    const auto words = Words(answer);
    // An answer without a second word is handed on as it came, so that the caller still has
    // something to show.
    return words.empty() ? answer : Unhex(words.front());
}

} // namespace

CBrokeredFtpServer::CBrokeredFtpServer(SBrokeredServerOptions options)
    : m_options(std::move(options)), m_pChannel(std::make_unique<CChannel>())
{
    // The constructor reports no failure itself: m_strServer stays empty, file calls then return
    // false, and Start can say why.
    if (!m_pChannel->IsOpen())
        return;
    const std::string answer = m_pChannel->Ask("create");
    if (IsOk(answer) && !Words(answer).empty())
        m_strServer = Words(answer).front();
}

CBrokeredFtpServer::~CBrokeredFtpServer()
{
    // The channel is a member, so it is still open here and closes only after this request.
    Kill();
}

bool CBrokeredFtpServer::IsAvailable(std::string* pReason)
{
    // Connects for a moment with a temporary channel, since the variable alone does not show that
    // the broker answers.
    if (BrokerPort() && CChannel().IsOpen())
        return true;
    if (pReason)
        *pReason = std::string("no FTP broker around this program (") + kBrokerVariable +
                   "): run it through tests/support/ftp_broker.py";
    return false;
}

bool CBrokeredFtpServer::IsAvailable(EFtpServerKind kind, std::string* pReason)
{
    if (!IsAvailable(pReason))
        return false;
    // Asks on a connection of its own, so no server has to be created to learn whether a kind can
    // run.
    const std::string answer = CChannel().Ask(std::string("available ") + FtpServerKindName(kind));
    if (IsOk(answer))
        return true;
    if (pReason)
        *pReason = std::string(FtpServerKindName(kind)) + ": " + Reason(answer);
    return false;
}

bool CBrokeredFtpServer::WriteFile(const std::string& relative, const std::string& content)
{
    // The size goes into the request line because the content follows it as raw bytes, line breaks
    // included, and has no end mark.
    return !m_strServer.empty() &&
           IsOk(m_pChannel->Ask("write " + m_strServer + " " + Hex(relative) + " " + std::to_string(content.size()),
                                content));
}

bool CBrokeredFtpServer::MakeFolder(const std::string& relative)
{
    return !m_strServer.empty() && IsOk(m_pChannel->Ask("folder " + m_strServer + " " + Hex(relative)));
}

bool CBrokeredFtpServer::Start(std::string* pError)
{
    std::string reason;
    if (m_strServer.empty() && !IsAvailable(&reason)) {
        // A missing broker is reported in its own words, before anything is asked of the channel.
        if (pError)
            *pError = reason;
        return false;
    }
    const std::string answer =
        m_pChannel->Ask("start " + m_strServer + " " + FtpServerKindName(m_options.kind) + " " +
                        (m_options.bAnonymous ? "1 " : "0 ") +
                        Hex(m_options.strUser) + " " + Hex(m_options.strPassword) + " " +
                        std::to_string(m_options.nThrottleBytesPerSecond));
    const auto words = Words(answer);
    if (!IsOk(answer) || words.empty()) {
        if (pError)
            *pError = Reason(answer);
        return false;
    }
    // The first word after "ok" is the port, which Address needs; before a successful Start the
    // address is of no use.
    m_nPort = std::atoi(words.front().c_str());
    return true;
}

void CBrokeredFtpServer::Kill()
{
    // The answer is not looked at, and the id is kept, so the destructor asks once more even after
    // an explicit Kill.
    if (!m_strServer.empty())
        m_pChannel->Ask("kill " + m_strServer);
}

void CBrokeredFtpServer::Pause()
{
    if (!m_strServer.empty())
        m_pChannel->Ask("pause " + m_strServer);
}

void CBrokeredFtpServer::Resume()
{
    if (!m_strServer.empty())
        m_pChannel->Ask("resume " + m_strServer);
}

std::string CBrokeredFtpServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_nPort);
}

CBrokeredFtpServer::SLog CBrokeredFtpServer::ReadLog() const
{
    SLog log;
    if (m_strServer.empty())
        return log;
    const std::string answer = m_pChannel->Ask("log " + m_strServer);
    const auto words = Words(answer);
    // Both numbers are needed, so a shorter answer gives an empty log, just like a refusal.
    if (!IsOk(answer) || words.size() < 2)
        return log;
    log.nConnections = std::atoi(words[0].c_str());
    // After "ok 2 3" (two connections, three commands) three more lines follow, one command in hex
    // on each. All of them must be read here, or the next request would take a left-over line for
    // its answer.
    const int count = std::atoi(words[1].c_str());
    for (int i = 0; i < count; ++i)
        log.commands.push_back(Unhex(m_pChannel->ReadLine()));
    return log;
}

int CBrokeredFtpServer::ControlConnections() const
{
    // Fetches the whole log anew, so this number and a separate call of Commands may show
    // different moments.
    return ReadLog().nConnections;
}

std::vector<std::string> CBrokeredFtpServer::Commands() const
{
    return ReadLog().commands;
}

} // namespace ovt::test
