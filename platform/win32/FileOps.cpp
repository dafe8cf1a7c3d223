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

constexpr std::string_view kTemporarySuffix = ".tmp";

/** The position where target's file name starts; 0 when target has no folder part. */
std::size_t NameStart(const std::string& target)
{
    return target.find_last_of("\\/") + 1;
}

/** A hidden name for a temporary file next to target: "<folder>\.<name>.<process>-<number>.tmp". */
std::string TemporaryName(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t nameStart = NameStart(target);
    return target.substr(0, nameStart) + "." + target.substr(nameStart) + "." + std::to_string(GetCurrentProcessId()) +
           "-" + std::to_string(counter++) + std::string(kTemporarySuffix);
}

/** Whether name is one TemporaryName gives for a target named targetName. */
bool IsTemporaryName(std::string_view name, const std::string& targetName)
{
    const std::string prefix = "." + targetName + ".";
    if (name.size() <= prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kTemporarySuffix))
        return false;
    const std::string_view numbers = name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
    const std::size_t dash = numbers.find('-');
    return dash != 0 && dash != std::string_view::npos && dash + 1 < numbers.size() &&
           numbers.find_first_not_of("0123456789-") == std::string_view::npos && numbers.rfind('-') == dash;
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

int RemoveTemporaryCopies(const std::string& target)
{
    const std::size_t nameStart = NameStart(target);
    const std::string folder = target.substr(0, nameStart);
    const std::string targetName = target.substr(nameStart);
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileW(Widen(folder + "." + targetName + ".*" + std::string(kTemporarySuffix)).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int nRemoved = 0;
    do {
        const std::string name = Narrow(found.cFileName);
        if (IsTemporaryName(name, targetName) && DeleteFileW(Widen(folder + name).c_str()))
            ++nRemoved;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return nRemoved;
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
