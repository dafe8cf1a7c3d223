#include "tests/support/FtpTestHelpers.h"

#include <numeric>
#include <random>

#include <gtest/gtest.h>

namespace ovt::test {

namespace ftp = platform;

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

platform::FtpStatusCallback SStatusLog::Callback()
{
    return [alive = std::weak_ptr(m_pAlive)](platform::EFtpStatus status, std::uint64_t value) {
        if (const auto log = alive.lock())
            (*log)->Record(status, value);
    };
}

void SStatusLog::Record(platform::EFtpStatus status, std::uint64_t value)
{
    statuses.push_back(status);
    if (status == platform::EFtpStatus::ResponseReceived)
        blocks.push_back(value);
    else
        EXPECT_EQ(value, 0u) << "a status other than ResponseReceived carries no value";
    if (onStatus)
        onStatus(status);
}

void ExpectDownloadStatuses(const SStatusLog& log, std::uint64_t expectedBytes)
{
    ASSERT_GE(log.statuses.size(), 4u);
    EXPECT_EQ(log.statuses[0], ftp::EFtpStatus::HandleCreated);
    EXPECT_EQ(log.statuses[1], ftp::EFtpStatus::SendingRequest);
    EXPECT_EQ(log.statuses[2], ftp::EFtpStatus::RequestSent);
    EXPECT_EQ(log.statuses.back(), ftp::EFtpStatus::HandleClosing);
    for (std::size_t i = 3; i + 1 < log.statuses.size(); ++i)
        EXPECT_EQ(log.statuses[i], ftp::EFtpStatus::ResponseReceived) << "status " << i;
    EXPECT_EQ(log.blocks.size(), log.statuses.size() - 4);
    EXPECT_EQ(Sum(log.blocks), expectedBytes);
}

} // namespace ovt::test

namespace ovt::platform {

void PrintTo(EFtpStatus status, std::ostream* pOut)
{
    switch (status) {
    case EFtpStatus::HandleCreated:
        *pOut << "HandleCreated";
        return;
    case EFtpStatus::SendingRequest:
        *pOut << "SendingRequest";
        return;
    case EFtpStatus::RequestSent:
        *pOut << "RequestSent";
        return;
    case EFtpStatus::ResponseReceived:
        *pOut << "ResponseReceived";
        return;
    case EFtpStatus::HandleClosing:
        *pOut << "HandleClosing";
        return;
    }
    *pOut << "EFtpStatus(" << static_cast<int>(status) << ")";
}

} // namespace ovt::platform
