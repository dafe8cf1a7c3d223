/*
 * Checks and converts the plain values that pass between an FTP connection and its transport:
 * server settings, ports, folders, command arguments, time bounds, error codes and log text. The
 * functions keep no state between calls, so they can be called in any order. Input travels as
 * string views that are consumed from the front, and a setting that does not fit is answered with
 * an empty optional or false instead of a repaired value. On a failure the error code is first
 * looked up in a shared table of words, then the transport is asked, and the result is logged with
 * the server's own text escaped.
 */
#include "platform/FtpCommon.h"

#include "platform/FtpTransport.h"
#include "platform/Log.h"

#if __has_include(<curl/curl.h>)
#include <curl/curl.h>
#endif

namespace ovt::platform {

#if __has_include(<curl/curl.h>)
// Where libcurl is at hand, the numbers are checked against its own.
static_assert(kFtpErrorUrlMalformat == CURLE_URL_MALFORMAT);
static_assert(kFtpErrorCouldNotResolveProxy == CURLE_COULDNT_RESOLVE_PROXY);
static_assert(kFtpErrorCouldNotResolveHost == CURLE_COULDNT_RESOLVE_HOST);
static_assert(kFtpErrorCouldNotConnect == CURLE_COULDNT_CONNECT);
static_assert(kFtpErrorWeirdServerReply == CURLE_WEIRD_SERVER_REPLY);
static_assert(kFtpErrorAccessDenied == CURLE_REMOTE_ACCESS_DENIED);
static_assert(kFtpErrorAcceptFailed == CURLE_FTP_ACCEPT_FAILED);
static_assert(kFtpErrorWeirdPassReply == CURLE_FTP_WEIRD_PASS_REPLY);
static_assert(kFtpErrorAcceptTimeout == CURLE_FTP_ACCEPT_TIMEOUT);
static_assert(kFtpErrorWeirdPasvReply == CURLE_FTP_WEIRD_PASV_REPLY);
static_assert(kFtpErrorWeird227Format == CURLE_FTP_WEIRD_227_FORMAT);
static_assert(kFtpErrorCannotGetHost == CURLE_FTP_CANT_GET_HOST);
static_assert(kFtpErrorCouldNotRetrieveFile == CURLE_FTP_COULDNT_RETR_FILE);
static_assert(kFtpErrorWriteError == CURLE_WRITE_ERROR);
static_assert(kFtpErrorOutOfMemory == CURLE_OUT_OF_MEMORY);
static_assert(kFtpErrorTimedOut == CURLE_OPERATION_TIMEDOUT);
static_assert(kFtpErrorPortFailed == CURLE_FTP_PORT_FAILED);
static_assert(kFtpErrorSslConnect == CURLE_SSL_CONNECT_ERROR);
static_assert(kFtpErrorAbortedByCallback == CURLE_ABORTED_BY_CALLBACK);
static_assert(kFtpErrorGotNothing == CURLE_GOT_NOTHING);
static_assert(kFtpErrorSendError == CURLE_SEND_ERROR);
static_assert(kFtpErrorReceiveError == CURLE_RECV_ERROR);
static_assert(kFtpErrorSslCertificateProblem == CURLE_SSL_CERTPROBLEM);
static_assert(kFtpErrorSslCipher == CURLE_SSL_CIPHER);
static_assert(kFtpErrorPeerFailedVerification == CURLE_PEER_FAILED_VERIFICATION);
static_assert(kFtpErrorFileTooLarge == CURLE_FILESIZE_EXCEEDED);
static_assert(kFtpErrorUseSslFailed == CURLE_USE_SSL_FAILED);
static_assert(kFtpErrorLoginDenied == CURLE_LOGIN_DENIED);
static_assert(kFtpErrorSslCaCertBadFile == CURLE_SSL_CACERT_BADFILE);
static_assert(kFtpErrorFileNotFound == CURLE_REMOTE_FILE_NOT_FOUND);
static_assert(kFtpErrorSslShutdownFailed == CURLE_SSL_SHUTDOWN_FAILED);
static_assert(kFtpErrorSslCrlBadFile == CURLE_SSL_CRL_BADFILE);
static_assert(kFtpErrorSslIssuerError == CURLE_SSL_ISSUER_ERROR);
static_assert(kFtpErrorSslPinnedKeyMismatch == CURLE_SSL_PINNEDPUBKEYNOTMATCH);
static_assert(kFtpErrorSslInvalidCertStatus == CURLE_SSL_INVALIDCERTSTATUS);
static_assert(kFtpErrorRecursiveCall == CURLE_RECURSIVE_API_CALL);
static_assert(kFtpErrorProxy == CURLE_PROXY);
static_assert(kFtpErrorSslClientCertificate == CURLE_SSL_CLIENTCERT);
#endif

namespace {

// Counts bytes of input, not of output: an escaped byte grows to four characters, so a logged text
// can reach 800 characters plus the closing dots.
constexpr std::size_t kLoggedLineBytes = 200;

constexpr std::string_view kDefaultPort = "21";

// Folds only A to Z and leaves other bytes as they are, so the result does not depend on the
// process locale.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Takes an unsigned char because the test for 0x80 and above could never hold for a signed char;
// the caller casts before the call.
bool IsHostNameChar(unsigned char c)
{
    // Letters, digits, '-', '.', '_' and the bytes of international names: nothing that could end
    // the host part of a URL or add a user, a path or a query to it.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c >= 0x80;
}

// Accepts decimal digits only, without sign or blanks, for 1 to 65535. Leading zeros pass within
// the length limit: "00021" is a port, "000021" is not.
bool IsPort(std::string_view text)
{
    // At most five digits keep the value at 99999 or below, so the sum in the loop cannot overflow
    // before the range is checked.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

/** Removes "ftp://" or "ftps://" (any letter case); true for the latter. */
bool TakeScheme(std::string_view& server)
{
    constexpr std::string_view kPlain = "ftp://";
    constexpr std::string_view kTls = "ftps://";
    if (StartsWithIgnoringCase(server, kTls)) {
        server.remove_prefix(kTls.size());
        return true;
    }
    if (StartsWithIgnoringCase(server, kPlain))
        server.remove_prefix(kPlain.size());
    return false;
}

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

/** Error codes that say a server could not connect back for an active-mode transfer. */
bool IsActiveDataFailure(long code, long reply)
{
    // 425 is FTP's reply for a data connection that cannot be opened. It counts whatever the error
    // code is, since the transport may report the failure under a more general one.
    return code == kFtpErrorAcceptFailed || code == kFtpErrorAcceptTimeout || code == kFtpErrorPortFailed ||
           reply == 425;
}

/** The plain words of an error code both transports give ("connection refused", ...); null for
 *  others, which the transport words in its own way. */
const char* FtpErrorWords(long code)
{
    switch (code) {
    case kFtpErrorNone:
        return "no error";
    case kFtpErrorCancelled:
    case kFtpErrorAbortedByCallback:
        return "cancelled";
    case kFtpErrorListingTooLarge:
        return "listing too large";
    case kFtpErrorServiceClosing:
        return "service not available, the server closed the connection (421)";
    case kFtpErrorUrlMalformat:
        return "server setting not understood";
    case kFtpErrorCouldNotResolveProxy:
        return "proxy name not found";
    case kFtpErrorCouldNotResolveHost:
        return "host name not found";
    case kFtpErrorCouldNotConnect:
        return "connection refused";
    case kFtpErrorWeirdServerReply:
    case kFtpErrorWeirdPassReply:
    case kFtpErrorWeird227Format:
    case kFtpErrorWeirdPasvReply:
        return "unexpected server reply";
    case kFtpErrorAccessDenied:
        return "access denied";
    case kFtpErrorAcceptFailed:
    case kFtpErrorAcceptTimeout:
    case kFtpErrorPortFailed:
    case kFtpErrorCannotGetHost:
        return "data connection failed";
    case kFtpErrorCouldNotRetrieveFile:
        return "server refused the transfer";
    case kFtpErrorWriteError:
        return "local write failed (disk full?)";
    case kFtpErrorOutOfMemory:
        return "out of memory";
    case kFtpErrorTimedOut:
        return "timed out";
    case kFtpErrorGotNothing:
        return "server closed the connection";
    case kFtpErrorSendError:
    case kFtpErrorReceiveError:
        return "connection lost";
    case kFtpErrorFileTooLarge:
        return "file larger than announced";
    case kFtpErrorLoginDenied:
        return "login refused";
    case kFtpErrorFileNotFound:
        return "file not found";
    case kFtpErrorProxy:
        return "proxy refused the connection";
    case kFtpErrorRecursiveCall:
        return "called again while busy";
    case kFtpErrorSslConnect:
    case kFtpErrorUseSslFailed:
    case kFtpErrorPeerFailedVerification:
    case kFtpErrorSslCertificateProblem:
    case kFtpErrorSslCipher:
    case kFtpErrorSslCaCertBadFile:
    case kFtpErrorSslShutdownFailed:
    case kFtpErrorSslCrlBadFile:
    case kFtpErrorSslIssuerError:
    case kFtpErrorSslPinnedKeyMismatch:
    case kFtpErrorSslInvalidCertStatus:
    case kFtpErrorSslClientCertificate:
        return "TLS failure";
    default:
        // Null makes DescribeFtpError ask the transport for its words, so a new code needs a case
        // here only if both systems should word it alike.
        return nullptr;
    }
}

} // namespace

std::string DescribeFtpError(long code)
{
    const char* words = FtpErrorWords(code);
    return words ? words : DescribeTransportError(code);
}

void LogFailedCall(const char* what, long code, long reply, std::string_view detail, bool bPassive)
{
    LogText(ELogLevel::Info, lcFtp,
            std::string(what) + " failed: " + DescribeFtpError(code) + " (error " + std::to_string(code) +
                ", last server reply " + std::to_string(reply) + "): " + Printable(detail));
    // The cancel is excluded by name because the last reply may still be a 425, which would
    // otherwise bring up the hint for a call the user ended.
    if (!bPassive && code != kFtpErrorCancelled && IsActiveDataFailure(code, reply))
        LogText(ELogLevel::Info, lcFtp,
                "the data connection of active mode could not be opened; passive mode (PassiveFTP=1) "
                "works through NAT and firewalls");
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    // Keeps the index below within text. An empty prefix matches every text.
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i]))
            return false;
    }
    return true;
}

std::optional<SServerAddress> ParseServer(std::string_view server)
{
    SServerAddress address;
    address.bTls = TakeScheme(server);
    // Has to go before the split, or the slash would end up in the host or the port. Only one is
    // removed: "host//" is refused, and so is a setting with a path.
    if (server.ends_with('/'))
        server.remove_suffix(1);
    if (server.starts_with('[')) {
        const auto close = server.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The bracket at position 0 is not the one found, so close is at least 1 and the length
        // cannot wrap below zero.
        const std::string literal(server.substr(1, close - 1));
        if (!IsIpv6Literal(literal))
            return std::nullopt;
        address.strHost = "[" + literal + "]";
        server.remove_prefix(close + 1);
    } else {
        // Without a colon find returns npos and substr takes the whole rest. An IPv6 address
        // without brackets is refused: "::1" has an empty host, and "fe80::1" leaves "::1", where
        // ":1" is no port.
        const std::string_view host = server.substr(0, server.find(':'));
        if (host.empty())
            return std::nullopt;
        for (const char c : host) {
            if (!IsHostNameChar(static_cast<unsigned char>(c)))
                return std::nullopt;
        }
        address.strHost = host;
        server.remove_prefix(host.size());
    }
    if (server.empty()) {
        address.strPort = kDefaultPort;
        return address;
    }
    // Also refuses text straight after a closing bracket, as in "[::1]x", and a colon with no
    // digits after it.
    if (!server.starts_with(':') || !IsPort(server.substr(1)))
        return std::nullopt;
    address.strPort = server.substr(1);
    return address;
}

// Joins text only: "." and ".." are not resolved. With an empty folder the path is returned as it
// is, even if relative.
std::string ResolvePath(const std::string& folder, const std::string& path)
{
    if (folder.empty() || IsAbsolute(path))
        return path;
    if (path.empty())
        return folder;
    // back() needs the check for an empty folder above. Both "/a" and "/a/" joined with "b" give
    // "/a/b", without a doubled slash.
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}

bool IsFileName(const std::string& name)
{
    return !name.empty() && name.back() != '/';
}

bool IsSafeArgument(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // end before it and a NUL in text would pass.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string Printable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string printable;
    for (const char c : text.substr(0, kLoggedLineBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so a server that sends the four characters \x0a
        // cannot be mistaken for one that sent a line feed.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            printable += c;
        } else {
            printable += "\\x";
            printable += kHex[byte >> 4];
            printable += kHex[byte & 0xF];
        }
    }
    // Marks a cut text; one of exactly 200 bytes is complete and gets no dots.
    if (text.size() > kLoggedLineBytes)
        printable += "...";
    return printable;
}

std::optional<std::chrono::milliseconds> TransferBound(const SFtpTimeouts& timeouts, std::uint64_t nMaxBytes)
{
    // A bound of centuries (no size limit) is none; it also keeps the sum below from overflowing.
    constexpr std::uint64_t kLimitSeconds = std::uint64_t{1} << 40;
    // The test for a rate of zero must come first, as it guards the division beside it.
    if (timeouts.nMinimumRate == 0 || nMaxBytes / timeouts.nMinimumRate > kLimitSeconds)
        return std::nullopt;
    // Whole seconds and the remainder are scaled apart, so nMaxBytes itself is never multiplied by
    // 1000, which could wrap for large bounds. With 2500 bytes at a rate of 1000 this is 2 * 1000
    // + 500 * 1000 / 1000 = 2500 ms.
    const std::uint64_t ms =
        nMaxBytes / timeouts.nMinimumRate * 1000 + nMaxBytes % timeouts.nMinimumRate * 1000 / timeouts.nMinimumRate;
    // The base is added on top of the time the bytes need at the minimum rate, so even a bound of
    // zero bytes leaves that much time.
    return timeouts.transferBase + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

} // namespace ovt::platform
