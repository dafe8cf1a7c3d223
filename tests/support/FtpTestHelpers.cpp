#include "tests/support/FtpTestHelpers.h"

#include <cstring>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

namespace ovt::test {

namespace ftp = platform;

SStatusLog g_idleLog;

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::set<std::string> Names(const std::vector<platform::SFtpEntry>& entries)
{
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.name);
    return names;
}

std::uint64_t Sum(const std::vector<std::uint64_t>& values)
{
    return std::accumulate(values.begin(), values.end(), std::uint64_t{0});
}

void RecordStatus(platform::CFtpConnection* pConnection, std::uintptr_t context, std::uint32_t status,
                  const void* pInfo, std::uint32_t infoLength)
{
    SStatusLog& log = context ? *reinterpret_cast<SStatusLog*>(context) : g_idleLog;
    log.statuses.push_back(status);
    log.contexts.push_back(context);
    if (status == ftp::kFtpStatusResponseReceived) {
        std::uint32_t size = 0;
        EXPECT_EQ(infoLength, sizeof size);
        if (pInfo && infoLength == sizeof size)
            std::memcpy(&size, pInfo, sizeof size);
        log.blocks.push_back(size);
    }
    if (log.onStatus)
        log.onStatus(pConnection, status);
}

std::uintptr_t ContextOf(SStatusLog& log)
{
    return reinterpret_cast<std::uintptr_t>(&log);
}

void ExpectDownloadStatuses(const SStatusLog& log, std::uint64_t expectedBytes)
{
    ASSERT_GE(log.statuses.size(), 4u);
    EXPECT_EQ(log.statuses[0], ftp::kFtpStatusHandleCreated);
    EXPECT_EQ(log.statuses[1], ftp::kFtpStatusSendingRequest);
    EXPECT_EQ(log.statuses[2], ftp::kFtpStatusRequestSent);
    EXPECT_EQ(log.statuses.back(), ftp::kFtpStatusHandleClosing);
    for (std::size_t i = 3; i + 1 < log.statuses.size(); ++i)
        EXPECT_EQ(log.statuses[i], ftp::kFtpStatusResponseReceived) << "status " << i;
    EXPECT_EQ(log.blocks.size(), log.statuses.size() - 4);
    EXPECT_EQ(Sum(log.blocks), expectedBytes);
}

} // namespace ovt::test
