/*
 * Records the state of a folder tree and compares two such records, so that a caller can tell
 * which paths were touched in between. Errors do not throw: one that stops the walk leaves the
 * entries gathered so far.
 */
#include "tests/support/FileTree.h"

namespace fs = std::filesystem;

namespace ovt::test {

CFileTree CFileTree::Capture(const std::string& root)
{
    CFileTree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        // Looks at a symbolic link itself, not its target, so the link is recorded as a link.
        const fs::file_status status = it->symlink_status(ignored);
        SEntry entry;
        entry.type = status.type();
        entry.perms = status.permissions();
        if (entry.type == fs::file_type::regular)
            entry.nSize = it->file_size(ignored);
        // A folder's time changes with every file made or removed in it; its entries show that.
        if (entry.type != fs::file_type::directory)
            entry.writeTime = it->last_write_time(ignored);
        // Paths relative to the root let captures of different roots be compared.
        tree.m_entries[it->path().lexically_relative(root).string()] = entry;
    }
    return tree;
}

std::set<std::string> CFileTree::ChangesTo(const CFileTree& later) const
{
    std::set<std::string> changes;
    for (const auto& [path, entry] : m_entries) {
        const auto found = later.m_entries.find(path);
        if (found == later.m_entries.end() || !(found->second == entry))
            changes.insert(path);
    }
    // The first loop found removed and changed paths; this one adds new ones.
    for (const auto& [path, entry] : later.m_entries) {
        if (!m_entries.contains(path))
            changes.insert(path);
    }
    return changes;
}

} // namespace ovt::test
