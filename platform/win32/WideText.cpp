/*
 * Converts between UTF-16 and a code page, which is UTF-8 for Widen and Narrow. Each conversion
 * first asks the system for the length, then fills a string of that size.
 */
#include "platform/win32/WideText.h"

#include <climits>

#include "platform/win32/WinApi.h"

namespace ovt::platform {

std::wstring Widen(std::string_view utf8)
{
    return WidenCodePage(utf8, CP_UTF8);
}

std::wstring WidenCodePage(std::string_view text, unsigned int codePage)
{
    // The system takes the length as an int and rejects 0, so empty or larger text gives an empty
    // string.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, converted.data(), wide);
    return converted;
}

std::string Narrow(std::wstring_view utf16)
{
    return NarrowCodePage(utf16, CP_UTF8);
}

std::string NarrowCodePage(std::wstring_view text, unsigned int codePage)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    // Counts bytes, not characters: U+20AC alone needs 3 in UTF-8. With an explicit length, no
    // terminating null is added.
    const int bytes = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), length, converted.data(), bytes, nullptr, nullptr);
    return converted;
}

} // namespace ovt::platform
