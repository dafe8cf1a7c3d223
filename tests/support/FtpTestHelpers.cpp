/*
 * Helpers that make repeatable test data, reduce results to comparable values and print statuses
 * by name.
 */
#include "tests/support/FtpTestHelpers.h"

#include <numeric>
#include <random>

namespace ovt::test {

std::string RandomBytes(std::size_t size, unsigned seed)
{
    // The standard fixes this generator's sequence; taking the low 8 bits of each draw avoids the
    // distributions, whose results differ between libraries.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::set<std::string> Names(const std::vector<platform::SFtpEntry>& entries)
{
    // Repeated names collapse into one.
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.name);
    return names;
}

std::uint64_t Sum(const std::vector<std::uint64_t>& values)
{
    // The start value's type is the accumulator's: a plain 0 would sum in int.
    return std::accumulate(values.begin(), values.end(), std::uint64_t{0});
}

} // namespace ovt::test

namespace ovt::platform {

// A value without a name here is printed as its number.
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
