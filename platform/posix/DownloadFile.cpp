#include "platform/DownloadFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/FileDescriptor.h"
#include "platform/Process.h"

namespace ovt::platform {

namespace {

/**
 * Closes a file on a thread of its own. The last close of a file that is gone from its folder gives
 * its pages in the cache back one by one, which takes about half a second for a 1 GiB installer
 * written a moment ago: the run need not wait for it. Without a thread to spare, it closes here.
 */
void CloseInBackground(CFileDescriptor file)
{
    try {
        std::thread([file = std::move(file)]() mutable { file.Close(); }).detach();
    } catch (const std::system_error&) {
    }
}

/**
 * Opens the folder itself, never a folder a symbolic link at its path leads to. The last component
 * is opened without its trailing '/': with one, the path names what a link there leads to, and
 * O_NOFOLLOW would not see the link.
 */
CFileDescriptor OpenFolderItself(const std::string& folder)
{
    const std::size_t end = folder.find_last_not_of('/');
    const std::string path = end == std::string::npos ? folder : folder.substr(0, end + 1);
    return CFileDescriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace

struct CDownloadFile::SImpl
{
    CFileDescriptor folder;
    CFileDescriptor file;
    /// The file after Remove: gone from its folder, released when the object ends.
    CFileDescriptor removed;
    std::string strName;
    dev_t device = 0;
    ino_t inode = 0;
};

CDownloadFile::CDownloadFile() : m_pImpl(std::make_unique<SImpl>()) {}

CDownloadFile::~CDownloadFile()
{
    if (m_pImpl->removed.IsValid())
        CloseInBackground(std::move(m_pImpl->removed));
}

bool CDownloadFile::Fail()
{
    m_nLastError = errno;
    return false;
}

bool CDownloadFile::Refuse(int nError, std::string text)
{
    m_nLastError = nError;
    m_strRefusal = std::move(text);
    return false;
}

std::string CDownloadFile::LastErrorText() const
{
    return m_strRefusal.empty() ? std::strerror(m_nLastError) : m_strRefusal;
}

bool CDownloadFile::MakeFolder(const std::string& folder)
{
    return mkdir(folder.c_str(), 0700) == 0;
}

bool CDownloadFile::Create(const std::string& folder, const std::string& name)
{
    Remove();
    m_strRefusal.clear();
    SImpl& impl = *m_pImpl;
    impl.folder = OpenFolderItself(folder);
    struct stat folderStatus = {};
    if (!impl.folder.IsValid() || fstat(impl.folder.Get(), &folderStatus) != 0)
        return Fail();
    // Its owner could read, swap or delete whatever we put there.
    if (folderStatus.st_uid != geteuid())
        return Refuse(EPERM, "the folder " + folder + " belongs to another user (uid " +
                                 std::to_string(folderStatus.st_uid) + ")");
    // Whatever stands at the name (an old download, a planted link) goes; the new file is made
    // exclusively, so a link put there meanwhile makes the creation fail instead of being followed.
    unlinkat(impl.folder.Get(), name.c_str(), 0);
    impl.file = CFileDescriptor(
        openat(impl.folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat status = {};
    if (!impl.file.IsValid() || fstat(impl.file.Get(), &status) != 0)
        return Fail();
    impl.strName = name;
    impl.device = status.st_dev;
    impl.inode = status.st_ino;
    m_strPath = folder.empty() || folder.back() == '/' ? folder + name : folder + '/' + name;
    return true;
}

bool CDownloadFile::Write(const char* data, std::size_t length)
{
    return WriteAll(m_pImpl->file.Get(), data, length) || Fail();
}

std::int64_t CDownloadFile::ReadAt(std::uint64_t offset, char* data, std::size_t length)
{
    for (;;) {
        const ssize_t got = pread(m_pImpl->file.Get(), data, length, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

CDownloadFile::EReadBack CDownloadFile::ReadBack(std::string& content, std::uint64_t nMaxBytes)
{
    const int fd = m_pImpl->file.Get();
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail();
        return EReadBack::Unreadable;
    }
    if (static_cast<std::uint64_t>(info.st_size) > nMaxBytes) {
        m_nLastError = EFBIG;
        return EReadBack::TooLarge;
    }
    content.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const std::int64_t got = ReadAt(done, content.data() + done, content.size() - done);
        if (got <= 0) {
            m_nLastError = got == 0 ? EIO : errno;
            return EReadBack::Unreadable;
        }
        done += static_cast<std::size_t>(got);
    }
    return EReadBack::Read;
}

bool CDownloadFile::PrepareToRun()
{
    SImpl& impl = *m_pImpl;
    if (fchmod(impl.file.Get(), 0700) != 0)
        return Fail();
    // A second open file description of the same file, for reading only; the writing one closes.
    const std::string self = "/proc/self/fd/" + std::to_string(impl.file.Get());
    CFileDescriptor reader(open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.IsValid())
        return Fail();
    impl.file = std::move(reader);
    return true;
}

std::optional<SProgramEnd> CDownloadFile::RunAndWait() const
{
    return RunProgramFileAndWait(m_pImpl->file.Get(), m_strPath);
}

void CDownloadFile::Remove()
{
    SImpl& impl = *m_pImpl;
    if (impl.folder.IsValid() && impl.file.IsValid()) {
        struct stat status = {};
        if (fstatat(impl.folder.Get(), impl.strName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_dev == impl.device && status.st_ino == impl.inode)
            unlinkat(impl.folder.Get(), impl.strName.c_str(), 0);
    }
    // Kept open until the object ends: the last close gives the file's pages back, and an rmdir
    // of its folder while that runs would wait for it; while the file is open, the folder goes at
    // once.
    if (impl.file.IsValid()) {
        if (impl.removed.IsValid())
            CloseInBackground(std::move(impl.removed));
        impl.removed = std::move(impl.file);
    }
    impl.folder = CFileDescriptor();
}

} // namespace ovt::platform
