#include "platform/FtpListing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>

#include "platform/Text.h"

namespace ovt::platform {

namespace {

constexpr auto npos = std::string_view::npos;

/** "." and "..": a folder's own entries, never one of its files. */
bool IsSelfOrParent(std::string_view name)
{
    return name == "." || name == "..";
}

/** Names holding a control character (a byte below 0x20, or 0x7F) are skipped, so that none reaches
 *  a log line or a command unescaped. */
bool HasControlCharacter(std::string_view name)
{
    return std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number; nothing when the text is not all digits or the number does not fit 64 bits.
std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    if (!IsDigits(text) || std::from_chars(text.data(), end, value).ec != std::errc())
        return std::nullopt;
    return value;
}

bool IsNumberIn(std::string_view text, std::size_t minDigits, std::size_t maxDigits, std::uint64_t min,
                std::uint64_t max)
{
    const auto value = text.size() >= minDigits && text.size() <= maxDigits ? ParseNumber(text) : std::nullopt;
    return value && *value >= min && *value <= max;
}

// The space-separated words at the start of a LIST line and where each ends. Only the head of a line
// is split: a listing's columns before the name are never more than a dozen.
class CWords
{
public:
    explicit CWords(std::string_view line) : m_line(line)
    {
        std::size_t pos = 0;
        while (m_count < m_words.size() && (pos = line.find_first_not_of(' ', pos)) != npos) {
            const std::size_t end = std::min(line.find(' ', pos), line.size());
            m_words[m_count++] = line.substr(pos, end - pos);
            pos = end;
        }
    }
    std::size_t Count() const { return m_count; }
    std::string_view operator[](std::size_t index) const { return m_words[index]; }
    /** Where the text after a word starts in the line. */
    std::size_t EndOf(std::size_t index) const
    {
        return static_cast<std::size_t>(m_words[index].data() - m_line.data()) + m_words[index].size();
    }
    /** The rest of the line after a word and `gap` more bytes; empty when the line ends there. */
    std::string_view RestAfter(std::size_t index, std::size_t gap) const
    {
        const std::size_t start = EndOf(index) + gap;
        return start < m_line.size() ? m_line.substr(start) : std::string_view();
    }

private:
    std::string_view m_line;
    std::array<std::string_view, 12> m_words;
    std::size_t m_count = 0;
};

/** The word without the first of suffixes it ends with (and has more than); else the word. */
std::string_view WithoutSuffix(std::string_view word, std::initializer_list<std::string_view> suffixes)
{
    for (const std::string_view suffix : suffixes) {
        if (word.size() > suffix.size() && word.ends_with(suffix))
            return word.substr(0, word.size() - suffix.size());
    }
    return word;
}

// --- Dates ----------------------------------------------------------------------------------------
// A LIST line's date is never read for its value: it only shows where the name begins. So every
// form servers write is recognised, in any language, but none is interpreted.

// "H:MM" or "HH:MM", perhaps with seconds and their fraction ("11:22:33.000000000"); "24:00" is the
// end of a day, which some servers write.
bool IsClockTime(std::string_view word)
{
    const auto colon = word.find(':');
    if (colon == npos)
        return false;
    const std::string_view hours = word.substr(0, colon);
    std::string_view rest = word.substr(colon + 1);
    const std::string_view minutes = rest.substr(0, rest.find(':'));
    if (hours == "24")
        return rest == "00";
    if (!IsNumberIn(hours, 1, 2, 0, 23) || !IsNumberIn(minutes, 2, 2, 0, 59))
        return false;
    if (minutes.size() == rest.size())
        return true;
    rest.remove_prefix(minutes.size() + 1);
    const auto point = rest.find('.');
    return IsNumberIn(rest.substr(0, point), 2, 2, 0, 60) && (point == npos || IsDigits(rest.substr(point + 1)));
}

// "+0200", as `ls --time-style=full-iso` ends its dates.
bool IsTimeZone(std::string_view word)
{
    return word.size() == 5 && (word[0] == '+' || word[0] == '-') && IsDigits(word.substr(1));
}

// 2005-04-08, 2005/04/08 and 2004.07.15 (year first), 08-04-2005 (day or month first) and 04-08-05
// (month first, as IIS writes it).
bool IsNumericDate(std::string_view word)
{
    const auto first = word.find_first_of("-/.");
    if (first == npos)
        return false;
    const auto second = word.find(word[first], first + 1);
    if (second == npos)
        return false;
    const std::string_view a = word.substr(0, first);
    const std::string_view b = word.substr(first + 1, second - first - 1);
    const std::string_view c = word.substr(second + 1);
    if (a.size() == 4)
        return IsDigits(a) && IsNumberIn(b, 1, 2, 1, 12) && IsNumberIn(c, 1, 2, 1, 31);
    if (c.size() == 4)
        return IsDigits(c) && IsNumberIn(a, 1, 2, 1, 31) && IsNumberIn(b, 1, 2, 1, 31) &&
               (IsNumberIn(a, 1, 2, 1, 12) || IsNumberIn(b, 1, 2, 1, 12));
    return word[first] == '-' && IsNumberIn(a, 2, 2, 1, 12) && IsNumberIn(b, 2, 2, 1, 31) && IsNumberIn(c, 2, 2, 0, 99);
}

// The marks CJK dates put after their numbers (UTF-8): year, month, day.
constexpr std::string_view kYearMarks[] = {"\xE5\xB9\xB4", "\xEB\x85\x84"}; // Japanese/Chinese, Korean
constexpr std::string_view kMonthMarks[] = {"\xE6\x9C\x88", "\xEC\x9B\x94"};
constexpr std::string_view kDayMarks[] = {"\xE6\x97\xA5", "\xEC\x9D\xBC"};

bool IsBareYear(std::string_view word)
{
    return IsNumberIn(word, 4, 4, 0, 9999);
}

// A year with a mark after it: "2005." (Hungarian), "2005年", "2005년". Only such a year can start a
// date, so that a size of four digits is never taken for one.
bool IsMarkedYear(std::string_view word)
{
    const std::string_view number = WithoutSuffix(word, {kYearMarks[0], kYearMarks[1], "."});
    return number.size() < word.size() && IsBareYear(number);
}

bool IsYear(std::string_view word)
{
    return IsBareYear(word) || IsMarkedYear(word);
}

// "6", "06", and with a mark: "6." (German, Hungarian), "08," ("Oct 08, 2002"), "6日", "6일".
bool IsDay(std::string_view word)
{
    return IsNumberIn(WithoutSuffix(word, {kDayMarks[0], kDayMarks[1], ".", ","}), 1, 2, 1, 31);
}

// Whether word is a month name, ASCII letters in either case. An accented letter of the name (UTF-8,
// always 0xC3 and a second byte) also matches its one Latin-1 byte, for servers of that encoding.
bool IsMonthName(std::string_view word, std::string_view name)
{
    std::size_t w = 0;
    for (std::size_t n = 0; n < name.size(); ++n, ++w) {
        if (w == word.size())
            return false;
        if (name[n] == '\xC3' &&
            static_cast<unsigned char>(word[w]) == static_cast<unsigned char>(name[n + 1]) + 0x40) {
            ++n;
            continue;
        }
        if (AsciiLower(word[w]) != AsciiLower(name[n]))
            return false;
    }
    return w == word.size();
}

// A month as `ls` writes it in English, German, French and Hungarian (perhaps with a '.' after the
// abbreviation: "Okt.", "janv."), or as a number with the CJK mark ("3月", "1월").
bool IsMonth(std::string_view word)
{
    // clang-format off
    constexpr std::string_view kMonths[] = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec", // English
        "m\xC3\xA4r", "mai", "okt", "dez",                                                  // German
        "janv", "f\xC3\xA9vr", "mars", "avr", "juin", "juil", "ao\xC3\xBBt", "sept", "d\xC3\xA9" "c", // French
        "febr", "m\xC3\xA1rc", "\xC3\xA1pr", "m\xC3\xA1j", "j\xC3\xBAn", "j\xC3\xBAl", "szept",  // Hungarian
    };
    // clang-format on
    const std::string_view number = WithoutSuffix(word, {kMonthMarks[0], kMonthMarks[1]});
    if (number.size() < word.size())
        return IsNumberIn(number, 1, 2, 1, 12);
    const std::string_view name = WithoutSuffix(word, {"."});
    return std::ranges::any_of(kMonths, [&](std::string_view month) { return IsMonthName(name, month); });
}

// Walks the words of a date one by one.
class CDateCursor
{
public:
    CDateCursor(const CWords& words, std::size_t start) : m_words(words), m_start(start), m_next(start) {}

    /** Takes the next word where it passes test. */
    bool Take(bool (*test)(std::string_view))
    {
        if (m_next == m_words.Count() || !test(m_words[m_next]))
            return false;
        ++m_next;
        return true;
    }
    std::size_t Taken() const { return m_next - m_start; }

private:
    const CWords& m_words;
    std::size_t m_start;
    std::size_t m_next;
};

// How many words the date that starts at words[start] takes; 0 where none starts there. Where the
// words that follow a date could continue it (a time after a numeric date, a year after a time),
// they are taken as its own: a name is never cut out of the middle of a date.
std::size_t DateWords(const CWords& words, std::size_t start)
{
    CDateCursor at(words, start);
    if (at.Take(IsNumericDate)) { // 2005-04-08 [11:22[:33.000000000 [+0200]]]
        if (at.Take(IsClockTime))
            at.Take(IsTimeZone);
        return at.Taken();
    }
    if (at.Take(IsMarkedYear)) { // 2005년 1월 6일, 2005. márc. 6. [11:22]
        if (!at.Take(IsMonth) || !at.Take(IsDay))
            return 0;
        at.Take(IsClockTime);
        return at.Taken();
    }
    // Jan 5, 3月 2日, Okt. 8 (month first) or 29 Jul, 8. Okt (day first); then a time or a year.
    const bool bMonthFirst = at.Take(IsMonth);
    if (!(bMonthFirst ? at.Take(IsDay) : at.Take(IsDay) && at.Take(IsMonth)))
        return 0;
    const bool bCommaAfterDay = words[start + (bMonthFirst ? 1 : 0)].ends_with(',');
    if (at.Take(IsClockTime)) { // 29 Jul 02:27 [2014]
        at.Take(IsBareYear);
        return at.Taken();
    }
    if (!at.Take(IsYear))
        return 0;
    if (bCommaAfterDay) // Oct 08, 2002 [09:47]
        at.Take(IsClockTime);
    return at.Taken();
}

// --- Unix `ls -l` lines ---------------------------------------------------------------------------

// A type letter and nine permission letters, then perhaps one mark: '+' for an ACL, '.' for a
// security context, '@' for extended attributes.
bool IsUnixMode(std::string_view word)
{
    constexpr std::string_view kTypes = "-dlbcpsDn";
    constexpr std::string_view kPermissions = "rwxsStTlL-";
    constexpr std::string_view kMarks = "+.@";
    if (word.size() == 11 && kMarks.find(word[10]) != npos)
        word.remove_suffix(1);
    return word.size() == 10 && kTypes.find(word[0]) != npos &&
           std::ranges::all_of(word.substr(1), [&](char c) { return kPermissions.find(c) != npos; });
}

bool IsDeviceNumbers(std::string_view major, std::string_view minor)
{
    return major.size() > 1 && major.back() == ',' && IsDigits(major.substr(0, major.size() - 1)) && IsDigits(minor);
}

// The word before the date holds the size; a device file shows "major, minor" (or "major,minor")
// there instead, and counts as size 0.
std::optional<std::uint64_t> ParseUnixSize(const CWords& words, std::size_t index)
{
    const std::string_view word = words[index];
    if (const auto comma = word.find(','); comma != npos)
        return IsDeviceNumbers(word.substr(0, comma + 1), word.substr(comma + 1)) ? std::optional<std::uint64_t>(0)
                                                                                  : std::nullopt;
    if (index >= 2 && IsDeviceNumbers(words[index - 1], word))
        return 0;
    return ParseNumber(word);
}

// The owner and group columns may be missing, numeric or blank, so the line is anchored on its
// date rather than on column numbers: the first date after the mode, the links and the size.
ELineKind ParseUnixLine(const CWords& words, SFtpEntry& entry)
{
    for (std::size_t start = 2; start < words.Count(); ++start) {
        const std::size_t dateWords = DateWords(words, start);
        if (dateWords == 0)
            continue;
        const auto size = ParseUnixSize(words, start - 1);
        // Exactly one blank separates the date from the name, so blanks the name starts with stay.
        std::string_view name = words.RestAfter(start + dateWords - 1, 1);
        const bool bLink = words[0][0] == 'l';
        if (bLink)
            name = name.substr(0, name.find(" -> "));
        if (!size || name.empty())
            return ELineKind::Unreadable;
        if (IsSelfOrParent(name))
            return ELineKind::Ignored;
        entry.name.assign(name);
        entry.bDirectory = words[0][0] == 'd';
        // A link's size is the length of its target's path, not the size of what a download brings.
        entry.nSize = bLink ? 0 : *size;
        return ELineKind::Entry;
    }
    return ELineKind::Unreadable;
}

// --- DOS / IIS lines ------------------------------------------------------------------------------

bool IsMeridiem(std::string_view word)
{
    return EqualIgnoringAsciiCase(word, "AM") || EqualIgnoringAsciiCase(word, "PM");
}

// How many words the time takes: "HH:MMAM" or "HH:MM" (24 hours) is one, "HH:MM PM" two; 0 when
// the word is no time.
std::size_t DosTimeWords(const CWords& words, std::size_t index)
{
    std::string_view word = words[index];
    const bool bMeridiem = word.size() > 2 && IsMeridiem(word.substr(word.size() - 2));
    if (bMeridiem)
        word.remove_suffix(2);
    if (!IsClockTime(word))
        return 0;
    return !bMeridiem && index + 1 < words.Count() && IsMeridiem(words[index + 1]) ? 2 : 1;
}

// A size as IIS may write it, its thousands grouped with commas ("9,730"), or as plain digits.
std::optional<std::uint64_t> ParseGroupedNumber(std::string_view word)
{
    const auto firstComma = word.find(',');
    if (firstComma == npos)
        return ParseNumber(word);
    if (firstComma == 0 || firstComma > 3)
        return std::nullopt;
    std::string digits(word.substr(0, firstComma));
    for (std::string_view rest = word.substr(firstComma); !rest.empty(); rest.remove_prefix(4)) {
        if (rest.size() < 4 || rest[0] != ',')
            return std::nullopt;
        digits += rest.substr(1, 3);
    }
    return ParseNumber(digits);
}

ELineKind ParseDosLine(const CWords& words, SFtpEntry& entry)
{
    const std::size_t timeWords = words.Count() > 1 ? DosTimeWords(words, 1) : 0;
    const std::size_t column = 1 + timeWords; // "<DIR>" or the size
    if (timeWords == 0 || column >= words.Count())
        return ELineKind::Unreadable;
    const bool bDirectory = EqualIgnoringAsciiCase(words[column], "<DIR>");
    const auto size = bDirectory ? std::optional<std::uint64_t>(0) : ParseGroupedNumber(words[column]);
    std::string_view name;
    if (bDirectory) {
        // "<DIR>" is padded to the width of the size column; the name follows the padding.
        name = words.RestAfter(column, 0);
        name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    } else {
        // Sizes are right-aligned and followed by exactly one blank, so blanks the name starts with stay.
        name = words.RestAfter(column, 1);
    }
    if (!size || name.empty())
        return ELineKind::Unreadable;
    if (IsSelfOrParent(name))
        return ELineKind::Ignored;
    entry.name.assign(name);
    entry.bDirectory = bDirectory;
    entry.nSize = *size;
    return ELineKind::Entry;
}

ELineKind ParseListLine(std::string_view line, SFtpEntry& entry)
{
    const CWords words(line);
    if (words.Count() == 2 && words[0] == "total")
        return ELineKind::Ignored;
    if (IsUnixMode(words[0]))
        return ParseUnixLine(words, entry);
    if (IsNumericDate(words[0]))
        return ParseDosLine(words, entry);
    return ELineKind::Unreadable;
}

// --- MLSD lines -----------------------------------------------------------------------------------

// "fact=value;fact=value; name": the name is everything after the first space, byte for byte. A few
// servers put a tab there instead.
ELineKind ParseMlsdLine(std::string_view line, SFtpEntry& entry)
{
    const auto space = line.find_first_of(" \t");
    if (space == npos || space + 1 == line.size())
        return ELineKind::Unreadable;
    const std::string_view name = line.substr(space + 1);
    bool bDirectory = false;
    bool bSizeOfContent = true;
    std::uint64_t nSize = 0;
    for (std::string_view facts = line.substr(0, space); !facts.empty();) {
        const auto semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        facts.remove_prefix(semicolon == npos ? facts.size() : semicolon + 1);
        const auto equals = fact.find('=');
        if (equals == npos)
            return ELineKind::Unreadable;
        const std::string_view factName = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        if (EqualIgnoringAsciiCase(factName, "type")) {
            if (EqualIgnoringAsciiCase(value, "cdir") || EqualIgnoringAsciiCase(value, "pdir"))
                return ELineKind::Ignored;
            // Links and other special files ("OS.unix=slink:...") are fetched like files, but their size
            // fact may describe the link itself rather than what a download brings.
            bDirectory = EqualIgnoringAsciiCase(value, "dir");
            bSizeOfContent = bDirectory || EqualIgnoringAsciiCase(value, "file");
        } else if (EqualIgnoringAsciiCase(factName, "size")) {
            const auto parsed = ParseNumber(value);
            if (!parsed)
                return ELineKind::Unreadable;
            nSize = *parsed;
        }
    }
    if (IsSelfOrParent(name))
        return ELineKind::Ignored;
    entry.name.assign(name);
    entry.bDirectory = bDirectory;
    entry.nSize = bSizeOfContent ? nSize : 0;
    return ELineKind::Entry;
}

} // namespace

ELineKind ParseListingLine(std::string_view line, EListingFormat format, SFtpEntry& entry)
{
    entry.name.clear();
    entry.bDirectory = false;
    entry.nSize = 0;
    if (TrimBlanks(line).empty())
        return ELineKind::Ignored;
    return format == EListingFormat::Mlsd ? ParseMlsdLine(line, entry) : ParseListLine(line, entry);
}

CListingReader::CListingReader(EListingFormat format, std::function<void(const SFtpEntry&)> onEntry,
                               std::function<void(std::string_view line, std::string_view why)> onSkipped,
                               SLimits limits)
    : m_format(format), m_onEntry(std::move(onEntry)), m_onSkipped(std::move(onSkipped)), m_limits(limits)
{}

bool CListingReader::Feed(const char* data, std::size_t length)
{
    if (m_bExceeded)
        return false;
    std::string_view input(data, length);
    // Bytes past the limit are never looked at; the lines complete before them still count.
    const bool bOverLimit = input.size() > m_limits.nMaxBytes - m_nBytes;
    if (bOverLimit)
        input = input.substr(0, m_limits.nMaxBytes - m_nBytes);
    m_nBytes += input.size();
    while (!m_bExceeded && !input.empty()) {
        const auto newline = input.find('\n');
        if (newline == npos) {
            AppendToPending(input);
            break;
        }
        EndLine(input.substr(0, newline));
        input.remove_prefix(newline + 1);
    }
    m_bExceeded = m_bExceeded || bOverLimit;
    return !m_bExceeded;
}

void CListingReader::Finish()
{
    if (!m_bExceeded && (!m_pending.empty() || m_bPendingOverlong))
        EndLine({});
}

void CListingReader::EndLine(std::string_view tail)
{
    if (m_pending.empty() && !m_bPendingOverlong) {
        TakeLine(tail, false); // the whole line lies in this chunk: no copy
        return;
    }
    AppendToPending(tail);
    TakeLine(m_pending, m_bPendingOverlong);
    m_pending.clear();
    m_bPendingOverlong = false;
}

void CListingReader::AppendToPending(std::string_view part)
{
    // One byte beyond the line limit leaves room for the '\r' of a "\r\n" line end; the rest of a
    // longer line is dropped as it arrives.
    const std::size_t capacity = m_limits.nMaxLineBytes + 1;
    const std::size_t room = capacity - std::min(m_pending.size(), capacity);
    if (part.size() > room)
        m_bPendingOverlong = true;
    m_pending.append(part.substr(0, room));
}

void CListingReader::TakeLine(std::string_view line, bool bOverlong)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (bOverlong || line.size() > m_limits.nMaxLineBytes) {
        Skip(line.substr(0, m_limits.nMaxLineBytes), "line too long");
        return;
    }
    const ELineKind kind = ParseListingLine(line, m_format, m_entry);
    if (kind == ELineKind::Unreadable)
        Skip(line, "unreadable line");
    if (kind == ELineKind::Entry)
        Accept(m_entry, line);
}

bool CListingReader::TakeEntry(const SFtpEntry& entry)
{
    if (m_bExceeded)
        return false;
    if (entry.name.empty())
        Skip(entry.name, "no name");
    else if (!IsSelfOrParent(entry.name))
        Accept(entry, entry.name);
    return !m_bExceeded;
}

void CListingReader::Accept(const SFtpEntry& entry, std::string_view line)
{
    if (HasControlCharacter(entry.name)) {
        Skip(line, "control character in name");
        return;
    }
    if (m_nEntries == m_limits.nMaxEntries) {
        m_bExceeded = true;
        return;
    }
    ++m_nEntries;
    if (m_onEntry)
        m_onEntry(entry);
}

void CListingReader::Skip(std::string_view line, std::string_view why)
{
    if (m_onSkipped)
        m_onSkipped(line, why);
}

bool MatchesMaskIgnoringCase(std::string_view mask, std::string_view name)
{
    // Greedy, going back to the last '*' on a mismatch: no recursion, time bounded by both lengths' product.
    std::size_t m = 0;
    std::size_t n = 0;
    std::size_t star = npos;
    std::size_t nameAtStar = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            nameAtStar = n;
        } else if (m < mask.size() && (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(name[n]))) {
            ++m;
            ++n;
        } else if (star != npos) {
            m = star + 1;
            n = ++nameAtStar;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

} // namespace ovt::platform
