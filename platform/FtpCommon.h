#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Fail.h"
#include "platform/Ftp.h"

// Rules both FTP layers (libcurl on Linux, WinINet on Windows) share, so that a server setting, a
// folder, a time bound and an error read the same on both systems.

namespace ovt::platform {

// libcurl's CURLcode values that the layers hand on besides those in Ftp.h: the Linux layer gets
// them from libcurl, the Windows layer maps WinINet's errors onto them.
inline constexpr long kFtpErrorNone = 0;
inline constexpr long kFtpErrorUrlMalformat = 3;
inline constexpr long kFtpErrorCouldNotResolveProxy = 5;
inline constexpr long kFtpErrorCouldNotResolveHost = 6;
inline constexpr long kFtpErrorCouldNotConnect = 7;
inline constexpr long kFtpErrorWeirdServerReply = 8;
inline constexpr long kFtpErrorAccessDenied = 9;
inline constexpr long kFtpErrorAcceptFailed = 10;
inline constexpr long kFtpErrorWeirdPassReply = 11;
inline constexpr long kFtpErrorAcceptTimeout = 12;
inline constexpr long kFtpErrorWeirdPasvReply = 13;
inline constexpr long kFtpErrorWeird227Format = 14;
inline constexpr long kFtpErrorCannotGetHost = 15;
inline constexpr long kFtpErrorCouldNotRetrieveFile = 19;
inline constexpr long kFtpErrorWriteError = 23;
inline constexpr long kFtpErrorOutOfMemory = 27;
inline constexpr long kFtpErrorTimedOut = 28;
inline constexpr long kFtpErrorPortFailed = 30;
inline constexpr long kFtpErrorSslConnect = 35;
inline constexpr long kFtpErrorAbortedByCallback = 42;
inline constexpr long kFtpErrorGotNothing = 52;
inline constexpr long kFtpErrorSendError = 55;
inline constexpr long kFtpErrorReceiveError = 56;
inline constexpr long kFtpErrorSslCertificateProblem = 58;
inline constexpr long kFtpErrorSslCipher = 59;
inline constexpr long kFtpErrorPeerFailedVerification = 60;
inline constexpr long kFtpErrorUseSslFailed = 64;
inline constexpr long kFtpErrorLoginDenied = 67;
inline constexpr long kFtpErrorSslCaCertBadFile = 77;
inline constexpr long kFtpErrorSslShutdownFailed = 80;
inline constexpr long kFtpErrorSslCrlBadFile = 82;
inline constexpr long kFtpErrorSslIssuerError = 83;
inline constexpr long kFtpErrorSslPinnedKeyMismatch = 90;
inline constexpr long kFtpErrorSslInvalidCertStatus = 91;
inline constexpr long kFtpErrorRecursiveCall = 93;
inline constexpr long kFtpErrorProxy = 97;
inline constexpr long kFtpErrorSslClientCertificate = 98;

/** The server's reply "421 Service not available, closing control connection": it ends the session. */
inline constexpr long kFtpReplyServiceClosing = 421;

/** Logs a failed call (category "ovt.ftp"): what failed, why in plain words and as a code, the
 *  server's last reply code and the layer's own detail; where an active-mode data connection could
 *  not be opened, also that passive mode works through NAT and firewalls. */
void LogFailedCall(const char* what, long code, long reply, std::string_view detail, bool bPassive);

/** The server setting split into what a connection needs: the host (IPv6 literals in brackets),
 *  the port, and whether to log in with TLS. */
struct SServerAddress
{
    std::string strHost;
    std::string strPort;
    bool bTls = false;
};

/** "[scheme://]host[:port][/]" with host a name or "[v6]" and scheme ftp or ftps in any letter
 *  case; anything else is refused. */
std::optional<SServerAddress> ParseServer(std::string_view server);

/** Whether text is an IPv6 address in its text form; each system's layer answers with its own
 *  address parser. */
bool IsIpv6Literal(const std::string& text);

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

/** Where path leads from folder: an absolute path replaces the folder, a relative one is appended. */
std::string ResolvePath(const std::string& folder, const std::string& path);

/** A file name a request can fetch: one with a file part (not empty, not ending in '/'). */
bool IsFileName(const std::string& name);

/** Whether text can travel as the argument of an FTP command: a line end in it would start a
 *  command of its own where a client sends it as it is. */
bool IsSafeArgument(std::string_view text);

/** A server's text made safe for a log line: bounded, other bytes than printable ASCII as \xHH. */
std::string Printable(std::string_view text);

/** The overall time a download of at most nMaxBytes may take; none where it is too long to matter. */
std::optional<std::chrono::milliseconds> TransferBound(const SFtpTimeouts& timeouts, std::uint64_t nMaxBytes);

} // namespace ovt::platform
