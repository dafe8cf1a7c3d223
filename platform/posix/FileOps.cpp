#include "platform/FileOps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/ContentSearch.h"
#include "platform/FileDescriptor.h"

namespace ovt::platform {

namespace {

/** Opens a regular file for copying and gives its permission bits; anything else (folder, device,
 *  pipe) is refused. Set-id and sticky bits are not carried over to a copy. */
CFileDescriptor OpenSource(const std::string& path, mode_t& mode)
{
    // O_NONBLOCK keeps a pipe without a writer from blocking the open; regular files ignore it.
    CFileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (!file.IsValid() || fstat(file.Get(), &status) != 0)
        return CFileDescriptor(-1);
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL; // for DescribeLastFileError
        return CFileDescriptor(-1);
    }
    mode = status.st_mode & 0777;
    return file;
}

/** Copies from the current offsets to the end of the source with plain reads and writes. */
bool CopyByReading(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!WriteAll(to, buffer, static_cast<size_t>(got)))
            return false;
    }
}

/** Copies all bytes; in the kernel (and without copying blocks where the file system can share
 *  them) where possible, else through a buffer, e.g. across file systems. */
bool CopyData(int from, int to)
{
    constexpr size_t kChunk = size_t{1} << 30;
    for (;;) {
        const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Both offsets moved with what was copied so far, so the fallback carries on from there.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            return CopyByReading(from, to);
        return false;
    }
}

/** Reads what is there up to the buffer's size; the bytes read, or -1 on an error. */
ssize_t ReadSome(int fd, char* buffer, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = read(fd, buffer + filled, size - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

/** Fills a newly created target and gives it the source's permission bits (set with fchmod, so
 *  that the umask does not take any away). */
bool FillTarget(const CFileDescriptor& source, mode_t mode, CFileDescriptor& target)
{
    return CopyData(source.Get(), target.Get()) && fchmod(target.Get(), mode) == 0 && target.Close();
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kRandomPart = "XXXXXX";

/** A mkstemp pattern for a hidden temporary file next to target: "<folder>/.<name>.XXXXXX". */
std::string TemporaryPattern(const std::string& target)
{
    const size_t nameStart = target.rfind('/') + 1; // 0 when target has no folder part
    return target.substr(0, nameStart) + "." + target.substr(nameStart) + "." + std::string(kRandomPart);
}

/** Whether name is one TemporaryPattern gives for a target named targetName. */
bool IsTemporaryName(std::string_view name, const std::string& targetName)
{
    const std::string prefix = "." + targetName + ".";
    return name.size() == prefix.size() + kRandomPart.size() && name.starts_with(prefix) &&
           name.find_first_not_of(kLetters, prefix.size()) == std::string_view::npos;
}

/** Creates a new file beside target under a name of its own, for the user alone (mode 0600). */
CFileDescriptor CreateFileBeside(const std::string& target, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryPattern(target);
        unsigned char random[6] = {};
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return CFileDescriptor(-1);
        for (std::size_t i = 0; i < sizeof random; ++i)
            name[name.size() - sizeof random + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        CFileDescriptor file(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.IsValid() || errno != EEXIST)
            return file;
    }
    return CFileDescriptor(-1);
}

/** The mode a new file gets: 0666 less the process's umask, read without changing it (another
 *  thread could create a file meanwhile); the user's alone when it cannot be read. */
mode_t NewFileMode()
{
    // The field is near the start; the file tells no size, so it is read as far as a buffer goes.
    std::string status(4096, '\0');
    const CFileDescriptor file(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    const ssize_t got = file.IsValid() ? ReadSome(file.Get(), status.data(), status.size() - 1) : -1;
    constexpr std::string_view kUmaskField = "\nUmask:\t";
    const std::size_t at = got > 0 ? std::string_view(status.data(), got).find(kUmaskField) : std::string::npos;
    if (at == std::string::npos)
        return 0600;
    const unsigned long mask = std::strtoul(status.c_str() + at + kUmaskField.size(), nullptr, 8);
    return 0666 & ~static_cast<mode_t>(mask);
}

/** The file a write to path lands in: path itself, or the file the symbolic links there lead to. */
std::string FollowSymbolicLinks(const std::string& path)
{
    std::filesystem::path file = path;
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(file, error); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error)
            break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file.string();
}

} // namespace

bool PathExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool CopyFileExclusive(const std::string& source, const std::string& target)
{
    mode_t mode = 0;
    const CFileDescriptor input = OpenSource(source, mode);
    if (!input.IsValid())
        return false;
    // O_EXCL leaves an existing target alone; the new file gets its final mode once it is complete.
    CFileDescriptor output(open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (!output.IsValid())
        return false;
    if (FillTarget(input, mode, output))
        return true;
    unlink(target.c_str());
    return false;
}

bool CopyFileReplace(const std::string& source, const std::string& target)
{
    mode_t mode = 0;
    const CFileDescriptor input = OpenSource(source, mode);
    if (!input.IsValid())
        return false;
    // Writing into a running program's file fails (ETXTBSY); renaming a new file over it does not,
    // and it swaps the content in one step for every reader.
    std::string temporary = TemporaryPattern(target);
    CFileDescriptor output(mkostemp(temporary.data(), O_CLOEXEC));
    if (!output.IsValid())
        return false;
    if (FillTarget(input, mode, output) && rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

std::optional<bool> FileContains(const std::string& path, std::string_view text, std::uint64_t nMaxSize)
{
    mode_t mode = 0;
    const CFileDescriptor file = OpenSource(path, mode);
    struct stat status = {};
    if (!file.IsValid() || fstat(file.Get(), &status) != 0)
        return std::nullopt;
    if (static_cast<std::uint64_t>(status.st_size) > nMaxSize)
        return false;
    return StreamContains(
        [&file](char* buffer, std::size_t size) -> std::int64_t { return ReadSome(file.Get(), buffer, size); }, text,
        nMaxSize);
}

std::optional<std::string> ReadFileContent(const std::string& path, std::uint64_t nMaxSize)
{
    mode_t mode = 0;
    const CFileDescriptor file = OpenSource(path, mode);
    struct stat status = {};
    if (!file.IsValid())
        return stat(path.c_str(), &status) != 0 && errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    if (fstat(file.Get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) > nMaxSize)
        return std::nullopt;
    // One byte more than allowed tells a file that grew meanwhile.
    std::string content(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t got = ReadSome(file.Get(), content.data(), content.size());
    if (got < 0 || static_cast<std::uint64_t>(got) > nMaxSize)
        return std::nullopt;
    content.resize(static_cast<std::size_t>(got));
    return content;
}

bool ReplaceFileContent(const std::string& path, std::string_view content)
{
    const std::string target = FollowSymbolicLinks(path);
    struct stat existing = {};
    const bool bExists = stat(target.c_str(), &existing) == 0;
    if (bExists && (!S_ISREG(existing.st_mode) || access(target.c_str(), W_OK) != 0))
        return false;
    std::string temporary;
    CFileDescriptor file = CreateFileBeside(target, temporary);
    if (!file.IsValid())
        return false;
    const mode_t mode = bExists ? existing.st_mode & 0777 : NewFileMode();
    const bool bWritten = WriteAll(file.Get(), content.data(), content.size()) && fchmod(file.Get(), mode) == 0 &&
                          fsync(file.Get()) == 0 && file.Close();
    if (bWritten && rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

int RemoveTemporaryCopies(const std::string& target)
{
    const std::filesystem::path targetPath(target);
    const std::string targetName = targetPath.filename().string();
    std::error_code error;
    int nRemoved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(targetPath.parent_path(), error)) {
        // unlink removes a link itself, never what it leads to.
        if (IsTemporaryName(entry.path().filename().string(), targetName) && unlink(entry.path().c_str()) == 0)
            ++nRemoved;
    }
    return nRemoved;
}

bool MakeExecutable(const std::string& path)
{
    return chmod(path.c_str(), 0700) == 0;
}

bool DeleteFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

bool CreateFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

bool RemoveEmptyFolder(const std::string& path)
{
    return rmdir(path.c_str()) == 0;
}

std::string DescribeLastFileError()
{
    return std::strerror(errno);
}

} // namespace ovt::platform
