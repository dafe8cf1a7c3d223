// Whole reads of small files (FileOps.h): the installed launcher, read for the version after its
// mark.
#include "platform/FileOps.h"

#include <algorithm>
#include <limits>

#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

std::optional<std::string> ReadFileContent(const std::string& path, std::uint64_t nMaxSize)
{
    // Shared with every other user of the file, a running program too; folders, pipes and devices
    // are refused.
    const CHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? std::optional<std::string>("") : std::nullopt;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size) ||
        static_cast<std::uint64_t>(size.QuadPart) >
            std::min<std::uint64_t>(nMaxSize, std::numeric_limits<DWORD>::max() - 1))
        return std::nullopt;
    // One byte more than allowed tells a file that grew meanwhile.
    std::string content(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    DWORD got = 0;
    if (!ReadFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr) || got > nMaxSize)
        return std::nullopt;
    content.resize(got);
    return content;
}

} // namespace ovt::platform
