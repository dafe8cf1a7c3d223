/*
 * Follows an update from its file name to the decision to take it. Six leading digits are read as
 * a date, a selector offered one entry at a time keeps the newest dated one, and a candidate's
 * date is then held against the one in the path of the last download. The rounding of the download
 * percentage is tested on its own. Each test runs a table through one loop and names the failing
 * case in its message.
 */
#include "agent/update/UpdateSelection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovt {
namespace {

TEST(ParseUpdateDate, ReadsOnlyRealCalendarDatesOfSixDigits)
{
    struct
    {
        const char* name;
        bool ok;
        // Two-digit years all fall into 2000 to 2099, so 99 gives 2099 and not 1999. Left empty
        // where ok is false, as the loop then compares with the untouched value instead.
        SUpdateDate date;
    } const cases[] = {
        {"020813-update.exe", true, {2002, 8, 13}},
        {"991231-update.exe", true, {2099, 12, 31}},
        {"000101-update.exe", true, {2000, 1, 1}},
        {"021001b-update.exe", true, {2002, 10, 1}}, // six digits, then anything but a digit
        {"020813", true, {2002, 8, 13}},
        {"240229-update.exe", true, {2024, 2, 29}}, // leap year
        {"000229-update.exe", true, {2000, 2, 29}}, // divisible by 400: a leap year
        {"230229-update.exe", false, {}},           // no 29 February in 2023
        {"020230-update.exe", false, {}},
        {"020431-update.exe", false, {}}, // April has 30 days
        {"020430-update.exe", true, {2002, 4, 30}},
        {"021301-update.exe", false, {}}, // month 13
        {"991332-update.exe", false, {}}, // month 13, day 32
        {"021232-update.exe", false, {}}, // day 32
        {"020800-update.exe", false, {}}, // day 0
        {"020013-update.exe", false, {}}, // month 0
        {"000000-update.exe", false, {}},
        {"20020813-update.exe", false, {}}, // eight digits: no YYMMDD date
        {"0208131-update.exe", false, {}},  // seven digits
        {"02081-update.exe", false, {}},    // five digits
        {"0208 13-update.exe", false, {}},  // a blank inside
        {" 020813-update.exe", false, {}},  // a blank before
        {"02\t08\n13-update.exe", false, {}},
        {"-10813-update.exe", false, {}}, // a sign
        {"+20813-update.exe", false, {}},
        {"+020813-update.exe", false, {}},
        {"1-2-3-update.exe", false, {}},
        {"02-08-13-update.exe", false, {}},
        {"0208-update.exe", false, {}},
        {"new-update.exe", false, {}},
        {"", false, {}},
        {"\xd9\xa0\xd9\xa2\xd9\xa0\xd9\xa8\xd9\xa1\xd9\xa3-update.exe", false, {}}, // digits of another script
    };
    // Equals none of the dates in the table, so a write on failure, even of zeros, would show.
    const SUpdateDate untouched{1, 2, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so that a date written by one case cannot pass for the result of
        // the next.
        SUpdateDate date = untouched;
        EXPECT_EQ(ParseUpdateDate(c.name, date), c.ok);
        EXPECT_EQ(date, c.ok ? c.date : untouched) << "a name without a date leaves the date as it was";
    }
}

// The defaults let a table give just a name where neither the kind nor the size matters.
struct SEntry
{
    std::string name;
    bool bDirectory = false;
    std::uint64_t nSize = 0;
};

std::string Choose(const std::vector<SEntry>& listing, std::uint64_t* pSize = nullptr)
{
    CUpdateSelector selector;
    // Offered in the order of the listing, which decides between equal dates: of two names dated
    // 021001 the first one stays.
    for (const auto& entry : listing)
        selector.Offer(entry.name, entry.bDirectory, entry.nSize);
    if (pSize && selector.Choice())
        *pSize = selector.Choice()->nSize;
    return selector.Choice() ? selector.Choice()->name : "<none>";
}

// In the first case 020813 is taken, 021001 replaces it and the older 020901 changes nothing. The
// names and folders to be skipped mostly carry later dates than the expected one:
// "991231/x-update.exe" starts with a valid date in 2099, so only its slash rules it out.
TEST(UpdateSelector, ChoosesTheNewestDatedInstaller)
{
    struct
    {
        const char* description;
        std::vector<SEntry> listing;
        const char* expected;
    } const cases[] = {
        {"newest wins whatever the order",
         {{"020813-update.exe"}, {"021001-update.exe"}, {"020901-update.exe"}},
         "021001-update.exe"},
        {"first of equal dates stays", {{"021001-a-update.exe"}, {"021001-b-update.exe"}}, "021001-a-update.exe"},
        {"2099 beats 2002", {{"020813-update.exe"}, {"991231-update.exe"}}, "991231-update.exe"},
        {"folder never chosen", {{"020813-update.exe"}, {"991231-update.exe", true}}, "020813-update.exe"},
        {"backslash, slash and colon skipped",
         {{"020101-update.exe"},
          {"99\\1231-update.exe"},
          {"991231/x-update.exe"},
          {"99:1231-update.exe"},
          {"../991231-update.exe"}},
         "020101-update.exe"},
        {"undated names skipped",
         {{"new-update.exe"}, {"030101-update.exe"}, {"latest-update.exe"}},
         "030101-update.exe"},
        {"only undated names", {{"new-update.exe"}, {"0208-update.exe"}}, "<none>"},
        {"empty listing", {}, "<none>"},
        // Names that are no calendar date never outrank a real one, wherever they stand.
        {"no calendar date after a real one",
         {{"261217-update.exe"}, {"991332-update.exe"}, {"021301-update.exe"}, {"99123100-update.exe"}},
         "261217-update.exe"},
        {"no calendar date before a real one",
         {{"991332-update.exe"}, {"000000-update.exe"}, {"-10813-update.exe"}, {"020813-update.exe"}},
         "020813-update.exe"},
        {"only names that are no calendar date", {{"991332-update.exe"}, {"230229-update.exe"}}, "<none>"},
        {"29 February of a leap year", {{"240228-update.exe"}, {"240229-update.exe"}}, "240229-update.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Choose(c.listing), c.expected) << c.description;
}

TEST(UpdateSelector, KeepsTheSizeOfTheChosenEntry)
{
    std::uint64_t size = 0;
    // The chosen size does not fit into 32 bits, so a narrower type on the way would show. The
    // third entry has the same date and must replace neither the name nor the size.
    Choose({{"020813-update.exe", false, 10},
            {"021001-update.exe", false, 5'000'000'000},
            {"021001-x-update.exe", false, 7}},
           &size);
    EXPECT_EQ(size, 5'000'000'000u);
}

TEST(DownloadPercentage, RoundsAndCaps)
{
    // Halves round up: 4 of 1000 is 0.4 and gives 0, 5 is 0.5 and gives 1, 995 is 99.5 and gives
    // 100. More received than expected stays at 100, and an unknown size of 0 gives 0 rather than
    // a division by zero.
    struct
    {
        std::uint64_t received, size;
        int expected;
    } const cases[] = {
        {0, 0, 0},         {500, 0, 0},     {0, 1000, 0},     {4, 1000, 0},
        {5, 1000, 1},      {994, 1000, 99}, {995, 1000, 100}, {1000, 1000, 100},
        {5000, 1000, 100}, {1, 3, 33},      {2, 3, 67},       {6'000'000'000, 12'000'000'000, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadPercentage(c.received, c.size), c.expected) << c.received << "/" << c.size;
}

TEST(IsOlderThanInstalled, RefusesOnlyInstallersDatedBeforeTheRecordedOne)
{
    // Only the name behind the last separator holds the date. Both kinds of path are tested on
    // every system, so slash and backslash have to work everywhere.
    const std::string installed = "/home/u/orvanta/OVTHotlist/021001-update.exe";
    const std::string installedOnWindows = "C:\\Users\\u\\Orvanta\\OVTHotlist\\021001-update.exe";
    struct
    {
        const char* name;
        // The literals in the table become temporary strings; they live as long as the table only
        // because it is initialized directly with braces.
        const std::string& lastDownloadFile;
        bool bOlder;
    } const cases[] = {
        {"020901-update.exe", installed, true},
        {"020901-update.exe", installedOnWindows, true},
        {"021101-update.exe", installedOnWindows, false},
        {"991231-update.exe", installed, false},
        {"021001-update.exe", installed, false}, // same date: another name of that day may follow
        {"021001b-update.exe", installed, false},
        {"020101-update.exe", "", false},                                          // nothing installed yet
        {"020101-update.exe", "/home/u/orvanta/OVTHotlist/new-update.exe", false}, // record without a date
        // A record that is no calendar date blocks nothing, or no real update would ever come again.
        {"261217-update.exe", "/home/u/orvanta/OVTHotlist/991332-update.exe", false},
        {"020101-update.exe", "C:\\Users\\u\\Orvanta\\OVTHotlist\\000000-update.exe", false},
        {"020101-update.exe", "/home/u/orvanta/OVTHotlist/99123100-update.exe", false},
        // Real dates compare as dates: year before month before day.
        {"240228-update.exe", "/home/u/orvanta/OVTHotlist/240229-update.exe", true},
        {"240301-update.exe", "/home/u/orvanta/OVTHotlist/240229-update.exe", false},
        {"231231-update.exe", "/home/u/orvanta/OVTHotlist/240101-update.exe", true},
        {"240102-update.exe", "/home/u/orvanta/OVTHotlist/240101-update.exe", false},
    };
    for (const auto& c : cases) {
        SUpdateDate date;
        // A candidate without a date would make the comparison meaningless, so the test ends here
        // instead of going on.
        ASSERT_TRUE(ParseUpdateDate(c.name, date)) << c.name;
        EXPECT_EQ(IsOlderThanInstalled({c.name, date, 0}, c.lastDownloadFile), c.bOlder) << c.name;
    }
}

} // namespace
} // namespace ovt
