#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovt {

/** The release date an installer's name begins with: always a real calendar date. */
struct SUpdateDate
{
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;

    /** Dates compare by year, then month, then day. */
    auto operator<=>(const SUpdateDate&) const = default;
};

/**
 * Reads the date at the start of an installer's name, YYMMDD with the year 2000 + YY. The name must
 * begin with exactly six digits (no sign, no blank, no seventh digit: "20020813" is no YYMMDD date)
 * that make a real calendar date: month 1 to 12, a day that month has, 29 February in leap years
 * only. False for every other name, so that no name can rank above every real date and stay the
 * newest for ever.
 */
bool ParseUpdateDate(const std::string& name, SUpdateDate& date);

/** An installer on the server that may be chosen. */
struct SUpdateCandidate
{
    std::string name;
    SUpdateDate date;
    std::uint64_t nSize = 0;
};

/**
 * Chooses the newest dated installer from a listing, entry by entry as the server sends them.
 * Folders and names holding '\\', '/' or ':' are skipped, so the download always lands inside the
 * download folder; so are names without a date. A later entry replaces the choice only when its
 * date is strictly later, so of equal dates the first listed stays.
 */
class CUpdateSelector
{
public:
    void Offer(const std::string& name, bool bDirectory, std::uint64_t nSize);
    const std::optional<SUpdateCandidate>& Choice() const { return m_choice; }

private:
    std::optional<SUpdateCandidate> m_choice;
};

/**
 * Whether the candidate is dated before the installer recorded last (the file name of its path).
 * Such an installer is never run, even when it is genuinely signed: whoever controls the server or
 * a plain connection could otherwise bring back an old installer with known faults. A publisher who
 * must go back publishes the old content under a later date. A record without a date refuses nothing.
 */
bool IsOlderThanInstalled(const SUpdateCandidate& candidate, const std::string& lastDownloadFile);

/** floor(received / size * 100 + 0.5), at most 100; 0 when the size is 0. */
int DownloadPercentage(std::uint64_t nReceived, std::uint64_t nSize);

} // namespace ovt
