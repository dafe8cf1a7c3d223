#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ovt::platform {

/**
 * FTP client layer over libcurl: an Internet session and FTP connections made from it. One
 * connection keeps one libcurl handle, so its control connection is reused for every directory
 * change, listing and download. Every call blocks; connecting times out after 30 s and a transfer
 * or server answer that stalls (below 1 byte/s for 60 s) is aborted, so a dead server can never
 * hang the caller. A connection is used by one thread at a time.
 *
 * Error codes are libcurl's CURLcode values (see curl/curl.h, e.g. 6 "could not resolve host",
 * 7 "could not connect", 9 "access denied", 28 "timed out", 67 "login denied"), except
 * kFtpErrorCancelled for a transfer stopped because its connection was closed.
 */

/**
 * Status codes a connection reports to its status callback. A download reports, in this order:
 * HandleCreated, SendingRequest, RequestSent, ResponseReceived once for every block written to the
 * local file, and HandleClosing when it ends, successful or not. Closing the connection reports
 * HandleClosing once more; after that nothing is reported.
 */
inline constexpr std::uint32_t kFtpStatusSendingRequest = 30; ///< the download request is about to be sent
inline constexpr std::uint32_t kFtpStatusRequestSent = 31;    ///< the request is going out
/// data arrived: info is the number of bytes received since the last such report, as std::uint32_t;
/// reported at most and, while the server is silent (then with 0), at least every 50 ms
inline constexpr std::uint32_t kFtpStatusResponseReceived = 41;
inline constexpr std::uint32_t kFtpStatusHandleCreated = 60; ///< a download has started
inline constexpr std::uint32_t kFtpStatusHandleClosing = 70; ///< a download has ended, or the connection is closing

/** The error code of a call on a closed connection, or of one stopped because its connection was
 *  closed meanwhile. */
inline constexpr long kFtpErrorCancelled = 10000;

class CFtpConnection;

/**
 * Status callback: the connection, the context value given to the call in progress, the status
 * code, its information and the information's length in bytes. It runs on the calling thread, in
 * the middle of the call; it may remove itself, close the connection (the call in progress then
 * fails with kFtpErrorCancelled) and drop the last reference to it (the connection lives on until
 * the call returns).
 */
using FtpStatusCallback = void (*)(CFtpConnection* pConnection, std::uintptr_t context, std::uint32_t status,
                                   const void* pInfo, std::uint32_t infoLength);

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
};

/** One entry of a folder listing. */
struct SFtpEntry
{
    std::string name;
    bool bDirectory = false;
    std::uint64_t nSize = 0;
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
     * Lists the entries of the current folder whose names match mask ('*' any run of bytes, '?' one
     * byte, everything else itself, letter case counting; an empty mask matches every name) and
     * hands each to visit in the server's order, without downloading anything. A mask may start
     * with a folder, absolute or relative to the current folder: "sub/" followed by the pattern.
     * @return false when the listing failed or nothing matched (CURLE_REMOTE_FILE_NOT_FOUND).
     */
    bool FindFiles(const std::string& mask, const std::function<void(const SFtpEntry&)>& visit, long* pError = nullptr);

    /**
     * Downloads a file of the current folder in binary mode to localPath, which is created with mode
     * 0600 or overwritten once the server starts sending (a missing remote file leaves it alone).
     * Memory use does not grow with the file. Reports its progress to the status callback with the
     * given context. @return false when the transfer failed or was cancelled; what arrived stays
     * in the file.
     */
    bool GetFile(const std::string& remoteName, const std::string& localPath, std::uintptr_t context,
                 long* pError = nullptr);

    /** Sets or (with null) removes the status callback. */
    void SetStatusCallback(FtpStatusCallback callback);

    /**
     * Closes the connection and reports HandleClosing (with the context of the call in progress, or
     * 0). A call in progress fails with kFtpErrorCancelled, and so does every later call. Closing
     * twice does nothing more.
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
     * port ("host:port", IPv6 addresses in brackets: "[::1]:2121"); without one, port 21. An empty
     * user logs in anonymously; an empty password sends none. passive chooses passive transfers
     * (EPSV, then PASV), otherwise active ones (EPRT, then PORT). Null on failure; a server setting that is not
     * one of these forms fails with CURLE_URL_MALFORMAT (3) before anything is sent.
     */
    std::shared_ptr<CFtpConnection> Connect(const std::string& server, const std::string& user,
                                            const std::string& password, bool passive, long* pError = nullptr,
                                            const SFtpTimeouts& timeouts = {});

private:
    explicit CInternetSession(std::string agentName) : m_strAgentName(std::move(agentName)) {}

    std::string m_strAgentName;
};

} // namespace ovt::platform
