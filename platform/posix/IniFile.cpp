/*
 * Looks up a file name in the user's configuration folder first, then in the XDG configuration
 * folders, and passes text bytes on unconverted.
 */
#include "platform/IniFile.h"

#include <sys/stat.h>
#include <vector>

#include "platform/XdgFolders.h"

namespace ovt::platform {

std::string DecodeAnsiText(std::string_view bytes)
{
    return std::string(bytes);
}

std::string LocateConfigFile(const std::string& fileName)
{
    std::vector<std::string> folders = XdgConfigDirs();
    const std::string userFolder = XdgUserPath(EXdgUserFolder::ConfigHome);
    if (!userFolder.empty())
        folders.insert(folders.begin(), userFolder);
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + fileName;
        struct stat info = {};
        // stat follows symbolic links, so a link to a regular file counts, while a directory or
        // dangling link lets the search go on.
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return path;
    }
    return {};
}

} // namespace ovt::platform
