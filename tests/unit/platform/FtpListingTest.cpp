/*
 * Checks how FTP folder listings become entries, from a single line up to a whole transfer, and
 * how file names are matched against masks. ParseListingLine is run over a table of lines and
 * sorts each into entry, ignored or unreadable. CListingReader is fed bytes in chunks through Feed
 * and closed with Finish; it hands entries and skipped lines to two callbacks, which the helper
 * Read gathers into one comparable result. The reader's tests vary the chunk size, since a network
 * may cut the listing anywhere, and set small limits on entries, bytes and line length to see
 * where it stops.
 */
#include "platform/FtpListing.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovt::platform {
namespace {

// In this format a line holds facts, each closed by a semicolon, then one blank or tab, and the
// rest is the name. So "type=file;size=5;  two  blanks " names " two  blanks ", with its outer
// blanks kept.
constexpr auto kMlsd = EListingFormat::Mlsd;
// This one format covers Unix and DOS lines alike, so the parser has to tell them apart by the
// line itself.
constexpr auto kList = EListingFormat::List;
constexpr auto kEntry = ELineKind::Entry;
// For lines that are in order but give no entry: blank lines, the total line, and the folder
// itself or its parent.
constexpr auto kIgnored = ELineKind::Ignored;
// For lines that should have given an entry or make no sense: cut short, a size over 64 bits, an
// impossible date, a server's message.
constexpr auto kUnreadable = ELineKind::Unreadable;

struct SLineCase
{
    const char* description;
    EListingFormat format;
    // A string rather than a plain pointer, because one row has a NUL byte in the middle and needs
    // its explicit length of 5.
    std::string line;
    ELineKind kind;
    // Exactly one blank parts the date from the name and further blanks belong to the name: "10:00
    // lead" gives "  lead". Only a symbolic link is cut at " -> "; a plain file may be called "a
    // -> b ".
    std::string name = {};
    // True for type=dir, a mode starting with d, or <DIR>. A symbolic link is expected as false,
    // as the line does not say what it points to.
    bool bDirectory = false;
    // 0 where the line has no usable size: for a link, whose own size is not its target's, and for
    // a device, which shows two device numbers there. Commas are accepted only between groups of
    // three digits, so 9,730 is 9730 while 97,30 makes the line unreadable.
    std::uint64_t nSize = 0;
};

// 2^64 - 1, written 18446744073709551615 in the rows; one more must make the line unreadable
// instead of wrapping to 0.
const std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();

// The hard part of a Unix line is finding where the size ends and the date begins, as owners may
// be missing and dates come in many orders and languages. In "12 Jul 29 02:27 small" the 12 is the
// size and not a day, and in "2005 Jan 05 12:00" the 2005 is the size and not a year. Many rows
// have a twin cut off before the name, which must be unreadable: a piece of the date must not be
// taken for a name.
const SLineCase kLineCases[] = {
    // MLSD
    {"mlsd file", kMlsd, "type=file;size=123;modify=20240105120000; ovt-2024-update.exe", kEntry, "ovt-2024-update.exe",
     false, 123},
    {"mlsd folder", kMlsd, "type=dir;modify=20240105120000; sub", kEntry, "sub", true},
    {"mlsd fact names and type ignore case", kMlsd, "Type=DIR;SIZE=4096; Upper", kEntry, "Upper", true, 4096},
    {"mlsd name with blanks, leading ones kept", kMlsd, "type=file;size=5;  two  blanks ", kEntry, " two  blanks ",
     false, 5},
    {"mlsd name with non-UTF-8 bytes", kMlsd, "type=file;size=1; caf\xE9-update.exe", kEntry, "caf\xE9-update.exe",
     false, 1},
    {"mlsd symbolic link, its own size not taken", kMlsd,
     "type=OS.unix=slink:/srv/x-update.exe;size=7; link-update.exe", kEntry, "link-update.exe"},
    {"mlsd without facts", kMlsd, " bare", kEntry, "bare"},
    {"mlsd tab after the facts", kMlsd, "type=file;size=7;\ttabbed name.exe", kEntry, "tabbed name.exe", false, 7},
    {"mlsd tab, folder", kMlsd, "type=dir;modify=20240105120000;\tsub", kEntry, "sub", true},
    {"mlsd tab before nothing", kMlsd, "type=file;size=7;\t", kUnreadable},
    {"mlsd without size", kMlsd, "type=file;perm=r; nosize", kEntry, "nosize"},
    {"mlsd largest size", kMlsd, "type=file;size=18446744073709551615; max", kEntry, "max", false, kMaxSize},
    {"mlsd folder itself", kMlsd, "type=cdir;modify=20240105120000; /pub", kIgnored},
    {"mlsd parent folder", kMlsd, "type=pdir;modify=20240105120000; ..", kIgnored},
    {"mlsd dot name", kMlsd, "type=dir; .", kIgnored},
    {"mlsd size over 64 bits", kMlsd, "type=file;size=18446744073709551616; big", kUnreadable},
    {"mlsd negative size", kMlsd, "type=file;size=-1; neg", kUnreadable},
    {"mlsd truncated before the name", kMlsd, "type=file;size=12", kUnreadable},
    {"mlsd nothing after the space", kMlsd, "type=file;size=12; ", kUnreadable},
    {"mlsd garbage", kMlsd, "hello world", kUnreadable},
    {"mlsd empty line", kMlsd, "", kIgnored},
    {"mlsd only spaces", kMlsd, "    ", kIgnored},
    // Unix ls -l
    {"unix with group, time", kList, "-rw-r--r--    1 ftp      ftp          1234 Jan 05 12:00 ovt-a-update.exe", kEntry,
     "ovt-a-update.exe", false, 1234},
    {"unix without group, year", kList, "-rw-r--r--    1 ftp          1234 Jan  5  2023 no-group", kEntry, "no-group",
     false, 1234},
    {"unix ACL mark", kList, "-rw-r--r--+   1 ftp ftp 10 Feb 29  2024 acl", kEntry, "acl", false, 10},
    {"unix SELinux mark", kList, "-rw-r--r--.   1 ftp ftp 11 Mar  1 10:00 selinux", kEntry, "selinux", false, 11},
    {"unix attribute mark", kList, "-rw-r--r--@ 1 user staff 12 Apr 1 10:00 xattr", kEntry, "xattr", false, 12},
    {"unix folder, numeric owners", kList, "drwxr-xr-x   2 1000     1000         4096 Dec 31 23:59 numeric", kEntry,
     "numeric", true, 4096},
    {"unix blank owner fields", kList, "-rw-r--r--   1                       77 Jun  3  2022 blank-owner", kEntry,
     "blank-owner", false, 77},
    {"unix without link count and owners", kList, "-rw-r--r-- 78 Jun 3 2022 bare", kEntry, "bare", false, 78},
    {"unix month in capitals", kList, "-rw-r--r-- 1 ftp ftp 3 OCT 10 2020 upper-month", kEntry, "upper-month", false,
     3},
    {"unix symbolic link, its own size not taken", kList,
     "lrwxrwxrwx 1 ftp ftp 11 May  5 10:00 link-update.exe -> target.exe", kEntry, "link-update.exe"},
    {"unix character device", kList, "crw-rw----   1 root tty    4,   1 Jul  7 10:00 tty1", kEntry, "tty1"},
    {"unix block device, no blank", kList, "brw-rw---- 1 root disk 8,0 Jul 7 10:00 sda", kEntry, "sda"},
    {"unix leading blanks in name", kList, "-rw-r--r-- 1 ftp ftp 5 Aug  8 10:00   lead", kEntry, "  lead", false, 5},
    {"unix leading blanks after a year", kList, "-rw-r--r-- 1 ftp ftp 5 Aug  8  2021  lead", kEntry, " lead", false, 5},
    {"unix name with blanks and an arrow", kList, "-rw-r--r-- 1 ftp ftp 5 Aug 8 10:00 a -> b ", kEntry, "a -> b ",
     false, 5},
    {"unix name with non-UTF-8 bytes", kList, "-rw-r--r-- 1 ftp ftp 6 Aug 8 10:00 caf\xC3\xA9 \xFF-update.exe", kEntry,
     "caf\xC3\xA9 \xFF-update.exe", false, 6},
    {"unix largest size", kList, "-rw-r--r-- 1 ftp ftp 18446744073709551615 Sep 9 10:00 max", kEntry, "max", false,
     kMaxSize},
    {"unix total line", kList, "total 48", kIgnored},
    {"unix folder itself", kList, "drwxr-xr-x 2 ftp ftp 4096 Jan 1 10:00 .", kIgnored},
    {"unix parent folder", kList, "drwxr-xr-x 2 ftp ftp 4096 Jan 1 10:00 ..", kIgnored},
    {"unix size over 64 bits", kList, "-rw-r--r-- 1 ftp ftp 18446744073709551616 Sep 9 10:00 big", kUnreadable},
    {"unix size not a number", kList, "-rw-r--r-- 1 ftp ftp 12k Sep 9 10:00 k", kUnreadable},
    {"unix truncated in the date", kList, "-rw-r--r-- 1 ftp ftp 1234 Jan 05", kUnreadable},
    {"unix truncated before the name", kList, "-rw-r--r-- 1 ftp ftp 1234 Jan 05 12:00", kUnreadable},
    {"unix empty name", kList, "-rw-r--r-- 1 ftp ftp 1234 Jan 05 12:00 ", kUnreadable},
    {"unix link without a name", kList, "lrwxrwxrwx 1 ftp ftp 1 Jan 05 12:00  -> target", kUnreadable},
    {"unix unknown month", kList, "-rw-r--r-- 1 ftp ftp 1234 Foo 05 12:00 x", kUnreadable},
    {"unix day out of range", kList, "-rw-r--r-- 1 ftp ftp 1234 Jan 32 12:00 x", kUnreadable},
    {"unix short mode", kList, "drwx 2 ftp ftp 4096 Jan 1 10:00 short", kUnreadable},
    // Unix lines with numeric dates
    {"unix long-iso", kList, "-rw-r--r-- 1 ftp ftp 1234 2005-04-08 11:22 ovt-update.exe", kEntry, "ovt-update.exe",
     false, 1234},
    {"unix full-iso", kList, "-rw-r--r-- 1 ftp ftp 1234 2005-04-08 11:22:33.000000000 +0200 full iso.exe", kEntry,
     "full iso.exe", false, 1234},
    {"unix full-iso, zone west", kList, "drwxr-xr-x 2 ftp ftp 4096 2005-04-08 23:59:60.5 -0500 leap", kEntry, "leap",
     true, 4096},
    {"unix year/month/day", kList, "-rw-r--r-- 1 ftp ftp 10 2005/04/08 11:22 slashes", kEntry, "slashes", false, 10},
    {"unix day-month-year", kList, "-rw-r--r-- 1 ftp ftp 11 08-04-2005 11:22 dashes", kEntry, "dashes", false, 11},
    {"unix year.month.day", kList, "-rw-r--r-- 1 ftp ftp 12 2004.07.15 11:22 dots", kEntry, "dots", false, 12},
    {"unix numeric date without a time", kList, "-rw-r--r-- 1 ftp ftp 13 2004.07.15 no time", kEntry, "no time", false,
     13},
    {"unix numeric date, name with a time inside", kList, "-rw-r--r-- 1 ftp ftp 14 2005-04-08 11:22 12:00 at noon",
     kEntry, "12:00 at noon", false, 14},
    {"unix long-iso, leading blank in name", kList, "-rw-r--r-- 1 ftp ftp 15 2005-04-08 11:22  lead", kEntry, " lead",
     false, 15},
    {"unix long-iso, no owners", kList, "-rw-r--r-- 16 2005-04-08 11:22 bare-iso", kEntry, "bare-iso", false, 16},
    {"unix full-iso truncated before the name", kList, "-rw-r--r-- 1 ftp ftp 1234 2005-04-08 11:22:33.000000000 +0200",
     kUnreadable},
    {"unix long-iso truncated before the name", kList, "-rw-r--r-- 1 ftp ftp 1234 2005-04-08 11:22", kUnreadable},
    {"unix numeric date, month 13", kList, "-rw-r--r-- 1 ftp ftp 1234 2005-13-08 11:22 x", kUnreadable},
    {"unix numeric date, mixed separators", kList, "-rw-r--r-- 1 ftp ftp 1234 2005-04/08 11:22 x", kUnreadable},
    {"unix numeric date, neither month", kList, "-rw-r--r-- 1 ftp ftp 1234 13-14-2005 11:22 x", kUnreadable},
    {"unix time 24:00", kList, "-rw-r--r-- 1 ftp ftp 17 Jan 05 24:00 midnight", kEntry, "midnight", false, 17},
    {"unix time 24:01", kList, "-rw-r--r-- 1 ftp ftp 17 Jan 05 24:01 x", kUnreadable},
    {"unix time 25:00", kList, "-rw-r--r-- 1 ftp ftp 17 Jan 05 25:00 x", kUnreadable},
    // Month names in other languages; accented ones in UTF-8 and in Latin-1
    {"unix German Okt.", kList, "-rw-r--r-- 1 ftp ftp 20 Okt.  8 11:22 okt", kEntry, "okt", false, 20},
    {"unix German M\xC3\xA4r", kList, "-rw-r--r-- 1 ftp ftp 21 M\xC3\xA4r  8  2005 maerz", kEntry, "maerz", false, 21},
    {"unix German M\xE4r in Latin-1", kList, "-rw-r--r-- 1 ftp ftp 21 M\xE4r  8  2005 maerz", kEntry, "maerz", false,
     21},
    {"unix German Dez, day first", kList, "-rw-r--r-- 1 ftp ftp 22  8. Dez 11:22 dez", kEntry, "dez", false, 22},
    {"unix French janv.", kList, "-rw-r--r-- 1 ftp ftp 23 janv.  6 11:22 janvier", kEntry, "janvier", false, 23},
    {"unix French f\xC3\xA9vr.", kList, "-rw-r--r-- 1 ftp ftp 24 f\xC3\xA9vr.  6  2005 fevrier", kEntry, "fevrier",
     false, 24},
    {"unix French d\xE9"
     "c. in Latin-1",
     kList,
     "-rw-r--r-- 1 ftp ftp 25 d\xE9"
     "c.  6 11:22 decembre",
     kEntry, "decembre", false, 25},
    {"unix French ao\xC3\xBBt", kList, "-rw-r--r-- 1 ftp ftp 26 ao\xC3\xBBt  6 11:22 aout", kEntry, "aout", false, 26},
    {"unix Hungarian m\xC3\xA1rc.", kList, "-rw-r--r-- 1 ftp ftp 27 m\xC3\xA1rc.  6 11:22 marcius", kEntry, "marcius",
     false, 27},
    {"unix Hungarian year first", kList, "-rw-r--r-- 1 ftp ftp 28 2005. szept. 6. hu-update.exe", kEntry,
     "hu-update.exe", false, 28},
    {"unix Hungarian \xC3\xA1pr, time after year first", kList,
     "-rw-r--r-- 1 ftp ftp 29 2005. \xC3\xA1pr. 6. 11:22 april", kEntry, "april", false, 29},
    {"unix Japanese, time", kList, "-rw-r--r-- 1 ftp ftp 30  3\xE6\x9C\x88  2\xE6\x97\xA5 11:22 ja-update.exe", kEntry,
     "ja-update.exe", false, 30},
    {"unix Japanese, year", kList, "-rw-r--r-- 1 ftp ftp 31  3\xE6\x9C\x88  2\xE6\x97\xA5  2005 ja old.exe", kEntry,
     "ja old.exe", false, 31},
    {"unix Chinese, bare day", kList, "-rw-r--r-- 1 ftp ftp 32  1\xE6\x9C\x88  6 2005 zh-update.exe", kEntry,
     "zh-update.exe", false, 32},
    {"unix Korean, year first", kList,
     "-rw-r--r-- 1 ftp ftp 33 2005\xEB\x85\x84 1\xEC\x9B\x94 6\xEC\x9D\xBC ko-update.exe", kEntry, "ko-update.exe",
     false, 33},
    {"unix Korean, time", kList, "drwxr-xr-x 2 ftp ftp 4096 1\xEC\x9B\x94  6\xEC\x9D\xBC 11:22 ko-folder", kEntry,
     "ko-folder", true, 4096},
    {"unix Japanese, size like a day", kList, "-rw-r--r-- 1 ftp ftp 12  3\xE6\x9C\x88  2\xE6\x97\xA5  2005 small",
     kEntry, "small", false, 12},
    {"unix Korean, size like a day", kList, "-rw-r--r-- 1 ftp ftp 12 1\xEC\x9B\x94  6\xEC\x9D\xBC 11:22 small", kEntry,
     "small", false, 12},
    {"unix CJK month 13", kList, "-rw-r--r-- 1 ftp ftp 34 13\xE6\x9C\x88  2\xE6\x97\xA5 11:22 x", kUnreadable},
    {"unix unknown language", kList, "-rw-r--r-- 1 ftp ftp 35 Xyz.  6 11:22 x", kUnreadable},
    // Other orders of day, month, time and year
    {"unix day, month, time, year", kList, "-rw-r--r-- 1 ftp ftp 40 29 Jul 02:27 2014 day-first.exe", kEntry,
     "day-first.exe", false, 40},
    {"unix day, month, year", kList, "-rw-r--r-- 1 ftp ftp 41 29 Jul  2014 day first.exe", kEntry, "day first.exe",
     false, 41},
    {"unix month, time, year", kList, "-rw-r--r-- 1 ftp ftp 42 Jul 29 02:27 2014 full.exe", kEntry, "full.exe", false,
     42},
    {"unix comma after the day", kList, "-rw-r--r-- 1 ftp ftp 43 Oct 08, 2002 09:47 comma.exe", kEntry, "comma.exe",
     false, 43},
    {"unix comma after the day, no time", kList, "-rw-r--r-- 1 ftp ftp 44 Oct 08, 2002 comma.exe", kEntry, "comma.exe",
     false, 44},
    {"unix day first, size like a day", kList, "-rw-r--r-- 1 ftp ftp 12 Jul 29 02:27 small", kEntry, "small", false,
     12},
    {"unix four-digit size before a month", kList, "-rw-r--r-- 1 ftp ftp 2005 Jan 05 12:00 year-like", kEntry,
     "year-like", false, 2005},
    {"unix day first truncated after the month", kList, "-rw-r--r-- 1 ftp ftp 45 29 Jul", kUnreadable},
    {"unix day first truncated before the name", kList, "-rw-r--r-- 1 ftp ftp 45 29 Jul 02:27 2014", kUnreadable},
    {"unix comma date truncated before the name", kList, "-rw-r--r-- 1 ftp ftp 46 Oct 08, 2002 09:47", kUnreadable},
    // DOS / IIS
    {"dos folder", kList, "01-05-24  12:00PM       <DIR>          folder name", kEntry, "folder name", true},
    {"dos four-digit year", kList, "01-05-2024  09:15AM                 1234 ovt-2024-update.exe", kEntry,
     "ovt-2024-update.exe", false, 1234},
    {"dos 24-hour time", kList, "12-31-99  23:59                    77 late.exe", kEntry, "late.exe", false, 77},
    {"dos separate AM/PM", kList, "01-05-24  12:00 PM                 5 apart", kEntry, "apart", false, 5},
    {"dos leading blank in name", kList, "01-05-24  12:00PM                  5  lead", kEntry, " lead", false, 5},
    {"dos folder itself", kList, "01-05-24  12:00PM       <DIR>          .", kIgnored},
    {"dos size over 64 bits", kList, "01-05-24  12:00PM  99999999999999999999 big", kUnreadable},
    {"dos truncated after the time", kList, "01-05-24  12:00PM", kUnreadable},
    {"dos truncated after the size", kList, "01-05-24  12:00PM                  5", kUnreadable},
    {"dos month out of range", kList, "13-05-24  12:00PM                  5 x", kUnreadable},
    {"dos no time", kList, "01-05-24  noon                  5 x", kUnreadable},
    {"dos year first, folder", kList, "2002-09-02  19:06  <DIR>  year first", kEntry, "year first", true},
    {"dos year first, grouped size", kList, "2002-09-02 07:06PM 9,730 grouped-update.exe", kEntry, "grouped-update.exe",
     false, 9730},
    {"dos grouped size, millions", kList, "01-05-2024  09:15AM      1,234,567 big.exe", kEntry, "big.exe", false,
     1234567},
    {"dos size grouped wrongly", kList, "2002-09-02 07:06PM 97,30 x", kUnreadable},
    {"dos size with a leading comma", kList, "2002-09-02 07:06PM ,730 x", kUnreadable},
    {"dos size, first group too long", kList, "2002-09-02 07:06PM 9730,000 x", kUnreadable},
    {"dos year first, day out of range", kList, "2002-09-32 07:06PM 5 x", kUnreadable},
    // Odd lines seen in the field
    {"empty line", kList, "", kIgnored},
    {"only spaces", kList, "      ", kIgnored},
    {"server message", kList, "550 No files found", kUnreadable},
    {"garbage", kList, "hello world", kUnreadable},
    {"binary garbage", kList, std::string("\x01\x02\xFF\0x", 5), kUnreadable},
    {"lone dash", kList, "-", kUnreadable},
    {"total with words", kList, "total of everything here", kUnreadable},
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// SLineCase. A failure then shows the description instead of the raw members.
void PrintTo(const SLineCase& c, std::ostream* out)
{
    *out << c.description;
}

class ListingLineTest : public testing::TestWithParam<SLineCase>
{
};

TEST_P(ListingLineTest, ReadsLine)
{
    const SLineCase& c = GetParam();
    SCOPED_TRACE(c.description);
    // Filled with wrong values on purpose: a parser that leaves a field alone, such as the size of
    // a link, would hand back 99 and fail.
    SFtpEntry entry{"stale", true, 99};
    // ASSERT, because with the wrong kind the fields below mean nothing.
    ASSERT_EQ(ParseListingLine(c.line, c.format, entry), c.kind);
    // For ignored and unreadable lines, what is left in the entry is not checked.
    if (c.kind != kEntry)
        return;
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.bDirectory, c.bDirectory);
    EXPECT_EQ(entry.nSize, c.nSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingLineTest, testing::ValuesIn(kLineCases));

// One call of the reader's skip callback. The views it receives are copied into strings, so they
// can be looked at after the reader has moved on.
struct SSkipped
{
    std::string line;
    std::string why;
    bool operator==(const SSkipped&) const = default;
};

// Everything a reader handed on, in order.
struct SResult
{
    // Only names are kept, in the order of the listing; sizes and folder marks are covered by the
    // line tests above.
    std::vector<std::string> names;
    std::vector<SSkipped> skipped;
    // The reader's own count, kept beside the names so that a test can compare the two.
    std::size_t nEntries = 0;
    bool bExceeded = false;
    // Lets a test compare two whole runs at once, including the order and the reasons of skipped
    // lines.
    bool operator==(const SResult&) const = default;
};

// A short summary for failure messages; a listing's full content would bury the difference.
void PrintTo(const SResult& result, std::ostream* out)
{
    *out << result.names.size() << " names, " << result.skipped.size() << " skipped, exceeded " << result.bExceeded;
}

// Feeds the listing in chunks of chunkSize bytes (0: in one piece), then finishes.
SResult Read(EListingFormat format, const std::string& listing, std::size_t chunkSize,
             CListingReader::SLimits limits = {})
{
    SResult result;
    // Both callbacks write into result by reference, so result has to be declared before the
    // reader and outlive it.
    CListingReader reader(
        format, [&](const SFtpEntry& entry) { result.names.push_back(entry.name); },
        [&](std::string_view line, std::string_view why) {
            result.skipped.push_back({std::string(line), std::string(why)});
        },
        limits);
    // An empty listing makes the step 0, which does no harm because the loop below then never
    // runs.
    const std::size_t step = chunkSize == 0 ? listing.size() : chunkSize;
    bool bGoing = true;
    // Stops at the first refusal, as a transfer would. The last chunk may be shorter: 10 bytes in
    // steps of 3 go in as 3, 3, 3 and 1.
    for (std::size_t pos = 0; bGoing && pos < listing.size(); pos += step)
        bGoing = reader.Feed(listing.data() + pos, std::min(step, listing.size() - pos));
    // Hands on a last line that has no line end. It is called after a refusal too, to show that
    // nothing more comes out then.
    reader.Finish();
    // Feed may refuse only because a limit was passed, so its last answer and Exceeded must agree.
    EXPECT_EQ(bGoing, !reader.Exceeded());
    result.nEntries = reader.Entries();
    result.bExceeded = reader.Exceeded();
    return result;
}

// Thirteen lines: five entries, four to be reported as skipped, and four that are dropped without
// a word (total, an empty line, a blank one and the folder itself). DOS lines stand among Unix
// ones, one line ends in a bare "\n", and the last has no line end, so only Finish can bring it
// out.
const std::string kMixedListing = "total 12\r\n"
                                  "-rw-r--r-- 1 ftp ftp 100 Jan 05 12:00 a-2024-01-05-update.exe\r\n"
                                  "\r\n"
                                  "this is not a listing line\r\n"
                                  "-rw-r--r--+ 1 ftp ftp 200 Feb 06 2024 b-2024-02-06-update.exe\r\n"
                                  "   \r\n"
                                  "-rw-r--r-- 1 ftp ftp 1234 Jan 05\r\n"
                                  "01-05-2024  09:15AM                 300 c-2024-03-07-update.exe\n"
                                  "-rw-r--r-- 1 ftp ftp 4 Jan 05 12:00 bad\tname\r\n"
                                  "drwxr-xr-x 2 ftp ftp 4096 Jan 1 10:00 .\r\n"
                                  "-rw-r--r-- 1 ftp ftp 99999999999999999999 Jan 05 12:00 huge\r\n"
                                  "lrwxrwxrwx 1 ftp ftp 5 Jan 05 12:00 d-link-update.exe -> x\r\n"
                                  "01-05-24  12:00PM       <DIR>          folder";

TEST(ListingReader, OddLinesBetweenEntriesDoNotHideThem)
{
    const SResult result = Read(kList, kMixedListing, 0);
    EXPECT_EQ(result.names, (std::vector<std::string>{"a-2024-01-05-update.exe", "b-2024-02-06-update.exe",
                                                      "c-2024-03-07-update.exe", "d-link-update.exe", "folder"}));
    // The lines are reported without their "\r\n". The one with a tab parses as an entry, and is
    // turned down because of its name.
    EXPECT_EQ(result.skipped, (std::vector<SSkipped>{
                                  {"this is not a listing line", "unreadable line"},
                                  {"-rw-r--r-- 1 ftp ftp 1234 Jan 05", "unreadable line"},
                                  {"-rw-r--r-- 1 ftp ftp 4 Jan 05 12:00 bad\tname", "control character in name"},
                                  {"-rw-r--r-- 1 ftp ftp 99999999999999999999 Jan 05 12:00 huge", "unreadable line"},
                              }));
    // Skipped and ignored lines do not count towards the entries.
    EXPECT_EQ(result.nEntries, 5u);
    EXPECT_FALSE(result.bExceeded);
}

TEST(ListingReader, ChunkBoundariesAnywhereGiveTheSameResult)
{
    // An overlong line and a "\r\n" split across chunks are part of the listing on purpose.
    const std::string listing = "type=file;size=1; first\r\n" + std::string(300, 'x') + "\r\n" + "type=cdir; /pub\r\n" +
                                "garbage\n" + "type=file;size=2; " + std::string(40, 'y') + "\r\n" +
                                "type=dir; last without line end";
    // The 300 bytes of x go over this limit, while the line with 40 y has 18 + 40 = 58 bytes and
    // fits.
    const CListingReader::SLimits limits{.nMaxLineBytes = 64};
    const SResult whole = Read(kMlsd, listing, 0, limits);
    // The run in one piece is the yardstick for the others, so it is checked first; otherwise all
    // runs could agree on a wrong result.
    ASSERT_EQ(whole.names, (std::vector<std::string>{"first", std::string(40, 'y'), "last without line end"}));
    ASSERT_EQ(whole.skipped.size(), 2u);
    // The first "\r\n" stands at bytes 23 and 24, and chunks of 1, 2 and 3 bytes all cut between
    // the two. 64, 65 and 66 lie around the line limit.
    for (const std::size_t chunkSize : {1, 2, 3, 7, 64, 65, 66, 100}) {
        SCOPED_TRACE(chunkSize);
        EXPECT_EQ(Read(kMlsd, listing, chunkSize, limits), whole);
    }
}

TEST(ListingReader, StopsAtTheEntryLimitKeepingWhatCameBefore)
{
    std::string listing;
    for (char c = 'a'; c <= 'e'; ++c)
        listing += std::string("type=file;size=1; ") + c + "\r\n";
    // Reaching the limit is not exceeding it: five entries pass a limit of five.
    const SResult atLimit = Read(kMlsd, listing, 0, {.nMaxEntries = 5});
    EXPECT_FALSE(atLimit.bExceeded);
    EXPECT_EQ(atLimit.nEntries, 5u);

    // In one piece the reader has to stop in the middle of a chunk; byte by byte it stops between
    // two calls.
    for (const std::size_t chunkSize : {0, 1}) {
        // The fourth entry, d, is the one that goes over the limit; the three before it have
        // already been handed on and stay.
        const SResult result = Read(kMlsd, listing, chunkSize, {.nMaxEntries = 3});
        EXPECT_TRUE(result.bExceeded);
        EXPECT_EQ(result.nEntries, 3u);
        EXPECT_EQ(result.names, (std::vector<std::string>{"a", "b", "c"}));
    }
}

TEST(ListingReader, StopsAtTheByteLimitWithoutReadingPastIt)
{
    const std::string first = "type=file;size=1; first\n";
    const std::string second = "type=file;size=1; second\n";
    // The byte limit cuts the third line: a name cut short must never be handed on, not even by Finish.
    const std::string listing = first + second + "type=file;size=1; third\n";
    // 24 + 25 + 20 = 69 bytes. The cut third line reads "type=file;size=1; th", a well-formed
    // entry with the wrong name, so its form alone does not give it away.
    const CListingReader::SLimits limits{.nMaxBytes = first.size() + second.size() + 20};
    for (const std::size_t chunkSize : {0, 1, 10}) {
        SCOPED_TRACE(chunkSize);
        const SResult result = Read(kMlsd, listing, chunkSize, limits);
        EXPECT_TRUE(result.bExceeded);
        EXPECT_EQ(result.names, (std::vector<std::string>{"first", "second"}));
        // The cut line is not reported either, as it was the limit and not the line that was at
        // fault.
        EXPECT_TRUE(result.skipped.empty());
    }
    // A limit of exactly the listing's size is not exceeded.
    EXPECT_FALSE(Read(kMlsd, listing, 0, {.nMaxBytes = listing.size()}).bExceeded);
}

TEST(ListingReader, EndlessListingStaysWithinTheByteLimit)
{
    const std::string chunk(64 * 1024, 'z'); // one endless line, never a line end
    std::vector<SSkipped> skipped;
    // The entry callback does nothing, since a line that never ends can give no entry.
    CListingReader reader(
        kList, [](const SFtpEntry&) {},
        [&](std::string_view line, std::string_view why) {
            skipped.push_back({std::string(line), std::string(why)});
        },
        {.nMaxBytes = 1 << 20, .nMaxLineBytes = 100});
    std::size_t nChunks = 0;
    // Counts only the chunks that were accepted. The bound of 100 ends the test if the reader
    // should never refuse.
    while (reader.Feed(chunk.data(), chunk.size()))
        ASSERT_LT(++nChunks, 100u);
    EXPECT_EQ(nChunks, 16u); // 16 chunks make exactly the limit; the 17th goes over it
    EXPECT_TRUE(reader.Exceeded());
    // Once over the limit the reader stays stopped and refuses whatever comes next.
    EXPECT_FALSE(reader.Feed(chunk.data(), chunk.size()));
    reader.Finish();
    // The endless line is far over 100 bytes, yet it is not reported as too long: its end never
    // came, and Finish adds nothing after the byte limit.
    EXPECT_TRUE(skipped.empty());
}

TEST(ListingReader, OverlongLineIsSkippedAndItsNeighboursRead)
{
    // The facts and the blank take 18 bytes, so with 46 more the line has exactly 64. Its line end
    // must not count, even when the "\r" arrives alone as the 65th byte.
    const std::string exact(64 - 18, 'e');
    const std::string listing = "type=file;size=1; " + exact + "\r\n" + "type=file;size=1; " + std::string(5000, 'o') +
                                "\r\n" + "type=file;size=1; after\r\n";
    // With chunks of 1000 the line of 5018 bytes runs over several calls, and the reader has to go
    // on dropping bytes until the line end comes.
    for (const std::size_t chunkSize : {0, 1, 1000}) {
        SCOPED_TRACE(chunkSize);
        const SResult result = Read(kMlsd, listing, chunkSize, {.nMaxLineBytes = 64});
        EXPECT_EQ(result.names, (std::vector<std::string>{exact, "after"}));
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(result.skipped[0].why, "line too long");
        // Only the first 64 bytes are reported, so an overlong line cannot make the report long as
        // well.
        EXPECT_EQ(result.skipped[0].line.size(), 64u);
    }
}

TEST(ListingReader, NamesWithControlCharactersAreSkipped)
{
    // The explicit length keeps the NUL inside its name. The last name shows that a "\r" in the
    // middle of a line does not end the line but belongs to the name.
    const std::vector<std::string> names = {"tab\there", "esc\x1B[31m", "del\x7F", std::string("nul\0x", 5),
                                            "bell\a",    "mid\rreturn"};
    for (const std::string& name : names) {
        // PrintToString escapes the control characters, which would otherwise reach the terminal
        // raw.
        SCOPED_TRACE(testing::PrintToString(name));
        // A good line follows the bad one, to show that only the bad one is lost.
        const SResult result = Read(kMlsd, "type=file;size=1; " + name + "\r\ntype=file;size=1; fine\r\n", 0);
        EXPECT_EQ(result.names, std::vector<std::string>{"fine"});
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(result.skipped[0].why, "control character in name");
    }
    // Bytes from 0x80 up are no control characters here: non-UTF-8 names stay.
    const std::string highBytes = "\x80\x9F\xA0\xFF-update.exe";
    EXPECT_EQ(Read(kMlsd, "type=file;size=1; " + highBytes + "\n", 0).names, std::vector<std::string>{highBytes});
}

struct SMaskCase
{
    const char* mask;
    // A string, because the last row builds a name of 2000 bytes.
    std::string name;
    bool bMatches;
};

// A mask must cover the whole name. A star stands for any run of bytes, even none, and a question
// mark for exactly one; brackets are ordinary characters, so [a]* fits [A]x but not ax. The last
// row guards against slow matching: there is no b in the name, and trying every way to spread five
// a's over 2000 places would take more than 10^14 attempts.
const SMaskCase kMaskCases[] = {
    {"*-update.exe", "ovt-2024-01-05-update.exe", true},
    {"*-update.exe", "OVT-2024-01-05-UPDATE.EXE", true},
    {"*-UPDATE.exe", "a-Update.Exe", true},
    {"*-update.exe", "-update.exe", true},
    {"*-update.exe", "ovt-update.exe.part", false},
    {"*-update.exe", "ovt-update.ex", false},
    {"*-update.exe", "ovt_update.exe", false},
    {"*", "", true},
    {"*", "anything", true},
    {"", "", true},
    {"", "a", false},
    {"?", "", false},
    {"?", "a", true},
    {"??", "a", false},
    {"a?c", "aXc", true},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXbYY", false},
    {"a**c", "abc", true},
    {"*.exe", "x.exe.exe", true},
    {"[a]*", "[A]x", true},
    {"[a]*", "ax", false},
    {"caf\xC3\xA9*", "CAF\xC3\xA9x", true},
    {"caf\xC3\xA9*", "caf\xC3\x89x", false}, // no folding beyond ASCII
    {"\xE9*", "\xC9x", false},
    {"\xE9*", "\xE9x", true},
    {"*a*a*a*a*a*b", std::string(2000, 'a'), false},
};

// The name is cut to 40 bytes, so the row with 2000 letters does not flood the output, and bytes
// that cannot be printed are escaped.
void PrintTo(const SMaskCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.mask) << " on " << testing::PrintToString(c.name.substr(0, 40));
}

class MaskTest : public testing::TestWithParam<SMaskCase>
{
};

TEST_P(MaskTest, MatchesIgnoringAsciiCase)
{
    const SMaskCase& c = GetParam();
    // The mask comes first and the name second; swapped, a star in a name would act as a wildcard.
    EXPECT_EQ(MatchesMaskIgnoringCase(c.mask, c.name), c.bMatches);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskTest, testing::ValuesIn(kMaskCases));

} // namespace
} // namespace ovt::platform
