#include "platform/IniFile.h"

#include <array>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

namespace {

/** The ANSI code page of the system's locale. Not this program's own: a manifest may make that
 *  UTF-8, while the browser writes its file in the system's. */
UINT SystemAnsiCodePage()
{
    DWORD codePage = 0;
    const int got = GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                                   reinterpret_cast<wchar_t*>(&codePage), sizeof codePage / sizeof(wchar_t));
    // A locale of Unicode only has no ANSI code page (0): the program's own is all there is.
    return got > 0 && codePage != 0 ? codePage : CP_ACP;
}

} // namespace

std::string DecodeAnsiText(std::string_view bytes)
{
    return Narrow(WidenCodePage(bytes, SystemAnsiCodePage()));
}

std::string LocateConfigFile(const std::string& fileName)
{
    std::array<wchar_t, MAX_PATH> folder{};
    const UINT length = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size())
        return {};
    const std::string path = Narrow(std::wstring_view(folder.data(), length)) + "\\" + fileName;
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    const bool bFile = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return bFile ? path : std::string();
}

} // namespace ovt::platform
