/*
 * Picks the newest dated installer from a listing, compares it with the one recorded last and
 * computes download progress. Choosing and comparing both rest on ParseUpdateDate, so an undated
 * name neither wins nor blocks a candidate. The selector keeps just the best entry so far.
 */
#include "agent/update/UpdateSelection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

namespace ovt {

namespace {

constexpr std::ptrdiff_t kDateDigits = 6;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** The two digits at text[offset] as a number. */
int TwoDigits(const std::string& text, std::size_t offset)
{
    return (text[offset] - '0') * 10 + (text[offset + 1] - '0');
}

} // namespace

bool ParseUpdateDate(const std::string& name, SUpdateDate& date)
{
    // Counts the whole leading run of digits, which rejects a seventh and guarantees that offsets
    // 0 to 5 exist below.
    const auto digits = std::find_if_not(name.begin(), name.end(), IsDigit) - name.begin();
    if (digits != kDateDigits)
        return false;
    const SUpdateDate read{2000 + TwoDigits(name, 0), TwoDigits(name, 2), TwoDigits(name, 4)};
    const std::chrono::year_month_day calendarDate{std::chrono::year(read.nYear),
                                                   std::chrono::month(static_cast<unsigned>(read.nMonth)),
                                                   std::chrono::day(static_cast<unsigned>(read.nDay))};
    // 230229 is refused, as 2023 has no 29 February; 240229 passes.
    if (!calendarDate.ok())
        return false;
    date = read;
    return true;
}

void CUpdateSelector::Offer(const std::string& name, bool bDirectory, std::uint64_t nSize)
{
    if (bDirectory || name.find_first_of("\\/:") != std::string::npos)
        return;
    SUpdateDate date;
    if (!ParseUpdateDate(name, date))
        return;
    if (!m_choice || date > m_choice->date)
        m_choice = SUpdateCandidate{name, date, nSize};
}

// Without a separator, npos + 1 wraps to 0 and the whole record is the name. An equal date is not
// older.
bool IsOlderThanInstalled(const SUpdateCandidate& candidate, const std::string& lastDownloadFile)
{
    // The record is a path of this system: its folders end at a backslash on Windows. An installer's name
    // never holds either separator (Offer refuses such names).
    const std::string installedName = lastDownloadFile.substr(lastDownloadFile.find_last_of("/\\") + 1);
    SUpdateDate installed;
    return ParseUpdateDate(installedName, installed) && candidate.date < installed;
}

int DownloadPercentage(std::uint64_t nReceived, std::uint64_t nSize)
{
    if (nSize == 0)
        return 0;
    const double percent = std::floor(static_cast<double>(nReceived) / static_cast<double>(nSize) * 100.0 + 0.5);
    // Capped before the cast, so a huge ratio cannot overflow int: 300 of 200 bytes gives 150,
    // then 100.
    return static_cast<int>(std::min(percent, 100.0));
}

} // namespace ovt
