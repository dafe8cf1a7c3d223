#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovt {

/** The release date an installer's name begins with. */
struct SUpdateDate
{
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;

    /**
     * Dates compare by year, then month, then day, as the name gives them. Fields that make no
     * calendar date (month 13, day 0 or 31 February) are not corrected: such a name ranks by its
     * numbers, so "021301" (month 13 of 2002) comes after "021231" and before "030101".
     */
    auto operator<=>(const SUpdateDate&) const = default;
};

/**
 * Reads the date at the start of an installer's name as the C library's sscanf with "%2d%2d%2d"
 * does: three integer fields of at most two characters (a sign counts), blanks before each
 * skipped; year = first + 2000. False when fewer than three fields are read.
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
