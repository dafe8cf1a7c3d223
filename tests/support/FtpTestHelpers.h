#pragma once

#include <cstdint>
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

} // namespace ovt::test

namespace ovt::platform {

/** Prints a status by its name in a test's messages. */
void PrintTo(EFtpStatus status, std::ostream* pOut);

} // namespace ovt::platform
