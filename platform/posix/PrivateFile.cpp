/*
 * Opens files for appending that only their owner can access, and builds paths in the user's state
 * folder.
 */
#include "platform/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/XdgFolders.h"

namespace ovt::platform {

namespace fs = std::filesystem;

std::FILE* OpenPrivateAppendFile(const std::string& path, bool bTruncate, std::uintmax_t& nSize, std::string& error)
{
    std::error_code folderError;
    const fs::path folder = fs::path(path).parent_path();
    // Only a folder missing until now gets mode 0700; an existing one keeps its mode.
    if (!folder.empty() && !fs::exists(folder, folderError)) {
        fs::create_directories(folder, folderError);
        ::chmod(folder.c_str(), 0700);
    }
    // O_NOFOLLOW refuses a symbolic link as the last part of the path; 0600 applies only to a
    // newly created file.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (bTruncate ? O_TRUNC : 0), 0600);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "a");
    struct stat status = {};
    if (!file || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // Saved first, since closing may change errno. fclose closes fd too, so just one branch
        // runs.
        const int nError = errno;
        if (file)
            std::fclose(file);
        else if (fd >= 0)
            ::close(fd);
        error = std::strerror(nError);
        return nullptr;
    }
    nSize = static_cast<std::uintmax_t>(status.st_size);
    return file;
}

std::string UserStatePath(std::string_view subPath)
{
    return XdgUserPath(EXdgUserFolder::StateHome, subPath);
}

} // namespace ovt::platform
