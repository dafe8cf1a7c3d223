#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ovt::platform {

/** One entry of a folder listing; the name holds exactly the bytes the server sent. nSize is 0 where
 *  the listing gives no size of the content (symbolic links, devices). */
struct SFtpEntry
{
    std::string name;
    bool bDirectory = false;
    std::uint64_t nSize = 0;
};

/** What the server was asked for: MLSD facts, or LIST lines (Unix `ls -l` and DOS/IIS, told apart per line). */
enum class EListingFormat
{
    Mlsd,
    List
};

/** Ignored: a blank line, a "total N" line, "." / ".." and the folder's own MLSD entries. */
enum class ELineKind
{
    Entry,
    Ignored,
    Unreadable
};

/** Reads one listing line (without its line end; a trailing '\r' already removed). Lenient: a line of
 *  an unknown shape is Unreadable, never an error of the whole listing. */
ELineKind ParseListingLine(std::string_view line, EListingFormat format, SFtpEntry& entry);

/** Bounds of one listing (see CListingReader). Declared outside the reader only so that its
 *  defaults can serve as a default argument of the reader's constructor. */
struct SListingLimits
{
    std::size_t nMaxEntries = 100000;
    std::uint64_t nMaxBytes = 64ull << 20;
    std::size_t nMaxLineBytes = 16 * 1024;
};

/**
 * Splits a listing arriving in chunks into lines ("\n", a '\r' before it removed), parses each and
 * hands entries on. Lines it cannot use go to onSkipped with the reason. Memory stays bounded: a
 * line longer than the limit is skipped without being held whole, and the listing stops at the
 * entry and byte limits, keeping what was read before.
 */
class CListingReader
{
public:
    using SLimits = SListingLimits;

    CListingReader(EListingFormat format, std::function<void(const SFtpEntry&)> onEntry,
                   std::function<void(std::string_view line, std::string_view why)> onSkipped, SLimits limits = {});

    /** @return false once a limit is exceeded: stop reading, the entries handed on so far stand. */
    bool Feed(const char* data, std::size_t length);
    /** Takes an entry that a system's FTP client read from the listing itself: the names the
     *  lines would lose are dropped here too, and the same entry bound holds.
     *  @return false once the bound is exceeded, as Feed. */
    bool TakeEntry(const SFtpEntry& entry);
    /** Reads the last line when the listing did not end with a line end. */
    void Finish();
    bool Exceeded() const { return m_bExceeded; }
    std::size_t Entries() const { return m_nEntries; }

private:
    void EndLine(std::string_view tail);
    void AppendToPending(std::string_view part);
    void TakeLine(std::string_view line, bool bOverlong);
    /** Hands entry on unless its name is unfit or the entry bound is reached; line is what a skip logs. */
    void Accept(const SFtpEntry& entry, std::string_view line);
    void Skip(std::string_view line, std::string_view why);

    EListingFormat m_format;
    std::function<void(const SFtpEntry&)> m_onEntry;
    std::function<void(std::string_view, std::string_view)> m_onSkipped;
    SLimits m_limits;
    std::string m_pending; ///< the start of a line whose end has not arrived yet, at most the line limit + 1
    bool m_bPendingOverlong = false;
    std::uint64_t m_nBytes = 0;
    std::size_t m_nEntries = 0;
    bool m_bExceeded = false;
    SFtpEntry m_entry; ///< reused for every line, so its name keeps its capacity
};

/** '*' any run of bytes, '?' one byte, ASCII letters match ignoring case, other bytes exactly. */
bool MatchesMaskIgnoringCase(std::string_view mask, std::string_view name);

} // namespace ovt::platform
