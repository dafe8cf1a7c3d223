#include "platform/FtpListing.h"

#include <algorithm>
#include <array>
#include <charconv>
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

bool IsClockTime(std::string_view word)
{
    const auto colon = word.find(':');
    return colon != npos && IsNumberIn(word.substr(0, colon), 1, 2, 0, 23) &&
           IsNumberIn(word.substr(colon + 1), 2, 2, 0, 59);
}

bool IsMeridiem(std::string_view word)
{
    return EqualIgnoringAsciiCase(word, "AM") || EqualIgnoringAsciiCase(word, "PM");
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

bool IsMonth(std::string_view word)
{
    constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    return std::ranges::any_of(kMonths, [&](std::string_view month) { return EqualIgnoringAsciiCase(word, month); });
}

bool IsUnixDate(const CWords& words, std::size_t month)
{
    return IsMonth(words[month]) && IsNumberIn(words[month + 1], 1, 2, 1, 31) &&
           (IsClockTime(words[month + 2]) || IsNumberIn(words[month + 2], 4, 4, 0, 9999));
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
// date (month, day, time or year) rather than on column numbers.
ELineKind ParseUnixLine(const CWords& words, SFtpEntry& entry)
{
    for (std::size_t month = 2; month + 2 < words.Count(); ++month) {
        if (!IsUnixDate(words, month))
            continue;
        const auto size = ParseUnixSize(words, month - 1);
        // Exactly one blank separates the date from the name, so blanks the name starts with stay.
        std::string_view name = words.RestAfter(month + 2, 1);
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

// MM-DD-YY or MM-DD-YYYY.
bool IsDosDate(std::string_view word)
{
    return (word.size() == 8 || word.size() == 10) && word[2] == '-' && word[5] == '-' &&
           IsNumberIn(word.substr(0, 2), 2, 2, 1, 12) && IsNumberIn(word.substr(3, 2), 2, 2, 1, 31) &&
           IsDigits(word.substr(6));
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

ELineKind ParseDosLine(const CWords& words, SFtpEntry& entry)
{
    const std::size_t timeWords = words.Count() > 1 ? DosTimeWords(words, 1) : 0;
    const std::size_t column = 1 + timeWords; // "<DIR>" or the size
    if (timeWords == 0 || column >= words.Count())
        return ELineKind::Unreadable;
    const bool bDirectory = EqualIgnoringAsciiCase(words[column], "<DIR>");
    const auto size = bDirectory ? std::optional<std::uint64_t>(0) : ParseNumber(words[column]);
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
    if (IsDosDate(words[0]))
        return ParseDosLine(words, entry);
    return ELineKind::Unreadable;
}

// --- MLSD lines -----------------------------------------------------------------------------------

// "fact=value;fact=value; name": the name is everything after the first space, byte for byte.
ELineKind ParseMlsdLine(std::string_view line, SFtpEntry& entry)
{
    const auto space = line.find(' ');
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
