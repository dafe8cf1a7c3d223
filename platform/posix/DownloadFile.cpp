#include "platform/DownloadFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovt::platform {

bool CDownloadFile::Fail()
{
    m_nLastError = errno;
    return false;
}

bool CDownloadFile::Create(const std::string& folder, const std::string& name)
{
    Remove();
    m_folder = CFileDescriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_folder.IsValid())
        return Fail();
    // Whatever stands at the name (an old download, a planted link) goes; the new file is made
    // exclusively, so a link put there meanwhile makes the creation fail instead of being followed.
    unlinkat(m_folder.Get(), name.c_str(), 0);
    m_file = CFileDescriptor(
        openat(m_folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat status = {};
    if (!m_file.IsValid() || fstat(m_file.Get(), &status) != 0)
        return Fail();
    m_strName = name;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    return true;
}

bool CDownloadFile::Write(const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = write(m_file.Get(), data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return Fail();
        if (written == 0) {
            errno = ENOSPC;
            return Fail();
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CDownloadFile::PrepareToRun()
{
    if (fchmod(m_file.Get(), 0700) != 0)
        return Fail();
    // A second open file description of the same file, for reading only; the writing one closes.
    const std::string self = "/proc/self/fd/" + std::to_string(m_file.Get());
    CFileDescriptor reader(open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.IsValid())
        return Fail();
    m_file = std::move(reader);
    return true;
}

void CDownloadFile::Remove()
{
    if (m_folder.IsValid() && m_file.IsValid()) {
        struct stat status = {};
        if (fstatat(m_folder.Get(), m_strName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_dev == m_device && status.st_ino == m_inode)
            unlinkat(m_folder.Get(), m_strName.c_str(), 0);
    }
    m_file = CFileDescriptor();
    m_folder = CFileDescriptor();
}

} // namespace ovt::platform
