#include "platform/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/Fail.h"
#include "platform/XdgFolders.h"

namespace ovt::platform {

namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

/** The host's name as a file name: the kernel would take a '/' in it too. */
std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    std::string host = name;
    std::replace(host.begin(), host.end(), '/', '_');
    return host;
}

/** The folder to use, and the folder that must exist before it can be made (empty when none). */
std::pair<std::string, std::string> FolderPaths()
{
    const std::string runtimeDir = Variable("XDG_RUNTIME_DIR");
    if (!runtimeDir.empty())
        return {runtimeDir + "/orvanta", ""};
    const std::string cacheFolder = XdgUserPath(EXdgUserFolder::CacheHome);
    if (!cacheFolder.empty())
        return {cacheFolder + "/orvanta-" + HostName(), cacheFolder};
    return {"/tmp/orvanta-" + std::to_string(geteuid()), ""};
}

bool MakeFolder(const std::string& path, std::string* pError)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(pError, "Cannot create the runtime folder " + path + ": " + std::strerror(errno));
    return true;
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
    const auto [path, parent] = FolderPaths();
    if (!parent.empty() && !MakeFolder(parent, pError))
        return false;
    if (!MakeFolder(path, pError) || !CheckFolderIsPrivate(path, pError))
        return false;
    folder = path;
    return true;
}

} // namespace ovt::platform
