#include "agent/update/UpdateSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ovt {

bool ParseUpdateDate(const std::string& name, SUpdateDate& date)
{
    int year = 0, month = 0, day = 0;
    if (std::sscanf(name.c_str(), "%2d%2d%2d", &year, &month, &day) != 3)
        return false;
    date = {year + 2000, month, day};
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
    return static_cast<int>(std::min(percent, 100.0));
}

} // namespace ovt
