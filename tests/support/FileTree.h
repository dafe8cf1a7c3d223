#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace ovt::test {

/**
 * What a folder tree holds at one moment: every file, folder and link below a root, with its kind,
 * size, mode and last-write time. Comparing two captures shows what was written in between, also
 * where nothing should have been.
 */
class CFileTree
{
public:
    /** Captures the tree below root; links are recorded, not followed. */
    static CFileTree Capture(const std::string& root);

    /** The paths (relative to the root) added, removed or changed in later. */
    std::set<std::string> ChangesTo(const CFileTree& later) const;

private:
    struct SEntry
    {
        std::filesystem::file_type type = std::filesystem::file_type::none;
        std::uintmax_t nSize = 0;
        std::filesystem::perms perms = std::filesystem::perms::none;
        std::filesystem::file_time_type writeTime;

        bool operator==(const SEntry&) const = default;
    };

    std::map<std::string, SEntry> m_entries;
};

} // namespace ovt::test
