#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ovt::platform {

namespace {

bool Fail(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
    return false;
}

std::string DefaultFolderPath()
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir)
        return std::string(runtimeDir) + "/orvanta";
    return "/tmp/orvanta-" + std::to_string(geteuid());
}

std::string OctalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Other users must not be able to plant, read or lock our objects: the folder has to be a real
// folder of ours that nobody else can enter. A symbolic link is refused, not followed, because it
// could point anywhere another user chose.
bool CheckFolderIsPrivate(const std::string& path, std::string* pError)
{
    struct stat info
    {
    };
    if (lstat(path.c_str(), &info) != 0)
        return Fail(pError, "Cannot examine the runtime folder " + path + ": " + std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        return Fail(pError, "The runtime folder " + path + " is a symbolic link; it must be a real folder.");
    if (!S_ISDIR(info.st_mode))
        return Fail(pError, "The runtime folder " + path + " is not a folder.");
    if (info.st_uid != geteuid())
        return Fail(pError, "The runtime folder " + path + " belongs to another user (uid " +
                                std::to_string(info.st_uid) + ").");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Fail(pError, "The runtime folder " + path + " is open to other users (mode " + OctalMode(info.st_mode) +
                                "); only its owner may have access (mode 0700).");
    return true;
}

} // namespace

bool GetRuntimeFolder(std::string& folder, std::string* pError)
{
    const std::string path = DefaultFolderPath();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(pError, "Cannot create the runtime folder " + path + ": " + std::strerror(errno));
    if (!CheckFolderIsPrivate(path, pError))
        return false;
    folder = path;
    return true;
}

} // namespace ovt::platform
