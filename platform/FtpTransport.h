#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Ftp.h"
#include "platform/FtpCommon.h"
#include "platform/FtpListing.h"

// What each system gives an FTP connection: the requests to the server, over libcurl
// (posix/FtpTransport.cpp) or WinINet (win32/FtpTransport.cpp). Everything else a connection does
// (which call may start, the order of its steps and status reports, the bounds of a listing or a
// download, where a call is cancelled and which error code says why) is CFtpConnection's, the same
// on both systems.

namespace ovt::platform {

/** What a request of a transport calls on the calling thread while it runs. */
class IFtpRequest
{
public:
    /** Called at least every 10 ms while the request waits on the server or transfers: false ends
     *  the request at once (the connection knows why, and gives the error code for it). */
    virtual bool KeepWaiting() = 0;

protected:
    ~IFtpRequest() = default;
};

/** A listing in progress, which takes what the server lists. Either call returns false when the
 *  listing is to stop. */
class IFtpListingSink : public IFtpRequest
{
public:
    /** The listing's bytes as the server sent them, in the transport's ListingFormat. */
    virtual bool TakeLines(const char* data, std::size_t length) = 0;
    /** An entry the system's own FTP client read from the listing. */
    virtual bool TakeEntry(const SFtpEntry& entry) = 0;

protected:
    ~IFtpListingSink() = default;
};

/** A download in progress, which takes the file. Either call returns false when the download is
 *  to stop. */
class IFtpDownloadSink : public IFtpRequest
{
public:
    /** The request for the file is going out. */
    virtual bool RequestSent() = 0;
    /** The next bytes of the file. */
    virtual bool TakeBlock(const char* data, std::size_t length) = 0;

protected:
    ~IFtpDownloadSink() = default;
};

/** What a transport needs to log in. */
struct SFtpLogin
{
    SServerAddress address;
    std::string strUser;     ///< empty: anonymous
    std::string strPassword; ///< empty: none is sent
    bool bPassive = true;
    SFtpTimeouts timeouts;
    std::string strAgentName; ///< the client's name, where the system's network layer asks for one
};

/**
 * The requests of one FTP login. Each blocks until it ends and returns an error code
 * (kFtpErrorNone on success); a request that KeepWaiting ended returns any code, which the
 * connection replaces with its own. Names and folders are sent as they are; the transport keeps
 * the current folder, relative to which they are meant.
 */
class IFtpTransport
{
public:
    virtual ~IFtpTransport() = default;

    /** Logs in, so that a wrong server, port or account fails here rather than later. */
    virtual long LogIn(IFtpRequest& request) = 0;
    /** Makes path (absolute, or relative to the current folder) the current folder; an empty path
     *  keeps it. A refused change leaves the current folder as it was. */
    virtual long ChangeFolder(const std::string& path, IFtpRequest& request) = 0;
    /** Lists folder (absolute, or relative to the current folder; empty: the current folder). */
    virtual long List(const std::string& folder, IFtpListingSink& sink) = 0;
    /** Downloads name in binary mode; where the server announces more than nMaxBytes, the
     *  transport may fail with kFtpErrorFileTooLarge before the first byte. */
    virtual long Fetch(const std::string& name, std::uint64_t nMaxBytes, IFtpDownloadSink& sink) = 0;
    /** Asks for the size of name: none, with kFtpErrorNone, where the server gives none. */
    virtual long Size(const std::string& name, IFtpRequest& request, std::optional<std::uint64_t>& size) = 0;
    /** Ends the login; no request follows. */
    virtual void Close() = 0;

    /** How the listing's lines that TakeLines gets read. */
    virtual EListingFormat ListingFormat() const = 0;
    /** Whether transfers are passive (they may be, although active ones were asked for). */
    virtual bool IsPassive() const = 0;
    /** The server's last reply code, 0 where there is none. */
    virtual long LastReply() const = 0;
    /** The transport's own words on the last failure, for the log. */
    virtual std::string FailureDetail() const = 0;
};

/** An error code in words where the connection has none of its own for it (libcurl's words, or
 *  the number). */
std::string DescribeTransportError(long code);

/** Whether the system's network layer can start. */
bool CanOpenFtpTransport(const std::string& agentName);

/** The system's transport for login; null, with the error code in error, where the system cannot
 *  make such a login or its network layer fails. Nothing is sent yet. */
std::unique_ptr<IFtpTransport> MakeFtpTransport(const SFtpLogin& login, long& error);

} // namespace ovt::platform
