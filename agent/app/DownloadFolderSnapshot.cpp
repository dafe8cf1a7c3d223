#include "agent/app/DownloadFolderSnapshot.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/FileOps.h"
#include "shared/Paths.h"

namespace ovt {

CDownloadFolderSnapshot::CDownloadFolderSnapshot(std::string folder)
    : m_strFolder(std::move(folder)), m_names(NamesIn(m_strFolder))
{}

void CDownloadFolderSnapshot::RemoveAdditions() const
{
    for (const std::string& name : NamesIn(m_strFolder)) {
        if (!m_names.contains(name))
            platform::DeleteFile(JoinPath(m_strFolder, name));
    }
    platform::RemoveEmptyFolder(m_strFolder);
}

std::set<std::string> CDownloadFolderSnapshot::NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.insert(entry->path().filename().string());
    return names;
}

} // namespace ovt
