#pragma once

#include <cstdint>
#include <functional>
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

/** What a connection reported during one call, and what the test does when a status arrives. */
struct SStatusLog
{
    std::vector<std::uint32_t> statuses;
    std::vector<std::uint64_t> blocks;
    std::vector<std::uintptr_t> contexts;
    std::function<void(platform::CFtpConnection*, std::uint32_t)> onStatus;
};

/** Statuses reported outside a call: they carry the context 0. */
extern SStatusLog g_idleLog;

/** A status callback that records into the SStatusLog its context points to (g_idleLog for 0). */
void RecordStatus(platform::CFtpConnection* pConnection, std::uintptr_t context, std::uint32_t status,
                  const void* pInfo, std::uint32_t infoLength);

/** The context value that makes RecordStatus record into log. */
std::uintptr_t ContextOf(SStatusLog& log);

/** A download reports HandleCreated, SendingRequest, RequestSent, the blocks, then HandleClosing. */
void ExpectDownloadStatuses(const SStatusLog& log, std::uint64_t expectedBytes);

} // namespace ovt::test
