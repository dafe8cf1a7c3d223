#include "platform/LockFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ovt::platform {

namespace {

constexpr std::chrono::milliseconds kRetryPause{5};

/** Whether the open file is still the one at path: its last holder removes it while still holding
 *  the lock, and a file no longer at path locks nothing. */
bool IsStillAt(const CFileDescriptor& file, const std::string& path)
{
    struct stat held = {};
    struct stat current = {};
    return fstat(file.Get(), &held) == 0 && stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
           held.st_ino == current.st_ino;
}

} // namespace

std::unique_ptr<CLockFile> CLockFile::Lock(const std::string& path, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        CFileDescriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!file.IsValid())
            return nullptr;
        // flock, as other programs' lock files take it: such a file's holder keeps us out too.
        const bool bLocked = flock(file.Get(), LOCK_EX | LOCK_NB) == 0;
        const bool bHeldByOther = !bLocked && errno == EWOULDBLOCK;
        if (bLocked && IsStillAt(file, path))
            return std::unique_ptr<CLockFile>(new CLockFile(path, std::move(file)));
        if ((!bLocked && !bHeldByOther) || std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        if (bHeldByOther)
            std::this_thread::sleep_for(kRetryPause);
    }
}

CLockFile::CLockFile(std::string path, CFileDescriptor file) : m_strPath(std::move(path)), m_file(std::move(file)) {}

CLockFile::~CLockFile()
{
    // Removed before the lock is released, so that whoever takes it next finds the file gone.
    unlink(m_strPath.c_str());
}

} // namespace ovt::platform
