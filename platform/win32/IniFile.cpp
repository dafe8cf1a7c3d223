#include "platform/IniFile.h"

#include <array>

#include "platform/Utf8.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

namespace {

// Room for a value past the cut, so that the cut can tell a character it splits from one the text
// never finishes; longer values are cut short by the reader already.
constexpr std::size_t kValueBufferBytes = 4096;

} // namespace

std::string ReadIniValue(const std::string& filePath, const std::string& section, const std::string& key)
{
    // The system's reader compares names without case, trims the blanks, skips comments, takes
    // the first key and removes a matching pair of quotes; only the cut is ours.
    std::array<char, kValueBufferBytes> value{};
    const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value.data(),
                                                  static_cast<DWORD>(value.size()), filePath.c_str());
    return CutUtf8(std::string_view(value.data(), length), kMaxIniValueBytes);
}

std::string LocateConfigFile(const std::string& fileName)
{
    std::array<char, MAX_PATH> folder{};
    const UINT length = GetWindowsDirectoryA(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size())
        return {};
    const std::string path = std::string(folder.data(), length) + "\\" + fileName;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool bFile = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return bFile ? path : std::string();
}

} // namespace ovt::platform
