#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/FtpListing.h"

namespace ovt::platform {

/**
 * FTP client layer: an Internet session and FTP connections made from it. One connection keeps
 * one control connection, reused for every directory change, listing and download. Every call
 * blocks, and every wait is bounded: connecting times out after 30 s, a transfer or server answer
 * that stalls (below 1 byte/s for 60 s) is aborted, a listing has an overall time and size bound
 * and a download one proportional to its size, so a dead or hostile server can never hang the
 * caller. While a call waits, the connection's idle callback runs every few milliseconds and may
 * cancel it. A connection is used by one thread at a time.
 *
 * The connection's rules are the same on both systems (FtpConnection.cpp); each system gives only
 * the transport that talks to the server (FtpTransport.h): libcurl on Linux, WinINet's FTP on
 * Windows, with the same behaviour where WinINet allows: WinINet lists with LIST and reads the
 * lines itself (under Wine a name ends at its first blank), sizes come from SIZE, and there is no
 * FTPS; WinINet's errors map onto the codes below.
 *
 * Error codes are libcurl's CURLcode values (see curl/curl.h, e.g. 6 "could not resolve host",
 * 7 "could not connect", 9 "access denied", 28 "timed out", 63 "file larger than allowed",
 * 67 "login denied"), except kFtpErrorCancelled, kFtpErrorListingTooLarge and kFtpErrorServiceClosing.
 * DescribeFtpError
 * puts any of them in plain words. The layer itself logs (category "ovt.ftp") the detail libcurl or
 * WinINet gives of every failed call.
 */

/**
 * What a connection reports to its status callback. A download reports, in this order:
 * HandleCreated, SendingRequest, RequestSent, ResponseReceived for the blocks handed to its sink,
 * and HandleClosing when it ends, successful or not. Closing the connection reports
 * HandleClosing once more; after that nothing is reported.
 */
enum class EFtpStatus
{
    HandleCreated,    ///< a download has started
    SendingRequest,   ///< the download request is about to be sent
    RequestSent,      ///< the request is going out
    ResponseReceived, ///< data arrived; reported at most and, while the server is silent, at least every 50 ms
    HandleClosing,    ///< a download has ended, or the connection is closing
};

/** The error code of a call on a closed connection, of one stopped because its connection was
 *  closed meanwhile, and of one its idle callback cancelled. */
inline constexpr long kFtpErrorCancelled = 10000;
/** The error code of a request for a file the server does not have (libcurl's). */
inline constexpr long kFtpErrorFileNotFound = 78;
/** The error code of a download that grew past the bound it was given (libcurl's). */
inline constexpr long kFtpErrorFileTooLarge = 63;
/** The error code of a listing cut off at its size bound before any entry matched. */
inline constexpr long kFtpErrorListingTooLarge = 10001;
/** The error code of a call the server ended with reply 421: it closes the control connection (too
 *  many users, a session idle too long, a shutdown). */
inline constexpr long kFtpErrorServiceClosing = 10002;

/** A failed call's error code in plain words for a log line: "connection refused", "timed out", ... */
std::string DescribeFtpError(long code);

/**
 * Status callback; value: for ResponseReceived the bytes received since the last report (0 while
 * the server is silent); 0 otherwise. It runs on the calling thread, in the middle of the call; it
 * may remove or replace itself, close the connection (the call in progress then fails with
 * kFtpErrorCancelled) and drop the last reference to it (the connection lives on until the call
 * returns).
 */
using FtpStatusCallback = std::function<void(EFtpStatus status, std::uint64_t value)>;

/**
 * Called on the calling thread at least every 50 ms while any call of a connection (connecting and
 * logging in too) waits or transfers, so the caller can keep its windows painted and notice a
 * cancel. Returning false cancels the call, which then fails with kFtpErrorCancelled.
 */
using FtpIdleCallback = std::function<bool()>;

/** Receives a download's bytes in order; returns false when it cannot keep them (the local write failed). */
using FtpSink = std::function<bool(const char* data, std::size_t length)>;

/**
 * How long a connection waits before it gives up. The defaults are the ones for real use; tests
 * shorten them to see a dead or stalled server fail quickly.
 */
struct SFtpTimeouts
{
    std::chrono::milliseconds connect{std::chrono::seconds(30)};      ///< reaching the server and logging in
    std::chrono::seconds serverResponse{60};                          ///< each answer on the control connection
    std::chrono::milliseconds activeAccept{std::chrono::seconds(30)}; ///< the server connecting back (active mode)
    std::chrono::seconds stall{60}; ///< a transfer below 1 byte/s for this long is aborted
    std::chrono::milliseconds listing{std::chrono::seconds(120)}; ///< a whole listing, however it trickles
    /// A download of at most n bytes may take transferBase + n / nMinimumRate seconds in all.
    std::chrono::milliseconds transferBase{std::chrono::seconds(120)};
    std::uint64_t nMinimumRate = 16 * 1024; ///< bytes per second; 0: no overall bound
};

class CFtpConnection : public std::enable_shared_from_this<CFtpConnection>
{
public:
    ~CFtpConnection();
    CFtpConnection(const CFtpConnection&) = delete;
    CFtpConnection& operator=(const CFtpConnection&) = delete;

    enum class EDirResult
    {
        Changed,       ///< the folder is now the current folder
        ServerRefused, ///< the server answered with an FTP error reply; the current folder stays
        Failed,        ///< anything else (connection lost, time-out, ...); the error code says what
    };
    /** Changes the current folder. The path is sent as given: absolute, or relative to the current
     *  folder (at first the login folder); an empty path keeps the current folder. Every later
     *  request goes to the folder this sets. */
    EDirResult SetCurrentDirectory(const std::string& path, long* pError = nullptr);

    /**
     * Lists the current folder (MLSD where the server's FEAT offers it, else LIST) and hands each
     * entry whose name matches mask to visit, in the server's order. The mask is matched here, by
     * MatchesMaskIgnoringCase; an empty mask matches every name. A mask may start with a folder,
     * absolute or relative to the current folder: "sub/" followed by the pattern. Names are the
     * server's bytes; lines that cannot be read are skipped and logged. The listing is bounded by
     * SFtpTimeouts::listing and by the listing reader's limits: where a bound cut it off, the
     * entries read until then count, and a log line says so.
     * @return false when the listing failed, was cancelled, or nothing matched
     * (CURLE_REMOTE_FILE_NOT_FOUND; kFtpErrorListingTooLarge where the size bound cut it off first).
     */
    bool FindFiles(const std::string& mask, const std::function<void(const SFtpEntry&)>& visit, long* pError = nullptr);

    /**
     * Downloads a file of the current folder in binary mode into sink. Memory use does not grow
     * with the file. Reports its progress to the status callback. More than
     * nMaxBytes fails at once with CURLE_FILESIZE_EXCEEDED, a sink that refuses bytes with
     * CURLE_WRITE_ERROR, and a transfer longer than transferBase + nMaxBytes / nMinimumRate with
     * CURLE_OPERATION_TIMEDOUT. The remote name is sent as its bytes are, blanks included.
     * @return false when the transfer failed or was cancelled; the sink has what arrived.
     */
    bool GetFile(const std::string& remoteName, const FtpSink& sink, std::uint64_t nMaxBytes, long* pError = nullptr);

    /** The size of a file of the current folder as the server's SIZE tells it; nullopt when the
     *  request failed (the error code says why) or the server gave none. */
    std::optional<std::uint64_t> GetFileSize(const std::string& remoteName, long* pError = nullptr);

    /** Sets or (with an empty one) removes the status callback. */
    void SetStatusCallback(FtpStatusCallback callback);
    /** Sets or (with an empty one) removes the idle callback. */
    void SetIdleCallback(FtpIdleCallback idle);

    /**
     * Closes the connection and reports HandleClosing. A call in progress fails with
     * kFtpErrorCancelled, and so does every later call. Closing twice does nothing more.
     */
    void Close();
    bool IsClosed() const;

private:
    friend class CInternetSession;
    struct SImpl;
    explicit CFtpConnection(std::unique_ptr<SImpl> impl);

    std::unique_ptr<SImpl> m_pImpl;
};

/** What InternetOpen gives: the session from which connections are made. */
class CInternetSession
{
public:
    /** Opens a session; agentName is the client's name (FTP has no command that sends it). Null
     *  when the network layer cannot start. */
    static std::unique_ptr<CInternetSession> Open(const std::string& agentName);

    /**
     * Connects to an FTP server and logs in. server is a host name or address, optionally with a
     * port ("host:port", IPv6 addresses in brackets: "[::1]:2121"); without one, port 21. It may
     * start with "ftp://" (plain FTP, as without a scheme) or "ftps://" (explicit TLS: AUTH TLS,
     * control and data connections protected, the certificate checked against the system's CA
     * store, or the file CURL_CA_BUNDLE or SSL_CERT_FILE names, and the host name verified), in
     * any letter case, and end with one "/". An empty user logs in anonymously; an empty password
     * sends none. passive chooses passive transfers (EPSV, then PASV), otherwise active ones (EPRT,
     * then PORT); with TLS, transfers are always passive (libcurl cannot do active ones there). The environment's
     * proxies are used; an http:// one tunnels (CONNECT). idle runs while this call waits and stays the connection's
     * idle callback. Null on failure; a server setting that is not one of these forms fails with CURLE_URL_MALFORMAT
     * (3) before anything is sent, and so does "ftps://" on Windows.
     */
    std::shared_ptr<CFtpConnection> Connect(const std::string& server, const std::string& user,
                                            const std::string& password, bool passive, long* pError = nullptr,
                                            const SFtpTimeouts& timeouts = {}, FtpIdleCallback idle = {});

private:
    explicit CInternetSession(std::string agentName) : m_strAgentName(std::move(agentName)) {}

    std::string m_strAgentName;
};

} // namespace ovt::platform
