#include "platform/FileOps.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/ContentSearch.h"
#include "platform/win32/Handle.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

namespace {

/** Opens a regular file on a disk for reading, sharing it with every other user of the file;
 *  folders, pipes and devices are refused. */
CHandle OpenRegularFile(const std::string& path)
{
    CHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.IsValid() && GetFileType(file.Get()) != FILE_TYPE_DISK)
        file.Close();
    return file;
}

/** A hidden name for a temporary file next to target: "<folder>\.<name>.<number>.tmp". */
std::string TemporaryName(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t nameStart = target.find_last_of("\\/") + 1; // 0 when target has no folder part
    return target.substr(0, nameStart) + "." + target.substr(nameStart) + "." + std::to_string(GetCurrentProcessId()) +
           "-" + std::to_string(counter++) + ".tmp";
}

} // namespace

bool PathExists(const std::string& path)
{
    return !path.empty() && GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CopyFileExclusive(const std::string& source, const std::string& target)
{
    // The system creates the target only when nothing stands there, and removes what it made of
    // it when the copy fails.
    return CopyFileW(Widen(source).c_str(), Widen(target).c_str(), TRUE) != 0;
}

bool CopyFileReplace(const std::string& source, const std::string& target)
{
    // The whole copy first, then one rename over the target: a reader never sees half a file, and
    // a failed copy leaves the target as it was. (A running program's file cannot be replaced on
    // Windows; the rename fails then and the target stays.)
    const std::wstring temporary = Widen(TemporaryName(target));
    if (!CopyFileW(Widen(source).c_str(), temporary.c_str(), TRUE))
        return false;
    if (MoveFileExW(temporary.c_str(), Widen(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // The reason the rename failed is the one to tell.
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    SetLastError(error);
    return false;
}

std::optional<bool> FileContains(const std::string& path, std::string_view text, std::uint64_t nMaxSize)
{
    const CHandle file = OpenRegularFile(path);
    LARGE_INTEGER size{};
    if (!file.IsValid() || !GetFileSizeEx(file.Get(), &size))
        return std::nullopt;
    if (static_cast<std::uint64_t>(size.QuadPart) > nMaxSize)
        return false;
    return StreamContains(
        [&file](char* buffer, std::size_t length) -> std::int64_t {
            DWORD got = 0;
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length, std::numeric_limits<DWORD>::max()));
            return ReadFile(file.Get(), buffer, wanted, &got, nullptr) ? static_cast<std::int64_t>(got) : -1;
        },
        text, nMaxSize);
}

std::optional<std::string> ReadFileContent(const std::string& path, std::uint64_t nMaxSize)
{
    const CHandle file = OpenRegularFile(path);
    if (!file.IsValid())
        return GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional<std::string>("") : std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > nMaxSize)
        return std::nullopt;
    // One byte more than allowed tells a file that grew meanwhile.
    std::string content(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t got = 0;
    for (DWORD read = 0; got < content.size(); got += read) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(content.size() - got, MAXDWORD));
        if (!ReadFile(file.Get(), content.data() + got, wanted, &read, nullptr))
            return std::nullopt;
        if (read == 0)
            break;
    }
    if (got > nMaxSize)
        return std::nullopt;
    content.resize(got);
    return content;
}

bool MakeExecutable(const std::string& path)
{
    // Windows runs any program file its reader may run; there is no mode to set.
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DeleteFile(const std::string& path)
{
    return DeleteFileW(Widen(path).c_str()) != 0;
}

bool CreateFolder(const std::string& path)
{
    return CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
}

bool RemoveEmptyFolder(const std::string& path)
{
    return RemoveDirectoryW(Widen(path).c_str()) != 0;
}

std::string DescribeLastFileError()
{
    return DescribeSystemError(GetLastError());
}

} // namespace ovt::platform
