#pragma once

#include <set>
#include <string>

namespace ovt {

/**
 * The names in the download folder when an update run starts. An uninstall during the run removes
 * the folder only when it is empty, which it is not while the run downloads into it; once the run
 * has stopped, what it added is taken away again, and the folder with it when nothing else is left.
 */
class CDownloadFolderSnapshot
{
public:
    /** Notes what the folder holds now (nothing when it does not exist). */
    explicit CDownloadFolderSnapshot(std::string folder);

    /** Deletes the files that were not there when the snapshot was taken, then the folder if it is
     *  empty. */
    void RemoveAdditions() const;

private:
    static std::set<std::string> NamesIn(const std::string& folder);

    std::string m_strFolder;
    std::set<std::string> m_names;
};

} // namespace ovt
