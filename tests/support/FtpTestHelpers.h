#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/Ftp.h"

// Helpers of the FTP layer's tests on both systems.

namespace ovt::test {

/** Time-outs short enough for tests that make a server fall silent on purpose. */
inline platform::SFtpTimeouts ShortFtpTimeouts()
{
    platform::SFtpTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(2);
    timeouts.serverResponse = std::chrono::seconds(2);
    timeouts.activeAccept = std::chrono::seconds(2);
    timeouts.stall = std::chrono::seconds(2);
    return timeouts;
}

/** size bytes of a fixed pseudo-random sequence: the same for the same seed. */
std::string RandomBytes(std::size_t size, unsigned seed);

std::set<std::string> Names(const std::vector<platform::SFtpEntry>& entries);

std::uint64_t Sum(const std::vector<std::uint64_t>& values);

/** Records what a connection reports to the callback it is given (Callback), and lets the test act
 *  on each status as it arrives. What the connection reports once the log has gone (its closing at
 *  the end of a test) is dropped. */
struct SStatusLog
{
    SStatusLog() = default;
    SStatusLog(const SStatusLog&) = delete;
    SStatusLog& operator=(const SStatusLog&) = delete;

    std::vector<platform::EFtpStatus> statuses;
    std::vector<std::uint64_t> blocks; ///< the value of every ResponseReceived
    std::function<void(platform::EFtpStatus)> onStatus;

    /** A status callback that records into this log while it lives. */
    platform::FtpStatusCallback Callback();

private:
    void Record(platform::EFtpStatus status, std::uint64_t value);

    std::shared_ptr<SStatusLog*> m_pAlive = std::make_shared<SStatusLog*>(this);
};

/** A download reports HandleCreated, SendingRequest, RequestSent, the blocks, then HandleClosing. */
void ExpectDownloadStatuses(const SStatusLog& log, std::uint64_t expectedBytes);

} // namespace ovt::test

namespace ovt::platform {

/** Prints a status by its name in a test's messages. */
void PrintTo(EFtpStatus status, std::ostream* pOut);

} // namespace ovt::platform
