#include "agent/update/UpdateSelection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovt {
namespace {

TEST(ParseUpdateDate, ReadsThreeFieldsLikeSscanf)
{
    struct
    {
        const char* name;
        bool ok;
        SUpdateDate date;
    } const cases[] = {
        {"020813-update.exe", true, {2002, 8, 13}},
        {"991231-update.exe", true, {2099, 12, 31}},
        {"20020813-update.exe", true, {2020, 2, 8}}, // only six characters count
        {"0208 13-update.exe", true, {2002, 8, 13}}, // blank before a field skipped
        {"-10813-update.exe", true, {1999, 8, 13}},  // a sign is one of the two characters
        {" 020813-update.exe", true, {2002, 8, 13}}, // leading blank skipped
        {"02\t08\n13-update.exe", true, {2002, 8, 13}},
        {"+20813-update.exe", true, {2002, 8, 13}},
        {"021301-update.exe", true, {2002, 13, 1}}, // no calendar date, still a date
        {"020230-update.exe", true, {2002, 2, 30}},
        {"000000-update.exe", true, {2000, 0, 0}},
        {"1-2-3-update.exe", true, {2001, -2, -3}},
        {"0208-update.exe", false, {}}, // sign without a digit ends the scan
        {"new-update.exe", false, {}},
        {"", false, {}},
        {"02", false, {}},
        {"0208", false, {}},
        {"02-08-13-update.exe", true, {2002, 0, 8}}, // "02", "-0", "8"
    };
    for (const auto& c : cases) {
        SUpdateDate date;
        const bool ok = ParseUpdateDate(c.name, date);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok && c.ok) {
            EXPECT_EQ(date, c.date) << c.name;
        }
    }
}

struct SEntry
{
    std::string name;
    bool bDirectory = false;
    std::uint64_t nSize = 0;
};

std::string Choose(const std::vector<SEntry>& listing, std::uint64_t* pSize = nullptr)
{
    CUpdateSelector selector;
    for (const auto& entry : listing)
        selector.Offer(entry.name, entry.bDirectory, entry.nSize);
    if (pSize && selector.Choice())
        *pSize = selector.Choice()->nSize;
    return selector.Choice() ? selector.Choice()->name : "<none>";
}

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
        {"equal date written differently stays first",
         {{"0210 1-update.exe"}, {"021001-update.exe"}},
         "0210 1-update.exe"},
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
        {"month 13 ranks after December", {{"021231-update.exe"}, {"021301-update.exe"}}, "021301-update.exe"},
        {"month 13 ranks before next year", {{"021301-update.exe"}, {"030101-update.exe"}}, "030101-update.exe"},
        {"negative year field is 1999", {{"-10813-update.exe"}, {"000101-update.exe"}}, "000101-update.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Choose(c.listing), c.expected) << c.description;
}

TEST(UpdateSelector, KeepsTheSizeOfTheChosenEntry)
{
    std::uint64_t size = 0;
    Choose({{"020813-update.exe", false, 10},
            {"021001-update.exe", false, 5'000'000'000},
            {"021001-x-update.exe", false, 7}},
           &size);
    EXPECT_EQ(size, 5'000'000'000u);
}

TEST(DownloadPercentage, RoundsAndCaps)
{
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
    const std::string installed = "/home/u/orvanta/OVTHotlist/021001-update.exe";
    const std::string installedOnWindows = "C:\\Users\\u\\Orvanta\\OVTHotlist\\021001-update.exe";
    struct
    {
        const char* name;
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
    };
    for (const auto& c : cases) {
        SUpdateDate date;
        ASSERT_TRUE(ParseUpdateDate(c.name, date)) << c.name;
        EXPECT_EQ(IsOlderThanInstalled({c.name, date, 0}, c.lastDownloadFile), c.bOlder) << c.name;
    }
}

} // namespace
} // namespace ovt
